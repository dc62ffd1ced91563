// What the Facebook client must be able to tell its delegate. Optional
// operations live in interfaces of their own (VoFacebookAuthenticationDelegate,
// VoFacebookUIDelegate); the client asks whether its delegate implements one
// before calling it.
#pragma once

#include <QVariantMap>

class VoFacebookDelegate {
public:
    virtual ~VoFacebookDelegate() = default;
    // {"valid": true} once a token is set, or {"valid": false, "error": why}.
    virtual void tokenResult(const QVariantMap& result) = 0;
};
