// The Facebook service: runs the login chain (token, user, managed pages),
// creates one album per export, hands each photo to the client and turns
// replies and progress into shared state and on-screen text.
#pragma once

#include "VoFacebookDelegate.h"
#include "VoFacebookProgressDelegate.h"
#include "VoFacebookUIDelegate.h"
#include "platform/InterfaceObject.h"

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <atomic>
#include <cstdint>

class QLineEdit;
class VoFacebook;
class VoWebViewController;

// The client's delegate for everything but running the login itself.
class CorvFacebook : public QObject,
                     public InterfaceObject,
                     public VoFacebookDelegate,
                     public VoFacebookUIDelegate,
                     public VoFacebookProgressDelegate {
    Q_OBJECT
public:
    explicit CorvFacebook(QObject* parent = nullptr);

    void awakeFromNib() override;
    void login();
    void logout();
    bool loggedIn() const;
    QString sendRequest(const QString& path, const QVariantMap& params);
    void sendPhoto(const QString& caption, const QString& file);
    void createAlbumID(const QString& albumName, const QString& pageID);
    // Sends into an album made by an earlier export: it is fetched as a
    // new one is, and the upload starts when it has come.
    void reopenAlbum(const QString& albumID);
    QString getPageToken();
    void setStatus(const QString& text);

    // The permissions a login asks for, joined as the token cache keeps them.
    static const QStringList& permissions();
    // Facebook no longer takes the token: forget it, say so, and show the
    // tab logged out.
    void loginExpired();
    static constexpr const char* kLoginExpired = "Your Facebook login has expired. Log in again.";

    void tokenResult(const QVariantMap& result) override;
    void requestResult(const QVariantMap& result) override;
    void willShowUINotification(VoFacebook*) override {}
    void didDismissUI(VoFacebook*) override {}
    void updateProgress(const QVariantList& progress) override;
    void startSpinner() {}
    void stopSpinner() {}

    int64_t uid() const { return uid_; }
    void setUid(int64_t uid) { uid_ = uid; }
    double pct() const { return pct_.load(); }

    VoFacebook* fb2 = nullptr;
    QPointer<QLineEdit> fbAlbumLink;

private:
    // A request of the login chain or of an export came to nothing.
    void requestFailed(const QString& text);

    int64_t uid_ = 0;
    QString albumName_;  // of the album being created
    bool reopening_ = false;  // the album asked for is an earlier export's
    std::atomic<double> pct_{0};
};
