/*
 * Runs a local HTTP server that stands in for Facebook's Graph API and its browser login flow, so
 * tests can talk to it over loopback. Every handler shares one mutex that guards recorded requests
 * (paths, tokens, scopes, albums, photos) and the knobs tests set: canned replies per route,
 * per-photo replies, token expiry, login refusal and the pages list. Handlers check expiry first,
 * then any canned reply, then build a default answer. Tests can block replies with `holdPhoto` or
 * a `never` reply; each `release` call wakes those waits, and stopping the server releases them
 * too.
 */
#include "FakeFacebook.h"

#include <httplib.h>

namespace {

// Login form that posts `email` and `pass` back to `/login.php`, which the POST handler below
// answers with a redirect.
const char* kLoginPage = R"(<!DOCTYPE html><html><head><title>Log in</title></head><body>
<form id="login" method="post" action="/login.php">
<input name="email" type="text"><input name="pass" type="password">
<button type="submit">Log in</button></form></body></html>)";

// Four pages: two take posts, one may not, one says nothing of it.
std::string defaultPages(const char* key)
{
    // `key` names the field that lists each page's rights: "tasks" gets task names, any other key
    // gets older permission names. Example: key "perms" gives the first page
    // `"perms":["ADMINISTER","CREATE_CONTENT"]`. The fourth page has no such field at all.
    const std::string k = key;
    const bool tasks = k == "tasks";
    return R"([{"id":"201","name":"Corner Bakery","category":"Local business","access_token":"PAGE201token",")" + k +
           (tasks ? R"(":["ANALYZE","ADVERTISE","MODERATE","CREATE_CONTENT","MANAGE"]},)"
                  : R"(":["ADMINISTER","CREATE_CONTENT"]},)") +
           R"({"id":"202","name":"Lumora Photos","category":"Photographer","access_token":"PAGE202token",")" + k +
           (tasks ? R"(":["CREATE_CONTENT","MODERATE"]},)" : R"(":["CREATE_CONTENT","MODERATE_CONTENT"]},)") +
           R"({"id":"203","name":"Read Only Club","category":"Community","access_token":"PAGE203token",")" + k +
           (tasks ? R"(":["ANALYZE","MODERATE"]},)" : R"(":["MODERATE_CONTENT"]},)") +
           R"({"id":"204","name":"No Tasks","category":"Community","access_token":"PAGE204token"}])";
}

}  // namespace

// Builds a Graph-style OAuthException body. `message` is pasted in as is, so it must not hold
// characters that need JSON escaping.
FakeFacebook::Reply FakeFacebook::Reply::graphError(int code, const std::string& message, int status)
{
    Reply r;
    r.status = status;
    r.body = R"({"error":{"message":")" + message + R"(","type":"OAuthException","code":)" + std::to_string(code) +
             R"(,"error_subcode":0,"fbtrace_id":"AbCdEf"}})";
    return r;
}

// Linear search returning the first part with that name, or nullptr if none; the pointer aims into
// `parts` and is only good while this Photo is unchanged.
const FakeFacebook::Part* FakeFacebook::Photo::part(const std::string& name) const
{
    for (const Part& p : parts)
        if (p.name == name)
            return &p;
    return nullptr;
}

