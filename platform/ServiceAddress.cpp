/*
 * Reads an environment variable and falls back to the default when it is unset or empty.
 */
#include "ServiceAddress.h"

#include <QByteArray>

QString ServiceAddress::value(const char* environmentName, const QString& builtInDefault)
{
    const QByteArray v = qgetenv(environmentName);
    return v.isEmpty() ? builtInDefault : QString::fromUtf8(v);
}
