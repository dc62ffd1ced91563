/*
 * Offers one-call decoding and encoding through a parser and a writer that are created on first
 * use and kept for the life of the process. Each failure's trace is written to standard error.
 */
#include "OxJsonConveniences.h"

#include "OxJsonParser.h"
#include "OxJsonWriter.h"

#include <cstdio>

namespace {

OxJsonParser &sharedParser()
{
    // A function-local static is built on its first call, so nothing is constructed in a process
    // that never uses these helpers.
    static OxJsonParser parser;
    return parser;
}

OxJsonWriter &sharedWriter()
{
    static OxJsonWriter writer;
    return writer;
}

void logFailure(const char *operation, const OxJsonBase &part)
{
    const auto trace = part.errorTrace();
    // A null trace prints as "()"; e.g. "-JSONValue failed. Error trace is: (10 Garbage after
    // JSON)".
    std::fprintf(stderr, "%s failed. Error trace is: %s\n", operation,
                 describeErrorTrace(trace.get()).c_str());
}

} // namespace

std::optional<JsonValue> JSONValue(const std::string &text)
{
    auto value = sharedParser().objectWithString(text);
    if (!value)
        logFailure("-JSONValue", sharedParser());
    return value;
}

std::optional<JsonValue> JSONFragmentValue(const std::string &text)
{
    auto value = sharedParser().fragmentWithString(text);
    if (!value)
        logFailure("-JSONFragmentValue", sharedParser());
    return value;
}

std::optional<std::string> JSONRepresentation(const JsonValue &value)
{
    auto text = sharedWriter().stringWithObject(value);
    if (!text)
        logFailure("-JSONRepresentation", sharedWriter());
    return text;
}

std::optional<std::string> JSONFragment(const JsonValue &value)
{
    auto text = sharedWriter().stringWithFragment(value);
    if (!text)
        logFailure("-JSONFragment", sharedWriter());
    return text;
}
