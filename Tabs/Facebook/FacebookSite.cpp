#include "FacebookSite.h"

#include "platform/ServiceAddress.h"

namespace {

// With an override every page uses the override's own scheme (tests run on
// plain http); the built-in pages use the schemes Facebook expects.
QString sitePage(const char* secureOrPlain, const QString& path)
{
    const QString override = ServiceAddress::value("LUMORA_FACEBOOK_URL", QString());
    if (!override.isEmpty())
        return (override.endsWith('/') ? override.chopped(1) : override) + path;
    return QString::fromLatin1(secureOrPlain) + QStringLiteral("www.facebook.com") + path;
}

}  // namespace

QString FacebookSite::successPageURL()
{
    return sitePage("http://", QStringLiteral("/connect/login_success.html"));
}

QString FacebookSite::permissionDialogURL()
{
    return sitePage("http://", QStringLiteral("/connect/uiserver.php"));
}

QString FacebookSite::loginPageURL()
{
    return sitePage("https://", QStringLiteral("/login.php"));
}

QString FacebookSite::applicationID()
{
    return ServiceAddress::value("LUMORA_FACEBOOK_APP_ID", QStringLiteral("318245970163"));
}
