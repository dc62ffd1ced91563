// A Facebook of our own on 127.0.0.1 for tests and benchmarks: the Graph
// paths the plug-in uses, the login pages and the link shortener, with every
// request the plug-in makes recorded.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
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
        const Part* part(const std::string& name) const;
    };
    struct Album {
        std::string page, id;
        std::map<std::string, std::string> params;
        std::string body;
    };

    FakeFacebook();
    ~FakeFacebook();

    std::string base() const;  // "http://127.0.0.1:PORT"
    int port() const { return port_; }

    // The "/me/accounts" reply's page records (JSON array text).
    void setPagesJson(const std::string& json);
    void setRefuseLogin(bool refuse);
    void setTokenFragment(const std::string& fragment);  // after '#'
    // Photo numbers (1-based, counted over the server's life) to refuse:
    // with an HTTP error or with an "error" reply.
    void failPhotosWithStatus(std::set<int> numbers);
    void failPhotosWithError(std::set<int> numbers);
    void setAlbumRefused(bool refused);
    // Holds the reply to photo number n until release().
    void holdPhoto(int n);
    void release();

    std::vector<Album> albums() const;
    std::vector<Photo> photos() const;
    int photosArrived() const { return photosArrived_.load(); }
    std::vector<std::string> meTokens() const;
    int loginFormPosts() const { return loginFormPosts_.load(); }
    void resetRecords();
    // How much of each part's content is kept (the size is always counted).
    void setKeptContentLimit(size_t bytes) { keepContent_ = bytes; }

    static constexpr const char* kUserToken = "EAAUSER1token";
    static constexpr const char* kDefaultPages =
        R"([{"id":"201","name":"Corner Bakery","category":"Local business","access_token":"PAGE201token","perms":["ADMINISTER","CREATE_CONTENT"]},)"
        R"({"id":"202","name":"Lumora Photos","category":"Photographer","access_token":"PAGE202token","perms":["CREATE_CONTENT","MODERATE_CONTENT"]},)"
        R"({"id":"203","name":"Read Only Club","category":"Community","access_token":"PAGE203token","perms":["MODERATE_CONTENT"]},)"
        R"({"id":"204","name":"No Perms","category":"Community","access_token":"PAGE204token"}])";

private:
    void routes();

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::string pagesJson_ = kDefaultPages;
    bool refuseLogin_ = false;
    bool albumRefused_ = false;
    std::string tokenFragment_ = std::string("access_token=") + kUserToken + "&expires_in=5183999";
    std::set<int> failStatus_, failError_;
    int hold_ = 0;
    bool releasedFlag_ = false;
    std::vector<Album> albums_;
    std::vector<Photo> photos_;
    std::vector<std::string> meTokens_;
    std::atomic<int> photosArrived_{0};
    std::atomic<int> loginFormPosts_{0};
    int albumCounter_ = 0;
    std::atomic<size_t> keepContent_{8 * 1024 * 1024};
};
