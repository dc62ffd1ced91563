// The password from the first line of a file given to lumora-export, or of
// standard input ("-"). Only a plain file or standard input is read: a FIFO
// or a device could block forever or never end (/dev/zero). At most a few
// KB are read, and a signal ends the wait.
#pragma once

#include <QString>

class PasswordFile {
public:
    // The longest first line taken, in bytes.
    static constexpr int kLimit = 4096;

    // interruptFd: a descriptor that becomes readable when the wait must
    // end (the signal pipe); -1 for none. False with *error when refused,
    // unreadable or interrupted.
    static bool read(const QString& name, int interruptFd, QString* password, QString* error);
};
