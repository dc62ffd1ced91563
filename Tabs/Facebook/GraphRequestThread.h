// Graph requests for the main thread: each typed request runs on a thread
// of this object's own, one after another, and its reply goes to its own
// completion on the owner's thread. The main thread never waits for Graph.
#pragma once

#include "GraphClient.h"

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class GraphRequestThread {
public:
    // Completions run in owner's thread, and not once owner has gone.
    explicit GraphRequestThread(QObject* owner);
    // Cuts the request under way short and waits for the thread.
    ~GraphRequestThread();
    GraphRequestThread(const GraphRequestThread&) = delete;
    GraphRequestThread& operator=(const GraphRequestThread&) = delete;

    template <class Request, class Done>
    void send(Request request, Done done)
    {
        enqueue([request = std::move(request), done = std::move(done)](GraphClient& client) mutable {
            auto reply = client.send(request);
            return std::function<void()>([done = std::move(done), reply = std::move(reply)] { done(reply); });
        });
    }
    // Forgets every request sent so far: the one under way is cut short,
    // and none of their completions runs.
    void dropAll();

private:
    using Job = std::function<std::function<void()>(GraphClient&)>;
    struct Queued {
        Job job;
        quint64 generation = 0;
    };
    void enqueue(Job job);
    void run();

    QObject* owner_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Queued> queue_;
    bool closing_ = false;
    std::atomic<bool> cancel_{false};
    // Raised by dropAll; a completion of an earlier generation is dropped.
    std::shared_ptr<std::atomic<quint64>> generation_ = std::make_shared<std::atomic<quint64>>(0);
    std::thread thread_;  // started with the first request
};