// Routes must be registered before listening starts. Binding to any port lets the OS pick a free
// one, and the busy-wait means `base()` is usable as soon as the constructor returns.
FakeFacebook::FakeFacebook() : server_(std::make_unique<httplib::Server>()), pagesJson_(defaultPages("tasks"))
{
    routes();
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// `stopping_` is set before `release()` so every waiting predicate becomes true and held handlers
// return. Otherwise `stop()` and `join()` could hang on a handler still blocked.
FakeFacebook::~FakeFacebook()
{
    stopping_ = true;
    release();
    server_->stop();
    thread_.join();
}

std::string FakeFacebook::base() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string FakeFacebook::graphBase() const
{
    return base() + kGraphPrefix;
}

void FakeFacebook::setPagesJson(const std::string& json)
{
    std::lock_guard lock(mutex_);
    pagesJson_ = json;
}

// `older` true switches the rights field from "tasks" to "perms" with the older value names.
void FakeFacebook::usePerms(bool older)
{
    std::lock_guard lock(mutex_);
    pagesJson_ = defaultPages(older ? "perms" : "tasks");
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

void FakeFacebook::expireTokens()
{
    std::lock_guard lock(mutex_);
    expired_ = true;
}

void FakeFacebook::setPhotoReplies(std::map<int, Reply> replies)
{
    std::lock_guard lock(mutex_);
    photoReplies_ = std::move(replies);
}

// Passing nullopt removes the canned reply, so the route falls back to its default answer.
void FakeFacebook::setReply(Route route, std::optional<Reply> reply)
{
    std::lock_guard lock(mutex_);
    if (reply)
        replies_[route] = *reply;
    else
        replies_.erase(route);
}

// `n` is the 1-based arrival number of the photo upload to block until the next `release()`; 0
// holds none, since arrival numbers start at 1.
void FakeFacebook::holdPhoto(int n)
{
    std::lock_guard lock(mutex_);
    hold_ = n;
}

// Bumps a counter instead of setting a flag: each waiter remembers the value it saw when it began
// waiting, so only a release made after that point wakes it. Notifying after the lock is dropped
// lets woken waiters take the mutex at once.
void FakeFacebook::release()
{
    {
        std::lock_guard lock(mutex_);
        ++releases_;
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

std::vector<std::string> FakeFacebook::paths() const
{
    std::lock_guard lock(mutex_);
    return paths_;
}

std::vector<std::string> FakeFacebook::authorizeScopes() const
{
    std::lock_guard lock(mutex_);
    return scopes_;
}

// Releases first, without holding the mutex, because `release()` locks it itself. `albumCounter_`,
// `tokenFragment_` and `loginFormPosts_` are left as they are, so album ids keep rising across
// resets.
void FakeFacebook::resetRecords()
{
    release();
    std::lock_guard lock(mutex_);
    albums_.clear();
    photos_.clear();
    meTokens_.clear();
    paths_.clear();
    scopes_.clear();
    photoReplies_.clear();
    replies_.clear();
    hold_ = 0;
    refuseLogin_ = false;
    expired_ = false;
    pagesJson_ = defaultPages("tasks");
    photosArrived_ = 0;
}

// A `never` reply waits for the next release or for shutdown, then is still sent as normal.
void FakeFacebook::send(const Reply& reply, httplib::Response& res)
{
    if (reply.never) {
        std::unique_lock lock(mutex_);
        const int seen = releases_;
        released_.wait(lock, [&] { return releases_ != seen || stopping_; });
    }
    res.status = reply.status;
    // A zero `chunkBytes` sends the whole body at once.
    if (reply.chunkBytes == 0) {
        res.set_content(reply.body, reply.type.c_str());
        return;
    }
    // The body is copied into the provider because it is called after this function returns.
    const std::string body = reply.body;
    const size_t chunk = reply.chunkBytes;
    const int everyMs = reply.chunkEveryMs;
    res.set_chunked_content_provider(reply.type, [this, body, chunk, everyMs](size_t offset, httplib::DataSink& sink) {
        if (offset >= body.size()) {
            sink.done();
            return true;
        }
        // Sleeps in 20 ms steps so shutdown can abort mid-wait; returning false ends the response.
        // For example, `everyMs` 50 gives three sleeps, about 60 ms per chunk.
        for (int waited = 0; waited < everyMs; waited += 20) {
            if (stopping_)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Each call writes at most `chunk` bytes from the current offset. A 50-byte body with
        // `chunk` 20 goes out as 20, 20 and 10 bytes, then `done()`.
        return sink.write(body.data() + offset, std::min(chunk, body.size() - offset));
    });
}

bool FakeFacebook::expired(httplib::Response& res)
{
    std::unique_lock lock(mutex_);
    if (!expired_)
        return false;
    // The lock is dropped because `send` may lock the mutex itself.
    lock.unlock();
    send(Reply::graphError(190, "Error validating access token: The session has been invalidated."), res);
    return true;
}

// Returns a copy so the caller can use the reply after the lock is gone.
std::optional<FakeFacebook::Reply> FakeFacebook::canned(Route route)
{
    std::lock_guard lock(mutex_);
    auto it = replies_.find(route);
    return it == replies_.end() ? std::nullopt : std::optional<Reply>(it->second);
}

void FakeFacebook::routes()
{
    httplib::Server& s = *server_;
    // Logs the path of every request, then returns Unhandled so normal routing still runs.
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        std::lock_guard lock(mutex_);
        paths_.push_back(req.path);
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Graph paths come with one slash or two after the versioned base.
    const std::string g = R"(/v25\.0/+)";
    s.Get(g + "me", [this](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mutex_);
            // The token is logged before any check, so rejected and expired calls are recorded
            // too.
            meTokens_.push_back(req.get_param_value("access_token"));
        }
        if (expired(res))
            return;
        if (req.get_param_value("access_token") != kUserToken) {
            send(Reply::graphError(190, "Invalid OAuth access token - Cannot parse access token"), res);
            return;
        }
        if (auto reply = canned(Route::Me))
            return send(*reply, res);
        // Today's Graph sends no "username".
        res.set_content(R"({"id":"100","name":"Ada Lumora"})", "application/json");
    });
    // Unlike `/me`, this route does not check the token. `pagesJson_` is spliced in raw as the
    // `data` array, next to fixed paging cursors.
    s.Get(g + "me/accounts", [this](const httplib::Request&, httplib::Response& res) {
        if (expired(res))
            return;
        if (auto reply = canned(Route::Accounts))
            return send(*reply, res);
        std::lock_guard lock(mutex_);
        res.set_content(R"({"data":)" + pagesJson_ + R"(,"paging":{"cursors":{"before":"QVFI","after":"QVFJ"}}})",
                        "application/json");
    });
    // Records the requested scope string and sends the browser to the login page.
    s.Get(g + "oauth/authorize", [this](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mutex_);
            scopes_.push_back(req.get_param_value("scope"));
        }
        res.set_redirect("/login.php");
    });
    s.Get("/login.php", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kLoginPage, "text/html");
    });
    s.Post("/login.php", [this](const httplib::Request&, httplib::Response& res) {
        ++loginFormPosts_;
        res.set_redirect("/connect/uiserver.php");
    });
    // Returns a page whose script, after 50 ms, goes to the success URL. A refusal puts the denial
    // in the query; otherwise the fragment is `tokenFragment_` exactly as set.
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
    // Answers with a short URL whose last part is the length of the `longurl` parameter.
    s.Get("/zariduzir.ode", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("https://lum.link/" + std::to_string(req.get_param_value("longurl").size()), "text/plain");
    });
    // The capture is the page id. The album is recorded before the expiry and canned checks, so
    // failed calls are logged too.
    s.Post(g + R"((\w+)/albums)", [this](const httplib::Request& req, httplib::Response& res) {
        Album album;
        album.page = req.matches[1];
        album.body = req.body;
        for (const auto& [k, v] : req.params)
            album.params[k] = v;
        {
            std::lock_guard lock(mutex_);
            albums_.push_back(album);
        }
        if (expired(res))
            return;
        if (auto reply = canned(Route::Albums))
            return send(*reply, res);
        std::lock_guard lock(mutex_);
        // Only the default success assigns an id; the first album gets 777001. Albums answered by
        // a canned reply keep whatever id an Album starts with.
        albums_.back().id = std::to_string(777000 + ++albumCounter_);
        res.set_content(R"({"id":")" + albums_.back().id + R"("})", "application/json");
    });
    s.Post(g + R"((\w+)/photos)",
           [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
               Photo photo;
               photo.album = req.matches[1];
               // Multipart parts stream in: the header callback starts a new Part and the data
               // callback appends to the last one.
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
                       // `size` counts every byte, but `content` keeps only the first
                       // `keepContent_` bytes. With a limit of 4 and two 3-byte chunks, `size` is
                       // 6 and `content` holds 4 bytes.
                       p.size += length;
                       const size_t keep = keepContent_;
                       if (p.content.size() < keep)
                           p.content.append(data, std::min(length, keep - p.content.size()));
                       return true;
                   });
               // `number` is the 1-based arrival order since the last reset; holds and per-photo
               // replies are keyed by it.
               const int number = ++photosArrived_;
               std::optional<Reply> reply;
               size_t index = 0;
               {
                   std::unique_lock lock(mutex_);
                   index = photos_.size();
                   // The photo is stored before any hold, so tests can inspect it while the reply
                   // is still blocked; `wait` unlocks the mutex while it sleeps.
                   photos_.push_back(std::move(photo));
                   if (hold_ == number) {
                       const int seen = releases_;
                       released_.wait(lock, [&] { return releases_ != seen || stopping_; });
                   }
                   if (auto it = photoReplies_.find(number); it != photoReplies_.end())
                       reply = it->second;
               }
               if (expired(res))
                   return;
               if (reply)
                   return send(*reply, res);
               // The third photo, for example, gets id 880003 and post_id 201_990003.
               const std::string id = std::to_string(880000 + number);
               {
                   std::lock_guard lock(mutex_);
                   // `resetRecords` can clear `photos_` while this handler runs without the lock,
                   // so the stored index may no longer exist.
                   if (index < photos_.size())  // not cleared meanwhile
                       photos_[index].id = id;
               }
               res.set_content(R"({"id":")" + id + R"(","post_id":"201_)" + std::to_string(990000 + number) + R"("})",
                               "application/json");
           });
    // Pages and albums by id; today's Graph wants a token for either.
    s.Get(g + R"((\w+))", [this](const httplib::Request& req, httplib::Response& res) {
        if (expired(res))
            return;
        if (req.get_param_value("access_token").empty())
            return send(Reply::graphError(104, "An access token is required to request this resource."), res);
        if (auto reply = canned(Route::Node))
            return send(*reply, res);
        const std::string id = req.matches[1];
        std::lock_guard lock(mutex_);
        // Ids of albums created here get an album link; any other id gets a plain page link.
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
