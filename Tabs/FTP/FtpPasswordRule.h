// Which passwords can go to an FTP or SFTP server at all. The FTP login
// sends the password on a line of its own, and expect answers sftp's prompt
// with a line, so a line break, a NUL or another control character would
// cut it or add a command; such a password is refused before connecting,
// and before it is stored anywhere.
#pragma once

#include <QString>

class FtpPasswordRule {
public:
    // Empty when the password can be sent, else why not.
    static QString refusal(const QString& password);
};
