// libcurl's process-wide set-up, made while any holder lives and undone when
// the last one goes. Every easy handle keeps one, so the set-up outlives
// every transfer whatever order the owners die in.
#pragma once

#include <memory>

class CurlGlobal {
public:
    // The shared set-up; null when libcurl could not start.
    static std::shared_ptr<CurlGlobal> acquire();
    ~CurlGlobal();

    CurlGlobal(const CurlGlobal&) = delete;
    CurlGlobal& operator=(const CurlGlobal&) = delete;

private:
    CurlGlobal() = default;
};
