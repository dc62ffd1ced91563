// Optional for a Graph API client's delegate: running the login itself.
#pragma once

#include <QString>

class VoFacebookAuthenticationDelegate {
public:
    virtual ~VoFacebookAuthenticationDelegate() = default;
    // True: the delegate takes charge of the login and the client does
    // nothing further.
    virtual bool needsAuthentication(const QString& authorizeURL, const QString& permissions) = 0;
};
