// Text from servers and file names on its way to a terminal. A control
// character in it would move the cursor, retitle the window or start a line
// of output of its own ("Status: ..."), so each one is shown as U+FFFD.
#pragma once

#include <QByteArray>
#include <QString>

class TerminalText {
public:
    // One line: line breaks are replaced too.
    static QByteArray line(const QString& text);
    // Keeps line feeds, for texts of several lines of our own.
    static QByteArray lines(const QString& text);
};
