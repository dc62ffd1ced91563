#include "VoAuthenticationToken.h"

VoAuthenticationToken::VoAuthenticationToken(const QString& token, double secondsToExpiry,
                                             const QString& permissions)
    : _authenticationToken(token), _permissions(permissions)
{
    if (secondsToExpiry > 0)  // false for NaN too
        _expiry = QDateTime::currentDateTimeUtc().addMSecs(qint64(secondsToExpiry * 1000.0));
}
