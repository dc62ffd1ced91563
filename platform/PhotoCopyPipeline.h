// Makes the copies an export sends, just in time: a small pool of threads
// works at most a few photos ahead of the upload, in the export's private
// folder, so that making the next copy overlaps sending this one while disk
// use stays bounded. A copy is removed once its photo is released. Photos
// without options go as they are, untouched. Any engine uses it: its
// senders take() a photo's file (waiting while it is made) and release()
// it once sent or given up.
#pragma once

#include "platform/PhotoCopyOptions.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class PhotoCopyPipeline {
public:
    struct Item {
        QString path;  // the photo on disk
        PhotoCopyOptions options;
        QStringList keywords;  // merged into the copy's own
    };

    // consumers: photos the engine sends at once; ahead: copies made
    // beyond those. workers: threads making copies.
    PhotoCopyPipeline(QList<Item> items, QString folder, int consumers = 1, int ahead = 2, int workers = 2);
    // Stops and joins the workers; the copies left are removed.
    ~PhotoCopyPipeline();
    PhotoCopyPipeline(const PhotoCopyPipeline&) = delete;
    PhotoCopyPipeline& operator=(const PhotoCopyPipeline&) = delete;

    // Called on a worker thread whenever a photo's copy is made or failed
    // (the engine posts it to its own thread). Set before start().
    void setReadyCallback(std::function<void(int index)> ready) { ready_ = std::move(ready); }
    void start();
    // The copy being made is abandoned and no other begins; take() returns.
    void stop();

    // The file to send for the photo: its copy, made now if need be (the
    // caller blocks; waiting() is called first when it must), or the photo
    // itself when no option applies. Empty with *error when the copy
    // failed or the pipeline stopped.
    QString take(int index, QString* error, const std::function<void()>& waiting = {});
    // The same without waiting: false while the copy is still to be made.
    bool poll(int index, QString* file, QString* error);
    // The photo is sent or will not be: its copy goes, and the next may be made.
    void release(int index);

    // Copies that exist now, made or being made (for tests and the panel).
    int copiesHeld() const;

private:
    enum class State { Pending, Making, Ready, Failed, Released };
    struct Slot {
        State state = State::Pending;
        QString file;
        QString error;
        bool copied = false;  // a copy is made (the options apply)
    };
    void work();
    int nextToMake() const;  // under mutex_

    QList<Item> items_;
    QString folder_;
    int capacity_;
    int workerCount_;
    std::function<void(int)> ready_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Slot> slots_;
    int held_ = 0;     // copies made or being made, not yet released
    int wanted_ = -1;  // a photo a sender waits for: made first, whatever the window
    std::atomic<bool> stop_{false};
    std::vector<std::thread> workers_;
};
