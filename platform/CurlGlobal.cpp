#include "CurlGlobal.h"

#include <curl/curl.h>
#include <mutex>

namespace {

std::mutex& globalMutex()
{
    static std::mutex mutex;
    return mutex;
}

}  // namespace

std::shared_ptr<CurlGlobal> CurlGlobal::acquire()
{
    static std::weak_ptr<CurlGlobal> current;
    std::lock_guard lock(globalMutex());
    if (std::shared_ptr<CurlGlobal> held = current.lock())
        return held;
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
        return nullptr;
    std::shared_ptr<CurlGlobal> made(new CurlGlobal);
    current = made;
    return made;
}

CurlGlobal::~CurlGlobal()
{
    // libcurl counts its own set-ups; the lock keeps ours in step with a
    // holder being made on another thread meanwhile.
    std::lock_guard lock(globalMutex());
    curl_global_cleanup();
}
