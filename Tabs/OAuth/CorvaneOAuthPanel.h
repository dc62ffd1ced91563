// A utility window with a web view that shows Tumblr's authorisation page.
// The page runs in a profile of its own (in memory only) that identifies as
// a mobile browser, so Tumblr serves its compact page.
#pragma once

#include "platform/InterfaceObject.h"

#include <QVariantMap>
#include <QWidget>

class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineUrlRequestInfo;
class QWebEngineUrlRequestInterceptor;
class QWebEngineView;

class CorvaneOAuthPanel : public QWidget, public InterfaceObject {
    Q_OBJECT
public:
    explicit CorvaneOAuthPanel(QWidget* parent = nullptr);
    ~CorvaneOAuthPanel() override;

    static const char* const kUserAgent;

    void awakeFromNib() override;
    void authorize();
    // Sees every request the page sends, redirects included, and lets it go
    // out unchanged.
    void webView(QWebEngineUrlRequestInfo& request);
    // The panel offers no plug-in views; the web view asks all the same.
    static QWidget* plugInViewWithArguments(const QVariantMap& arguments);

    QWebEngineView* webView() const { return webView_; }
    QWebEnginePage* webFrame() const { return webFrame_; }

signals:
    // The user asked to close the panel: its Close button, or the title bar.
    void closeRequested(QObject* sender);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWebEngineProfile* profile_;
    QWebEngineView* webView_;
    QWebEnginePage* webFrame_;  // the interface's frame reference; the code uses webView_
    QWebEngineUrlRequestInterceptor* interceptor_ = nullptr;
};
