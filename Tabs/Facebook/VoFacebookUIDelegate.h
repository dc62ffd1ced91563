// Optional for a Graph API client's delegate: hearing about the login window.
#pragma once

class VoFacebook;

class VoFacebookUIDelegate {
public:
    virtual ~VoFacebookUIDelegate() = default;
    virtual void willShowUINotification(VoFacebook* client) = 0;
    virtual void didDismissUI(VoFacebook* client) = 0;
};
