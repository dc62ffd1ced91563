#include "RecordingServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

RecordingServer::RecordingServer()
{
    // Recorded before the reply goes out, so a client that has its reply
    // always finds its request here.
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        RecordedRequest r;
        r.method = QString::fromStdString(req.method);
        r.path = QString::fromStdString(req.path);
        r.target = QByteArray::fromStdString(req.target);
        for (const auto& [k, v] : req.headers)
            r.headers.insert(QString::fromStdString(k).toLower(), QString::fromStdString(v));
        for (const auto& [k, v] : req.params)
            r.params.insert(QString::fromStdString(k), QString::fromStdString(v));
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(std::move(r));
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

RecordingServer::~RecordingServer()
{
    server_.stop();
    if (thread_.joinable())
        thread_.join();
}

void RecordingServer::start()
{
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
}

QList<RecordedRequest> RecordingServer::requests() const
{
    // A list of its own for the caller; the elements' strings are shared but
    // never changed once recorded.
    std::lock_guard<std::mutex> lock(mutex_);
    return QList<RecordedRequest>(requests_.begin(), requests_.end());
}

QList<RecordedRequest> RecordingServer::requestsFor(const QString& path) const
{
    QList<RecordedRequest> out;
    for (const RecordedRequest& r : requests())
        if (r.path == path)
            out << r;
    return out;
}

QString RecordingServer::deadURL()
{
    // A port that was just free: bound, never listened on, then released.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return QStringLiteral("http://127.0.0.1:%1").arg(ntohs(addr.sin_port));
}
