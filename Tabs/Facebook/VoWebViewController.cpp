/*
 * Runs the login window around a web view made on first use. Address changes and finished loads
 * arrive through webViewDidCommitLoadForFrame and webViewDidFinishLoadForFrame. The permission or
 * login page shows the window through showUI, which spins a nested event loop. The success page
 * ends that loop and passes the token, expiry and error to the listener once per login.
 * setPermissions starts a login and cancel ends one; until the next setPermissions, a cancelled
 * login's pages neither show the window nor deliver a token.
 */
#include "VoWebViewController.h"

#include "FacebookSite.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

VoWebViewController::VoWebViewController(QObject* parent) : QObject(parent)
{
    // Top-level with no parent, so the destructor deletes it.
    window_ = new QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
    window_->setObjectName("facebookLoginWindow");
    window_->resize(640, 520);
    cancelButton_ = new QPushButton(tr("Cancel"), window_);
    cancelButton_->setObjectName("cancelButton");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancelButton_);
    auto* layout = new QVBoxLayout(window_);
    layout->addLayout(buttons);
    connect(cancelButton_, &QPushButton::clicked, this, [this] { cancel(cancelButton_); });
}

QWebEngineView* VoWebViewController::webView()
{
    if (webView_)
        return webView_;
    webView_ = new QWebEngineView(window_);
    webView_->setObjectName("webView");
    // Inserted at index 0, above the button row that the constructor added.
    static_cast<QVBoxLayout*>(window_->layout())->insertWidget(0, webView_, 1);
    // Commit is when the view's address changes; the fragment that carries
    // the token is part of that address.
    connect(webView_, &QWebEngineView::urlChanged, this, [this] { webViewDidCommitLoadForFrame(webView_); });
    connect(webView_, &QWebEngineView::loadFinished, this, [this](bool ok) {
        if (ok)
            webViewDidFinishLoadForFrame(webView_);
        else
            webViewDidFailLoadWithError(webView_);
    });
    return webView_;
}

VoWebViewController::~VoWebViewController()
{
    // Ends a running modal loop so that showUI's exec can return.
    if (loop_)
        loop_->quit();
    delete window_;
}

void VoWebViewController::awakeFromNib()
{
    window_->setWindowTitle(QStringLiteral("Facebook login"));
    window_->installEventFilter(this);
    window_->setWindowModality(Qt::ApplicationModal);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window_->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
}

void VoWebViewController::setPermissions(const QString& permissions)
{
    permissions_ = permissions;
    tokenDelivered_ = false;  // a new login begins
    cancelled_ = false;
}

void VoWebViewController::loadURL(const QUrl& url)
{
    webView()->load(url);
}

void VoWebViewController::showUI()
{
    // One nested loop at a time, and a cancelled login never opens the window.
    if (loop_ || cancelled_)
        return;
    if (listener_.willShow)
        listener_.willShow();
    if (tokenDelivered_)  // the success page came before the window was asked for
        return;
    window_->show();
    window_->raise();
    QEventLoop loop;
    // Points at the stack loop only while it runs; isShowingUI reads it.
    loop_ = &loop;
    loop.exec();
    loop_ = nullptr;
    window_->hide();
}

void VoWebViewController::stopModal()
{
    if (loop_)
        loop_->quit();
}

void VoWebViewController::cancel(QObject*)
{
    // The pages still on their way would open the window again (the login
    // page) or log in after all (the success page).
    cancelled_ = true;
    if (webView_)
        webView_->stop();
    stopModal();
    window_->hide();
    if (listener_.dismissed)
        listener_.dismissed();
}

void VoWebViewController::windowWillClose()
{
    cancel(nullptr);
}

bool VoWebViewController::eventFilter(QObject* watched, QEvent* event)
{
    // Only a close of the visible window cancels; returning false lets the close go on.
    if (watched == window_ && event->type() == QEvent::Close && window_->isVisible()) {
        windowWillClose();
        return false;
    }
    return QObject::eventFilter(watched, event);
}

bool VoWebViewController::addressMatchesPage(const QString& address, const QString& page)
{
    auto schemeLess = [](const QString& a) {
        return a.mid(a.startsWith(QLatin1String("https://"), Qt::CaseInsensitive) ? 8 : 7);
    };
    const QString rest = schemeLess(address);
    const QString want = schemeLess(page);
    return rest.size() >= want.size() && rest.startsWith(want, Qt::CaseInsensitive);
}

QString VoWebViewController::extractParameter(const QString& name, const QString& url)
{
    if (url.isEmpty())
        return QString();
    // Finds the first match of the name, in any letter case, anywhere in the address. For
    // expires_in= in #access_token=t&expires_in=60&x=1, the value runs from after the = to the
    // next &, giving 60.
    const int at = url.indexOf(name, 0, Qt::CaseInsensitive);
    if (at < 0)
        return QString();
    const int start = at + int(name.size());
    // A query value ends at the fragment too ("...&error_description=x#_=_").
    int end = int(url.size());
    for (const QChar stop : {QChar('&'), QChar('#')}) {
        const int at2 = url.indexOf(stop, start);
        if (at2 >= 0 && at2 < end)
            end = at2;
    }
    return url.mid(start, end - start);
}

void VoWebViewController::webViewDidCommitLoadForFrame(QWebEngineView* webView)
{
    // Read fully encoded, so values taken from it stay percent-encoded.
    const QString address = webView->page()->url().toString(QUrl::FullyEncoded);
    if (address.isEmpty())
        return;
    // The permission dialog needs the user, so its commit shows the window even before the load
    // finishes.
    if (addressMatchesPage(address, FacebookSite::permissionDialogURL()))
        showUI();
}

void VoWebViewController::webViewDidFinishLoadForFrame(QWebEngineView* webView)
{
    if (cancelled_)
        return;
    // Judged by the address, never by the number of loads: a scripted
    // redirect finishes the page in between too.
    const QString address = webView->page()->url().toString(QUrl::FullyEncoded);
    if (address.isEmpty())
        return;
    if (addressMatchesPage(address, FacebookSite::successPageURL())) {
        const QString token = extractParameter(QStringLiteral("access_token="), address);
        const QString expiresIn = extractParameter(QStringLiteral("expires_in="), address);
        const QString error = extractParameter(QStringLiteral("error_description="), address);
        // The modal loop and the window end on every success-page load, even a repeated one.
        stopModal();
        window_->hide();
        if (!tokenDelivered_) {  // the page may report more than once
            tokenDelivered_ = true;
            // A leading decimal number read as a float; anything else is 0.
            double seconds = 0;
            // Example: 60 gives 60, " 1.5e3x" gives 1500, and abc or an empty value gives 0, which
            // VoAuthenticationToken turns into no expiry.
            const QRegularExpression lead(QStringLiteral("^\\s*[-+]?(\\d+\\.?\\d*|\\.\\d+)([eE][-+]?\\d+)?"));
            const auto m = lead.match(expiresIn);
            if (m.hasMatch())
                seconds = double(m.captured(0).trimmed().toFloat());
            if (listener_.tokenArrived)
                listener_.tokenArrived(token, seconds, permissions_, error);
        }
    }
    // The login page also shows the window; this check runs even after a success-page match.
    if (address.startsWith(FacebookSite::loginPageURL(), Qt::CaseInsensitive))
        showUI();
}
