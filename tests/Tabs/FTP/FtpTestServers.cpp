/*
 * Reads one test server's coordinates from environment variables named prefix, underscore and
 * field name. An empty host, port, user or root gives nullopt; an empty password does not.
 */
#include "FtpTestServers.h"

#include <QtGlobal>

std::optional<TestServer> testServer(const char* prefix, const char* portName)
{
    auto get = [&](const char* name) { return qEnvironmentVariable((QString(prefix) + "_" + name).toUtf8()); };
    TestServer s{get("HOST"), get(portName), get("USER"), get("PASSWORD"), get("ROOT")};
    if (s.host.isEmpty() || s.port.isEmpty() || s.user.isEmpty() || s.root.isEmpty())
        return std::nullopt;
    return s;
}
