// The Facebook login window: a web view that shows Facebook's login and
// permission pages, recognises the success page and hands the token in its
// address to whoever listens.
#pragma once

#include "platform/InterfaceObject.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>

class QEventLoop;
class QPushButton;
class QWebEngineView;
class QWidget;

class VoWebViewController : public QObject, public InterfaceObject {
    Q_OBJECT
public:
    explicit VoWebViewController(QObject* parent = nullptr);  // init
    ~VoWebViewController() override;                          // dealloc

    void awakeFromNib() override;
    // Shows the window application-modally and returns when the login ended.
    // Asked again while shown, it only returns: one modal loop at a time.
    void showUI();
    void cancel(QObject* sender);
    void windowWillClose();

    void webViewDidCommitLoadForFrame(QWebEngineView* webView);
    void webViewDidFinishLoadForFrame(QWebEngineView* webView);
    void webViewDidFailLoadWithError(QWebEngineView*) {}

    // The value after a name that ends with "=", up to the next "&" or "#"; null
    // when the name is not in the address. Not percent-decoded.
    static QString extractParameter(const QString& name, const QString& url);
    // Whether an address is the given page (any scheme, letter case ignored).
    static bool addressMatchesPage(const QString& address, const QString& page);

    // Starts loading an address; the login window is not shown by this.
    void loadURL(const QUrl& url);
    bool isShowingUI() const { return loop_ != nullptr; }

    QWidget* window() const { return window_; }
    // Made on first use: the web engine is costly to start, and most runs
    // never need a login window.
    QWebEngineView* webView();
    QPushButton* cancelButton() const { return cancelButton_; }
    // Who hears of the login: set before each one.
    struct Listener {
        std::function<void(const QString& token, double seconds, const QString& permissions, const QString& error)>
            tokenArrived;
        std::function<void()> willShow;
        std::function<void()> dismissed;
    };
    void setListener(Listener listener) { listener_ = std::move(listener); }
    QString permissions() const { return permissions_; }
    void setPermissions(const QString& permissions);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void stopModal();

    QWidget* window_ = nullptr;  // top-level; owned here
    QWebEngineView* webView_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    Listener listener_;
    QString permissions_;
    QEventLoop* loop_ = nullptr;
    bool tokenDelivered_ = false;
    bool cancelled_ = false;  // this login was cancelled; its pages count no more
};
