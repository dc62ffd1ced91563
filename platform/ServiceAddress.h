// Addresses of outside services: a built-in default that an environment
// variable can override, so tests and users can point elsewhere.
#pragma once

#include <QString>

class ServiceAddress {
public:
    static QString value(const char* environmentName, const QString& builtInDefault);
};
