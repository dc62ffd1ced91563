// One Facebook access token with its expiry and the permissions it was
// requested for.
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

class VoAuthenticationToken {
public:
    // Seconds of 0, less, or not a number give a token that does not expire.
    VoAuthenticationToken(const QString& token, double secondsToExpiry, const QString& permissions);

    QString authenticationToken() const { return _authenticationToken; }
    void setAuthenticationToken(const QString& token) { _authenticationToken = token; }
    std::optional<QDateTime> expiry() const { return _expiry; }
    void setExpiry(std::optional<QDateTime> expiry) { _expiry = expiry; }
    QString permissions() const { return _permissions; }
    void setPermissions(const QString& permissions) { _permissions = permissions; }

private:
    QString _authenticationToken;
    std::optional<QDateTime> _expiry;
    QString _permissions;
};
