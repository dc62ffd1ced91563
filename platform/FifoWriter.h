// A named pipe that a child reads as if it were a file, and that we write
// into bit by bit while it runs: a program that reads commands from a file
// can so be driven one command at a time.
#pragma once

#include "UniqueFd.h"

#include <QByteArray>
#include <QString>

class FifoWriter {
public:
    FifoWriter() = default;
    FifoWriter(const FifoWriter&) = delete;
    FifoWriter& operator=(const FifoWriter&) = delete;

    // Makes the pipe (mode 0600; never over an existing file) and holds it
    // open, so that the reader's open does not wait and it reads until
    // close().
    bool create(const QString& path, QString* error);
    // All of the bytes, or false: never waits, so a reader that stopped
    // reading cannot hang us (the pipe holds 64 KB).
    bool write(const QByteArray& bytes);
    // The reader sees the end of its file.
    void close();
    bool isOpen() const { return fd_.isValid(); }

private:
    UniqueFd fd_;
};
