/*
 * Replaces C0 and C1 control characters and DEL with U+FFFD before terminal output; tab is kept,
 * line feed only by lines.
 */
#include "TerminalText.h"

namespace {

QByteArray printable(const QString& text, bool keepLineFeeds)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool control = u < 0x20 || (u >= 0x7f && u <= 0x9f);
        if (control && !(u == '\t' || (keepLineFeeds && u == '\n')))
            shown += QChar(QChar::ReplacementCharacter);
        else
            shown += c;
    }
    return shown.toUtf8();
}

}  // namespace

QByteArray TerminalText::line(const QString& text)
{
    return printable(text, false);
}

QByteArray TerminalText::lines(const QString& text)
{
    return printable(text, true);
}
