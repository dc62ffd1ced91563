#pragma once

#include "JsonValue.h"

#include <optional>
#include <string>

// An object of the application's own that can stand in a tree to be
// written: the writer asks it for a JSON value to write in its place.
class OxJsonProxy {
public:
    virtual ~OxJsonProxy() = default;

    // The value written in place of this object, or none when the object
    // has no JSON form (the writer then fails with code 1).
    virtual std::optional<JsonValue> proxyForJson() const = 0;

    // Names the object's type in "JSON serialisation not supported for %@".
    virtual std::string typeName() const = 0;
};
