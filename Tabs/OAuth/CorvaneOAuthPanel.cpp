#include "CorvaneOAuthPanel.h"

#include "platform/ServiceAddress.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWebEngineHttpRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

const char* const CorvaneOAuthPanel::kUserAgent =
    "Mozilla/5.0 (iPhone; U; CPU iPhone OS 2_2_1 like Mac OS X; en-us) AppleWebKit/525.18.1 "
    "(KHTML, like Gecko) Version/3.1.1 Mobile/5H11 Safari/525.20";

namespace {

// Hands the profile's requests to the panel.
class RequestForwarder : public QWebEngineUrlRequestInterceptor {
public:
    RequestForwarder(CorvaneOAuthPanel* panel) : QWebEngineUrlRequestInterceptor(panel), panel_(panel) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override { panel_->webView(info); }

private:
    CorvaneOAuthPanel* panel_;
};

}  // namespace

CorvaneOAuthPanel::CorvaneOAuthPanel(QWidget* parent) : QWidget(parent, Qt::Tool)
{
    setWindowTitle(tr("Tumblr Authorization"));
    resize(420, 640);
    // No storage name: off the record, nothing of the session reaches disk.
    profile_ = new QWebEngineProfile(this);
    profile_->setHttpUserAgent(QString::fromLatin1(kUserAgent));
    webView_ = new QWebEngineView(this);
    webView_->setObjectName("webView");
    webFrame_ = new QWebEnginePage(profile_, webView_);
    webView_->setPage(webFrame_);
    auto* closeButton = new QPushButton(tr("Close"), this);
    closeButton->setObjectName("oauthClose");
    closeButton->setAutoDefault(false);
    connect(closeButton, &QPushButton::clicked, this, [this, closeButton] { emit closeRequested(closeButton); });
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 4, 8, 8);
    buttons->addStretch(1);
    buttons->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(webView_, 1);
    layout->addLayout(buttons);
}

CorvaneOAuthPanel::~CorvaneOAuthPanel()
{
    // The page must go before the profile that it uses.
    delete webView_;
    webView_ = nullptr;
}

void CorvaneOAuthPanel::awakeFromNib()
{
    if (!interceptor_) {
        interceptor_ = new RequestForwarder(this);
        profile_->setUrlRequestInterceptor(interceptor_);
    }
}

void CorvaneOAuthPanel::authorize()
{
    const QString base = ServiceAddress::value("LUMORA_TUMBLR_URL", "https://www.tumblr.com");
    QWebEngineHttpRequest request(QUrl(base + QStringLiteral("/oauth/authorize")));
    request.setHeader("User-Agent", kUserAgent);
    // Fresh from the server every time. A reload after the load would
    // reload whatever page was showing before, not this one, since the
    // load has not taken over yet.
    request.setHeader("Cache-Control", "no-cache");
    request.setHeader("Pragma", "no-cache");
    webView_->load(request);
}

void CorvaneOAuthPanel::webView(QWebEngineUrlRequestInfo&) {}

QWidget* CorvaneOAuthPanel::plugInViewWithArguments(const QVariantMap&)
{
    return nullptr;
}

void CorvaneOAuthPanel::closeEvent(QCloseEvent* event)
{
    // Closing from the title bar must also end the modal run, or the
    // application would stay blocked with no window to dismiss.
    event->ignore();
    emit closeRequested(this);
}
