// A Facebook of our own on 127.0.0.1 for tests and benchmarks: the Graph
// paths the plug-in uses under a versioned prefix, the login pages and the
// link shortener, with every request the plug-in makes recorded. It speaks
// today's shapes: page "tasks" (or the older "perms" on request) and error
// objects with codes; any reply can be made to lie, trickle or never come.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Response;
}

class FakeFacebook {
public:
    struct Part {
        std::string name, filename, contentType;
        std::string content;  // kept when small; size always
        size_t size = 0;
    };
    struct Photo {
        std::string album;
        std::vector<Part> parts;
        std::string id;  // the id it was answered with; empty when refused
        const Part* part(const std::string& name) const;
    };
    struct Album {
        std::string page, id;
        std::map<std::string, std::string> params;
        std::string body;
    };
    // A reply as sent: at once, a few bytes at a time, or never.
    struct Reply {
        int status = 200;
        std::string body;
        // As Facebook sends it; the server compresses no such type, which
        // would hold a paced reply back.
        std::string type = "application/json; charset=UTF-8";
        size_t chunkBytes = 0;  // 0: all at once
        int chunkEveryMs = 0;
        bool never = false;     // holds the request until release()
        static Reply graphError(int code, const std::string& message, int status = 400);
    };
    // Which Graph request a canned reply replaces.
    enum class Route { Me, Accounts, Albums, Node };

    FakeFacebook();
    ~FakeFacebook();

    std::string base() const;       // "http://127.0.0.1:PORT"
    std::string graphBase() const;  // base() + kGraphPrefix
    int port() const { return port_; }

    // The "/me/accounts" reply's page records (JSON array text); by default
    // four pages described with "tasks", or with "perms" after usePerms().
    void setPagesJson(const std::string& json);
    void usePerms(bool older);
    void setRefuseLogin(bool refuse);
    void setTokenFragment(const std::string& fragment);  // after '#'
    // From now on every Graph request is answered with code 190.
    void expireTokens();
    // Photo posts by number (1-based, counted over the records' life; a
    // post tried again counts anew) answered with these replies instead of
    // an id.
    void setPhotoReplies(std::map<int, Reply> replies);
    void setReply(Route route, std::optional<Reply> reply);
    // Holds the reply to photo number n until release().
    void holdPhoto(int n);
    void release();

    std::vector<Album> albums() const;
    std::vector<Photo> photos() const;
    int photosArrived() const { return photosArrived_.load(); }
    std::vector<std::string> meTokens() const;
    std::vector<std::string> paths() const;            // every request's path
    std::vector<std::string> authorizeScopes() const;  // each login's "scope"
    int loginFormPosts() const { return loginFormPosts_.load(); }
    void resetRecords();
    // How much of each part's content is kept (the size is always counted).
    void setKeptContentLimit(size_t bytes) { keepContent_ = bytes; }

    static constexpr const char* kGraphPrefix = "/v25.0/";
    static constexpr const char* kUserToken = "EAAUSER1token";

private:
    void routes();
    // Fills res from the reply; false when the server is going.
    void send(const Reply& reply, httplib::Response& res);
    bool expired(httplib::Response& res);
    std::optional<Reply> canned(Route route);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};

    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::string pagesJson_;
    bool refuseLogin_ = false;
    bool expired_ = false;
    std::string tokenFragment_ = std::string("access_token=") + kUserToken + "&expires_in=5183999";
    std::map<int, Reply> photoReplies_;
    std::map<Route, Reply> replies_;
    int hold_ = 0;
    int releases_ = 0;  // counts release() calls
    std::vector<Album> albums_;
    std::vector<Photo> photos_;
    std::vector<std::string> meTokens_, paths_, scopes_;
    std::atomic<int> photosArrived_{0};
    std::atomic<int> loginFormPosts_{0};
    int albumCounter_ = 0;
    std::atomic<size_t> keepContent_{8 * 1024 * 1024};
};
