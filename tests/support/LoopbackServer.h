// Runs a cpp-httplib server on 127.0.0.1, on a free port, for one test.
#pragma once

#include <QByteArray>
#include <chrono>
#include <httplib.h>
#include <thread>

// Binds in the constructor and listens on its own thread; the destructor stops the server and
// joins the thread. The httplib::Server is held by reference, so it must outlive this object.
class LoopbackServer {
public:
    explicit LoopbackServer(httplib::Server& server) : server_(server)
    {
        // Binding before the thread starts makes the port known as soon as the constructor
        // returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits until the server is running, so a request sent right after construction is not
        // refused.
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopbackServer()
    {
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }
    QByteArray base() const { return QByteArray("http://127.0.0.1:") + QByteArray::number(port_); }
    QByteArray url(const char* path) const { return base() + path; }

private:
    httplib::Server& server_;
    int port_ = 0;
    std::thread thread_;
};
