#include "FakeFacebook.h"

#include <httplib.h>

namespace {

const char* kLoginPage = R"(<!DOCTYPE html><html><head><title>Log in</title></head><body>
<form id="login" method="post" action="/login.php">
<input name="email" type="text"><input name="pass" type="password">
<button type="submit">Log in</button></form></body></html>)";

}  // namespace

const FakeFacebook::Part* FakeFacebook::Photo::part(const std::string& name) const
{
    for (const Part& p : parts)
        if (p.name == name)
            return &p;
    return nullptr;
}

FakeFacebook::FakeFacebook() : server_(std::make_unique<httplib::Server>())
{
    routes();
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

FakeFacebook::~FakeFacebook()
{
    release();
    server_->stop();
    thread_.join();
}

std::string FakeFacebook::base() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeFacebook::setPagesJson(const std::string& json)
{
    std::lock_guard lock(mutex_);
    pagesJson_ = json;
}

void FakeFacebook::setRefuseLogin(bool refuse)
{
    std::lock_guard lock(mutex_);
    refuseLogin_ = refuse;
}

void FakeFacebook::setTokenFragment(const std::string& fragment)
{
    std::lock_guard lock(mutex_);
    tokenFragment_ = fragment;
}

void FakeFacebook::failPhotosWithStatus(std::set<int> numbers)
{
    std::lock_guard lock(mutex_);
    failStatus_ = std::move(numbers);
}

void FakeFacebook::failPhotosWithError(std::set<int> numbers)
{
    std::lock_guard lock(mutex_);
    failError_ = std::move(numbers);
}

void FakeFacebook::setAlbumRefused(bool refused)
{
    std::lock_guard lock(mutex_);
    albumRefused_ = refused;
}

void FakeFacebook::holdPhoto(int n)
{
    std::lock_guard lock(mutex_);
    hold_ = n;
    releasedFlag_ = false;
}

void FakeFacebook::release()
{
    {
        std::lock_guard lock(mutex_);
        releasedFlag_ = true;
    }
    released_.notify_all();
}

std::vector<FakeFacebook::Album> FakeFacebook::albums() const
{
    std::lock_guard lock(mutex_);
    return albums_;
}

std::vector<FakeFacebook::Photo> FakeFacebook::photos() const
{
    std::lock_guard lock(mutex_);
    return photos_;
}

std::vector<std::string> FakeFacebook::meTokens() const
{
    std::lock_guard lock(mutex_);
    return meTokens_;
}

void FakeFacebook::resetRecords()
{
    std::lock_guard lock(mutex_);
    albums_.clear();
    photos_.clear();
    meTokens_.clear();
    failStatus_.clear();
    failError_.clear();
    hold_ = 0;
    albumRefused_ = false;
    refuseLogin_ = false;
    pagesJson_ = kDefaultPages;
    photosArrived_ = 0;
}

void FakeFacebook::routes()
{
    httplib::Server& s = *server_;
    // Paths come with one slash or two after the base address.
    s.Get(R"(/+me)", [this](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mutex_);
            meTokens_.push_back(req.get_param_value("access_token"));
        }
        if (req.get_param_value("access_token") != kUserToken) {
            res.status = 400;
            res.set_content(R"({"error":{"message":"Invalid OAuth access token."}})", "application/json");
            return;
        }
        res.set_content(R"({"id":"100","name":"Ada Lumora","username":"ada.lumora"})", "application/json");
    });
    s.Get(R"(/+me/accounts)", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        res.set_content(R"({"data":)" + pagesJson_ + "}", "application/json");
    });
    s.Get(R"(/+oauth/authorize)", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/login.php");
    });
    s.Get("/login.php", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kLoginPage, "text/html");
    });
    s.Post("/login.php", [this](const httplib::Request&, httplib::Response& res) {
        ++loginFormPosts_;
        res.set_redirect("/connect/uiserver.php");
    });
    s.Get("/connect/uiserver.php", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        const std::string target = refuseLogin_
            ? "/connect/login_success.html?error_reason=user_denied&error=access_denied&"
              "error_description=The+user+denied+your+request.#_=_"
            : "/connect/login_success.html#" + tokenFragment_;
        res.set_content("<html><body>Allow?<script>setTimeout(function(){location.replace('" + target +
                            "');},50);</script></body></html>",
                        "text/html");
    });
    s.Get("/connect/login_success.html", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><body>Success</body></html>", "text/html");
    });
    s.Get("/zariduzir.ode", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("https://lum.link/" + std::to_string(req.get_param_value("longurl").size()), "text/plain");
    });
    s.Post(R"(/+(\w+)/albums)", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        Album album;
        album.page = req.matches[1];
        album.body = req.body;
        for (const auto& [k, v] : req.params)
            album.params[k] = v;
        if (albumRefused_) {
            res.status = 400;
            res.set_content(R"({"error":{"message":"Permissions error"}})", "application/json");
            albums_.push_back(album);
            return;
        }
        album.id = std::to_string(777000 + ++albumCounter_);
        albums_.push_back(album);
        res.set_content(R"({"id":")" + album.id + R"("})", "application/json");
    });
    s.Post(R"(/+(\w+)/photos)",
           [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
               Photo photo;
               photo.album = req.matches[1];
               reader(
                   [&](const httplib::MultipartFormData& header) {
                       Part p;
                       p.name = header.name;
                       p.filename = header.filename;
                       p.contentType = header.content_type;
                       photo.parts.push_back(p);
                       return true;
                   },
                   [&](const char* data, size_t length) {
                       Part& p = photo.parts.back();
                       p.size += length;
                       const size_t keep = keepContent_;
                       if (p.content.size() < keep)
                           p.content.append(data, std::min(length, keep - p.content.size()));
                       return true;
                   });
               const int number = ++photosArrived_;
               std::unique_lock lock(mutex_);
               photos_.push_back(std::move(photo));
               if (hold_ == number)
                   released_.wait(lock, [this] { return releasedFlag_; });
               if (failStatus_.count(number)) {
                   res.status = 500;
                   res.set_content("Internal error", "text/plain");
               } else if (failError_.count(number)) {
                   res.set_content(R"({"error":{"message":"(#324) Requires upload file"}})", "application/json");
               } else {
                   res.set_content(R"({"id":")" + std::to_string(880000 + number) + R"("})", "application/json");
               }
           });
    // Pages and albums by id.
    s.Get(R"(/+(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string id = req.matches[1];
        std::lock_guard lock(mutex_);
        for (const Album& a : albums_)
            if (a.id == id) {
                res.set_content(R"({"id":")" + id + R"(","link":"https://www.facebook.com/album.php?fbid=)" + id + R"("})",
                                "application/json");
                return;
            }
        res.set_content(R"({"id":")" + id + R"(","link":"https://www.facebook.com/)" + id + R"("})",
                        "application/json");
    });
}
