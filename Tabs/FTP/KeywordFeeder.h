// Feeds one photo's keyword copy to curl through a named pipe. curl opens
// the pipe when that photo's transfer begins and waits there until the copy
// flows, so the copy is made just before its transfer and removed right
// after it, however fast curl goes.
#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <thread>

class KeywordFeeder {
public:
    // fifoPath: a named pipe that curl reads; copyPath: where the copy is
    // written, beside it in the private folder.
    KeywordFeeder(QString fifoPath, QString copyPath);
    ~KeywordFeeder();
    KeywordFeeder(const KeywordFeeder&) = delete;
    KeywordFeeder& operator=(const KeywordFeeder&) = delete;

    // Writes the copy (the photo unchanged when the keywords cannot be
    // written), then feeds it on a thread of its own. The size of what
    // will be fed, or -1 when not even a copy could be made.
    qint64 start(const QString& source, const QStringList& keywords);
    // Bytes handed to curl so far; all of them once finished() is true.
    qint64 fed() const { return fed_.load(); }
    bool finished() const { return finished_.load(); }
    // Stops feeding, also when curl will never open the pipe.
    void cancel();

private:
    void feed();

    QString fifoPath_;
    QString copyPath_;
    std::thread thread_;
    std::atomic<qint64> fed_{0};
    std::atomic<bool> finished_{false};
    std::atomic<bool> cancelled_{false};
};
