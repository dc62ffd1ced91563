/*
 * Refuses a password holding any C0 control character or DEL, returning the reason, else an empty
 * string.
 */
#include "FtpPasswordRule.h"

#include <QCoreApplication>

QString FtpPasswordRule::refusal(const QString& password)
{
    for (const QChar c : password) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QCoreApplication::translate("CorvaneFTP", "the password holds a character that FTP cannot send");
    }
    return QString();
}
