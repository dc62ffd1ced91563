#pragma once

#include "JsonValue.h"

#include <optional>
#include <string>

// One-call decoding and encoding with a parser and a writer shared by the
// whole process (default settings). A failure is logged to standard error
// with the trace and gives none. Not for concurrent use: the shared parser
// and writer are not locked.

// An object or array decoded from `text`.
std::optional<JsonValue> JSONValue(const std::string &text);
// Any JSON value decoded from `text`.
std::optional<JsonValue> JSONFragmentValue(const std::string &text);
// The JSON text of a dictionary or array.
std::optional<std::string> JSONRepresentation(const JsonValue &value);
// The JSON text of any value.
std::optional<std::string> JSONFragment(const JsonValue &value);
