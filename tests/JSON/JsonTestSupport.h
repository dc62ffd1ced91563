#pragma once

#include "JSON/JsonValue.h"
#include "JSON/OxJsonBase.h"

#include <string>

// "code message" records joined by '|', oldest first; "" when there is none.
std::string traceText(const OxJsonBase &json);

// Compact text of a value, for comparing trees by their written form.
std::string compact(const JsonValue &value);

// `depth` arrays nested in one another, innermost holding 1.
std::string nestedArrays(std::size_t depth);
