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
class JsonValue;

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
    QString getPageToken();
    void setStatus(const QString& text);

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

    // A JSON tree as Qt values: dictionaries, lists, strings, numbers.
    static QVariant variantFromJson(const JsonValue& value);

private:
    int64_t uid_ = 0;
    std::atomic<double> pct_{0};
};
