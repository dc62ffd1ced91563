// A one-way OS pipe. Child processes write into it; the reader takes whatever
// is available without ever blocking, which is what a 0.1 s UI timer needs.
#pragma once

#include <QByteArray>

class Pipe {
public:
    Pipe();
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    bool isValid() const { return readFd_ >= 0; }
    int readFd() const { return readFd_; }
    int writeFd() const { return writeFd_; }

    // Everything that can be read right now; empty when nothing is waiting.
    QByteArray readAvailableData();
    // Bytes written by the test or by the parent itself.
    bool write(const QByteArray& bytes);
    // The parent drops its copy of the write end once a child holds it.
    void closeWriteEnd();
    // The parent drops its copy of the read end once a child reads from it.
    void closeReadEnd();

private:
    int readFd_ = -1;
    int writeFd_ = -1;
};
