// What the Graph API client tells its delegate. The optional operations have
// do-nothing defaults, which stand for "not implemented".
#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>

class VoFacebook;

class VoFacebookDelegate {
public:
    virtual ~VoFacebookDelegate() = default;
    virtual void tokenResult(const QVariantMap& result) = 0;
    virtual void requestResult(const QVariantMap& result) = 0;
    // True: the delegate runs the login itself.
    virtual bool needsAuthentication(const QString& /*authorizeURL*/, const QString& /*permissions*/)
    {
        return false;
    }
    virtual void willShowUINotification(VoFacebook*) {}
    virtual void didDismissUI(VoFacebook*) {}
    // [bytes sent, total bytes], on the main thread.
    virtual void updateProgress(const QVariantList&) {}
};
