// A one-way OS pipe. Child processes write into it; the reader takes whatever
// is available without ever blocking, which is what a 0.1 s UI timer needs.
#pragma once

#include "UniqueFd.h"

#include <QByteArray>

class Pipe {
public:
    Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    bool isValid() const { return readFd_.isValid(); }
    int readFd() const { return readFd_.get(); }
    int writeFd() const { return writeFd_.get(); }

    // Everything that can be read right now; empty when nothing is waiting.
    QByteArray readAvailableData();
    // Bytes written by the test or by the parent itself.
    bool write(const QByteArray& bytes);
    // The parent drops its copy of the write end once a child holds it.
    void closeWriteEnd();
    // The parent drops its copy of the read end once a child reads from it.
    void closeReadEnd();

private:
    UniqueFd readFd_;
    UniqueFd writeFd_;
};
