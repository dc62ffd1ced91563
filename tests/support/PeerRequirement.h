// For a test whose peer (a server or program it starts or finds) cannot be
// had. On a developer's machine the test is skipped with the reason; under
// CI=true, where every peer must start, it fails instead, so a broken set-up
// never passes as a green run that tested nothing.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace lumora_test {

inline bool peersRequired()
{
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

}  // namespace lumora_test

// Ends the test (or its SetUp) as GTEST_SKIP() does; `reason` is anything a
// std::string can be made from.
#define LUMORA_PEER_MISSING(reason)                                                        \
    do {                                                                                   \
        const std::string lumoraPeerReason_ = (reason);                                   \
        if (::lumora_test::peersRequired())                                                \
            FAIL() << "peer unavailable, and CI=true requires it: " << lumoraPeerReason_; \
        else                                                                               \
            GTEST_SKIP() << "peer unavailable: " << lumoraPeerReason_;                     \
    } while (false)
