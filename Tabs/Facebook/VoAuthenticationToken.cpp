#include "VoAuthenticationToken.h"

#include <QTimeZone>

VoAuthenticationToken::VoAuthenticationToken(const QString& token, double secondsToExpiry,
                                             const QString& permissions)
    : _authenticationToken(token), _permissions(permissions)
{
    if (!(secondsToExpiry > 0))  // NaN too
        return;
    // The login page's figure may be absurd (it is read as a float): the
    // milliseconds would overflow into a date long past. The expiry stops at
    // the last moment the token cache can write down.
    static const QDateTime latest(QDate(9999, 12, 31), QTime(23, 59, 59, 999), QTimeZone::utc());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const double room = double(now.msecsTo(latest)) / 1000.0;
    _expiry = secondsToExpiry >= room ? latest : now.addMSecs(qint64(secondsToExpiry * 1000.0));
}
