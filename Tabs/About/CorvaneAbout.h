// The About tab: the plug-in's version, links to the product's pages, a
// small URL-shortening tool and the way into Tumblr's authorisation.
#pragma once

#include "plugin/CorvaneTab.h"

#include <QPointer>

class AuthorizationLauncher;
class QLineEdit;
class QPushButton;

class CorvaneAbout : public CorvaneTab {
    Q_OBJECT
public:
    explicit CorvaneAbout(QWidget* parent = nullptr);

    void awakeFromNib() override;
    // The interface's Tumblr authorisation controller, which the button runs.
    void takeInterfaceObject(QObject* object) override;
    void updateStatus();

    void appstore(QObject* sender);
    void facebook(QObject* sender);
    void bugreport(QObject* sender);
    void android(QObject* sender);
    void iPhotoCorvane(QObject* sender);
    // The tab's own shortening tool: shortens what the URL field holds and
    // shows the result (or why it failed) in the same field once it comes;
    // meanwhile the field says so and the window stays live. It hides the
    // base's shortenURL under the action name the interface uses.
    void shortenURL(QObject* sender);

    QLineEdit* versionInfo() const { return versionInfo_; }
    QLineEdit* longURL() const { return longURL_; }

private:
    void openProductPage(const char* path);

    QLineEdit* versionInfo_;
    QLineEdit* longURL_;
    QPushButton* tumblrButton_;
    // The interface's authorisation controller, while it lives.
    QPointer<QObject> oauthController_;
    AuthorizationLauncher* oauthLauncher_ = nullptr;
    int shortening_ = 0;  // the newest request: an older answer is not shown
};
