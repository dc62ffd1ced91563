// What the Graph API client must be able to tell its delegate. Optional
// operations live in interfaces of their own (VoFacebookAuthenticationDelegate,
// VoFacebookUIDelegate, VoFacebookProgressDelegate); the client asks whether
// its delegate implements one before calling it.
#pragma once

#include <QVariantMap>

class VoFacebookDelegate {
public:
    virtual ~VoFacebookDelegate() = default;
    virtual void tokenResult(const QVariantMap& result) = 0;
    virtual void requestResult(const QVariantMap& result) = 0;
};
