/*
 * Keeps the Facebook access token in memory and in a cache: the token goes in SecretStore, its
 * expiry and permissions in Defaults. getAccessTokenForPermissions serves a held or cached token
 * when tokenFits accepts it. Otherwise it drops the token, builds the authorize address and lets
 * an authentication delegate or the web view controller run the login. The controller's
 * tokenArrived callback leads back through setAccessToken to notifyDelegateForToken, which writes
 * the cache and tells the delegate. generatePostBody builds multipart bodies apart from this token
 * flow.
 */
#include "VoFacebook.h"

#include "FacebookSite.h"
#include "GraphClient.h"
#include "VoFacebookAuthenticationDelegate.h"
#include "VoFacebookUIDelegate.h"
#include "VoWebViewController.h"
#include "platform/Defaults.h"
#include "platform/SecretStore.h"

#include <QBuffer>
#include <QImage>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>

namespace {

const QString kTokenKey = QStringLiteral("FBAStoreccessToken");
const QString kExpiryKey = QStringLiteral("FBStoreTokenExpiry");
const QString kPermissionsKey = QStringLiteral("FBStoreAccessPermissions");

}  // namespace

VoFacebook::VoFacebook(QObject* parent) : QObject(parent) {}

VoFacebook::~VoFacebook() = default;

void VoFacebook::initWithApplicationID(const QString& appID, VoFacebookDelegate* delegate)
{
    // A null appID keeps the one already set.
    if (!appID.isNull())
        _appID = appID;
    _delegate = delegate;
    // Only the token in memory is dropped; the cache stays for a later cached request.
    set_authToken(std::nullopt);
}

void VoFacebook::webViewWillShowUI()
{
    if (auto* delegate = dynamic_cast<VoFacebookUIDelegate*>(_delegate))
        delegate->willShowUINotification(this);
}

void VoFacebook::didDismissUI()
{
    if (auto* delegate = dynamic_cast<VoFacebookUIDelegate*>(_delegate))
        delegate->didDismissUI(this);
}

void VoFacebook::utfAppendBody(QByteArray& body, const QString& text)
{
    body += text.toUtf8();
}

QByteArray VoFacebook::generatePostBody(const QVariantMap& params)
{
    const QString boundary = QString::fromLatin1(kBoundary);
    const QString separator = QStringLiteral("\r\n--%1\r\n").arg(boundary);
    QByteArray body;
    utfAppendBody(body, QStringLiteral("--%1\r\n").arg(boundary));
    QList<QPair<QString, QVariant>> binary;
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        const int type = it.value().typeId();
        // Images and byte arrays are held back and written after every text field.
        if (type == QMetaType::QImage || type == QMetaType::QByteArray) {
            binary.append({it.key(), it.value()});
            continue;
        }
        utfAppendBody(body, QStringLiteral("Content-Disposition: form-data; name=\"%1\"\r\n\r\n").arg(it.key()));
        utfAppendBody(body, it.value().toString());
        utfAppendBody(body, separator);
    }
    for (const auto& [name, value] : binary) {
        utfAppendBody(body, QStringLiteral("Content-Disposition: form-data; filename=\"%1\"\r\n").arg(name));
        if (value.typeId() == QMetaType::QImage) {
            // Labelled PNG, so the bytes are PNG.
            utfAppendBody(body, QStringLiteral("Content-Type: image/png\r\n\r\n"));
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            value.value<QImage>().save(&buffer, "PNG");
            body += png;
        } else {
            utfAppendBody(body, QStringLiteral("Content-Type: content/unknown\r\n\r\n"));
            body += value.toByteArray();
        }
        utfAppendBody(body, separator);
    }
    // The last separator becomes the closing delimiter.
    body.chop(2);
    body += "--\r\n";
    return body;
}

// Token operations.

QString VoFacebook::accessToken() const
{
    return authToken_ ? authToken_->authenticationToken() : QString();
}

void VoFacebook::clearToken()
{
    set_authToken(std::nullopt);
}

void VoFacebook::invalidateCachedToken()
{
    clearToken();
    Defaults& d = Defaults::standardUserDefaults();
    SecretStore::standardStore().removeSecretForKey(kTokenKey);
    d.removeObjectForKey(kExpiryKey);
    d.removeObjectForKey(kPermissionsKey);
    d.synchronize();
}

void VoFacebook::setAccessToken(const QString& token, double expires, const QString& permissions)
{
    // Cleared first, so a null token leaves none held; an empty but non-null token is still kept.
    clearToken();
    if (!token.isNull())
        set_authToken(VoAuthenticationToken(token, expires, permissions));
}

void VoFacebook::setAccessToken(const QString& token, double expires, const QString& permissions,
                                const QString& error)
{
    setAccessToken(token, expires, permissions);
    // Reports what setAccessToken kept: with no token kept, the result is valid false with the
    // error.
    notifyDelegateForToken(_authToken(), error);
}

