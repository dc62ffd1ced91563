/*
 * Implements the service behind the Facebook tab. The constructor makes the client and its login
 * window as children and forwards the page directory's status, failure and expiry signals. Login,
 * logout and expiry each clear the directory first. A valid token result then restarts the
 * directory with the access token, so pages are always read for the token now held.
 */
#include "CorvFacebook.h"

#include "FacebookSite.h"
#include "VoFacebook.h"
#include "VoWebViewController.h"
#include "platform/SecretStore.h"

CorvFacebook::CorvFacebook(QObject* parent) : QObject(parent)
{
    setObjectName("facebookService");
    client_ = new VoFacebook(this);
    loginWindow_ = new VoWebViewController(this);
    // The client opens its login window through this controller.
    client_->webViewController = loginWindow_;
    connect(&directory_, &PageDirectory::status, this, &CorvFacebook::status);
    connect(&directory_, &PageDirectory::failed, this, &CorvFacebook::failed);
    // An expiry seen while the directory reads the user or pages goes to loginExpired(), which
    // also forgets the cached token.
    connect(&directory_, &PageDirectory::loginExpired, this, &CorvFacebook::loginExpired);
}

CorvFacebook::~CorvFacebook() = default;

void CorvFacebook::awakeFromNib()
{
    client_->initWithApplicationID(FacebookSite::applicationID(), this);
    directory_.clear();
}

const QStringList& CorvFacebook::permissions()
{
    // What posting to a page takes today; a token cached for other
    // permissions is not used, so the user logs in once more.
    static const QStringList names{"pages_show_list", "pages_read_engagement", "pages_manage_posts"};
    return names;
}

bool CorvFacebook::cachedLoginFits()
{
    const auto cached = VoFacebook::cachedToken();
    // False when nothing is cached. Otherwise the token must cover these permissions, joined with
    // commas as the cache keeps them.
    return cached && VoFacebook::tokenFits(*cached, permissions().join(','));
}

void CorvFacebook::login()
{
    directory_.clear();
    client_->getAccessTokenForPermissions(permissions(), true);
}

void CorvFacebook::logout()
{
    client_->invalidateCachedToken();
    directory_.clear();
    emit loggedOut();
}

bool CorvFacebook::loggedIn() const
{
    return client_->_authToken().has_value();
}

void CorvFacebook::loginExpired()
{
    client_->invalidateCachedToken();
    directory_.clear();
    // The same text goes to the status line and, after loggedOut(), out as the failure.
    const QString text = QString::fromLatin1(kLoginExpired);
    emit status(text);
    emit loggedOut();
    emit failed(text);
}

void CorvFacebook::tokenResult(const QVariantMap& result)
{
    // An invalid result only reports its error; the directory stays cleared and is not started.
    if (!result.value("valid").toBool()) {
        emit status(QStringLiteral("Error: {%1}").arg(result.value("error").toString()));
        return;
    }
    if (loggedIn()) {
        emit status(QStringLiteral("Logged in. Get user info"));
        directory_.start(client_->accessToken());
    } else {
        emit status(QStringLiteral("OK"));
    }
    if (const QString notice = SecretStore::standardStore().takeNotice(); !notice.isEmpty())
        emit status(notice);
}
