// The loopback FTP and SFTP servers that scripts/test-servers starts; their
// coordinates come from build/test-servers.env.
#pragma once

#include <QString>
#include <optional>

struct TestServer {
    QString host, port, user, password, root;
};

std::optional<TestServer> testServer(const char* prefix, const char* portName = "PORT");

// Without its server a test skips, except under CI=true, where the server
// not starting is a failure.
#define REQUIRE_SERVER(var, ...)                                                                   \
    const auto var##Opt = testServer(__VA_ARGS__);                                                \
    if (!var##Opt) {                                                                              \
        if (qEnvironmentVariable("CI") == "true")                                                \
            FAIL() << "test servers not running (scripts/test-servers start)";                    \
        GTEST_SKIP() << "test servers not running: start scripts/test-servers and source "      \
                        "build/test-servers.env";                                                 \
    }                                                                                             \
    const TestServer& var = *var##Opt