void VoFacebook::notifyDelegateForToken(const std::optional<VoAuthenticationToken>& token,
                                        const QString& error)
{
    QVariantMap result;
    if (token) {
        Defaults& d = Defaults::standardUserDefaults();
        SecretStore::standardStore().setSecret(kTokenKey, token->authenticationToken(), tr("the Facebook token"));
        // Without an expiry the stored date is removed, so an older date cannot come back with
        // this token.
        if (token->expiry())
            d.setDate(kExpiryKey, *token->expiry());
        else
            d.removeObjectForKey(kExpiryKey);
        d.setString(kPermissionsKey, token->permissions());
        d.synchronize();
        result.insert("valid", true);
    } else {
        result.insert("valid", false);
        if (!error.isNull())
            result.insert("error", error);
    }
    if (_delegate)
        _delegate->tokenResult(result);
}

std::optional<VoAuthenticationToken> VoFacebook::cachedToken()
{
    Defaults& d = Defaults::standardUserDefaults();
    const QString text = SecretStore::standardStore().secretForKey(kTokenKey);
    const QString perms = d.stringForKey(kPermissionsKey);
    // An empty token (a damaged cache) is no login: Graph could only refuse
    // it, and every Login would take it from the cache again.
    if (text.isEmpty() || perms.isNull())
        return std::nullopt;
    // Zero seconds gives no expiry; the stored date, if there is one, then replaces it.
    VoAuthenticationToken restored(text, 0, perms);
    restored.setExpiry(d.dateForKey(kExpiryKey));
    return restored;
}

bool VoFacebook::tokenFits(const VoAuthenticationToken& token, const QString& requested)
{
    // The requested text is a pattern: '*' and '?' are wildcards.
    QString regex;
    // Example: publish_* becomes the anchored, case-insensitive pattern publish_.*, which fits the
    // permissions PUBLISH_pages. A null request gives an empty pattern, which fits only a token
    // whose permissions are empty.
    for (const QChar c : requested)
        regex += c == '*' ? QStringLiteral(".*") : c == '?' ? QStringLiteral(".")
                                                         : QRegularExpression::escape(QString(c));
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(regex),
                                     QRegularExpression::CaseInsensitiveOption);
    const bool permsMatch = pattern.match(token.permissions()).hasMatch();
    // A token without an expiry always counts as fresh.
    const bool fresh = !token.expiry() || *token.expiry() >= QDateTime::currentDateTimeUtc();
    return permsMatch && fresh;
}

void VoFacebook::getAccessTokenForPermissions(const std::optional<QStringList>& permissions, bool cached)
{
    // No permission list gives a null text, which also leaves the scope out of the address below.
    const QString requested = permissions ? permissions->join(',') : QString();
    std::optional<VoAuthenticationToken> token = _authToken();
    // The cache is read only when nothing is held and the caller allows it. A cached token is kept
    // in memory even if it then fails to fit.
    if (cached && !token) {
        token = cachedToken();
        if (token)
            set_authToken(token);
    }
    const bool valid = token && tokenFits(*token, requested);
    if (valid) {
        notifyDelegateForToken(token, QString());
        return;
    }
    // A token that does not fit is dropped before the login starts.
    clearToken();
    QString authorize = GraphClient::graphBaseURL() + QStringLiteral("oauth/authorize?client_id=%1&redirect_uri=%2")
                                             .arg(_appID, FacebookSite::successPageURL());
    if (!requested.isNull())
        authorize += QStringLiteral("&scope=%1").arg(requested);
    authorize += QStringLiteral("&type=user_agent&display=popup");
    if (auto* delegate = dynamic_cast<VoFacebookAuthenticationDelegate*>(_delegate))
        if (delegate->needsAuthentication(authorize, requested))
            return;
    // With no delegate taking charge and no controller set, no login starts.
    if (!webViewController)
        return;
    // Guards each callback, so a callback that fires after this object is destroyed does nothing.
    QPointer<VoFacebook> self(this);
    webViewController->setListener(VoWebViewController::Listener{
        [self](const QString& token, double seconds, const QString& permissions, const QString& error) {
            if (self)
                self->setAccessToken(token, seconds, permissions, error);
        },
        [self] {
            if (self)
                self->webViewWillShowUI();
        },
        [self] {
            if (self)
                self->didDismissUI();
        }});
    // Set before loading, since setPermissions also resets the controller's delivered and
    // cancelled flags for the new login.
    webViewController->setPermissions(requested);
    webViewController->loadURL(QUrl(authorize));
    // Blocks in the controller's modal loop until the login ends, unless the success page has
    // already come.
    webViewController->showUI();
}
