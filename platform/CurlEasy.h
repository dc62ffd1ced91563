// One libcurl easy handle, cleaned up with its holder, with the process-wide
// set-up held for as long as it lives. Options are set through set(), which
// keeps the first failure so a caller can check a whole run of them at once.
#pragma once

#include <curl/curl.h>

#include <QString>
#include <memory>

class CurlGlobal;

class CurlEasy {
public:
    CurlEasy();
    ~CurlEasy();
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;

    bool valid() const { return handle_ != nullptr; }
    CURL* handle() const { return handle_; }

    // False when the option was refused (or the handle is missing); the
    // first refusal is kept in setupError().
    template <typename T>
    [[nodiscard]] bool set(CURLoption option, T value)
    {
        const CURLcode rc = handle_ ? curl_easy_setopt(handle_, option, value) : CURLE_FAILED_INIT;
        if (rc != CURLE_OK && setupError_ == CURLE_OK)
            setupError_ = rc;
        return rc == CURLE_OK;
    }
    CURLcode setupError() const { return setupError_; }

    // Gives up when nothing arrives for stallSeconds() (a reply that
    // trickles in counts as nothing), and when no connection is made within
    // that time or 20 s, whichever is shorter. A long transfer that keeps
    // moving is never cut off.
    [[nodiscard]] bool limitStalls();
    // Seconds without progress before a transfer fails: 60, or
    // LUMORA_STALL_SECONDS for tests.
    static long stallSeconds();

    CURLcode perform();
    long responseCode() const;
    // Why a transfer failed, for a person: "the server stopped answering",
    // "could not connect", or libcurl's own words.
    QString describe(CURLcode rc) const;

private:
    std::shared_ptr<CurlGlobal> global_;
    CURL* handle_ = nullptr;
    CURLcode setupError_ = CURLE_OK;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
};
