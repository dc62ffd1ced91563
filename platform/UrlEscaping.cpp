/*
 * Encodes text as UTF-8, then percent-escapes each byte outside the kept set, so one multibyte
 * character becomes several escapes.
 */
#include "UrlEscaping.h"

QString UrlEscaping::escapeComponent(const QString& text)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    // Each input byte yields at most three output bytes.
    out.reserve(utf8.size() * 3);
    for (unsigned char c : utf8) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                          || c == '*' || c == '+' || c == '-' || c == '.' || c == '/' || c == ':'
                          || c == '=' || c == '_' || c == '~';
        if (keep) {
            out.append(char(c));
        } else {
            out.append('%');
            // The high nibble comes first, then the low one: a space (0x20) becomes "%20", and é
            // (UTF-8 C3 A9) becomes "%C3%A9".
            out.append(hex[c >> 4]);
            out.append(hex[c & 15]);
        }
    }
    return QString::fromLatin1(out);
}
