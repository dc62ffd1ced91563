/*
 * Wraps one parser and one writer behind a single object whose own error trace mirrors the part
 * that last failed. Each decode or encode overload narrows to one of two workers, which choose the
 * object-only or the any-value form by allowScalar. On failure, failed() copies the part's trace
 * and hands the caller its outermost record.
 */
#include "OxJSON.h"

// Set here rather than in the base constructor, where the override would not run, so the parser
// and the writer also get 512.
OxJSON::OxJSON() { setMaxDepth(512); }

void OxJSON::setMaxDepth(std::uint64_t maxDepth)
{
    OxJsonBase::setMaxDepth(maxDepth);
    jsonParser_.setMaxDepth(maxDepth);
    jsonWriter_.setMaxDepth(maxDepth);
}

// The facade keeps its own copy of the vector, with the records shared. error receives the last
// record, which is the outermost one, or null when the part left none.
template <typename Result> Result OxJSON::failed(const OxJsonBase &part, ErrorOut *error)
{
    copyErrorTrace(part);
    if (error) {
        const auto trace = errorTrace();
        *error = trace && !trace->empty() ? trace->back() : nullptr;
    }
    // std::nullopt converts to whichever optional Result is, so one helper serves both decoding
    // and encoding.
    return std::nullopt;
}

std::optional<JsonValue> OxJSON::objectWithString(const std::string &text)
{
    return objectWithString(text, false, nullptr);
}

std::optional<JsonValue> OxJSON::objectWithString(const char *text)
{
    return objectWithString(text, false, nullptr);
}

std::optional<JsonValue> OxJSON::objectWithString(const std::string &text, bool allowScalar,
                                                  ErrorOut *error)
{
    // allowScalar picks the fragment form, which accepts any value at the top; the object form
    // refuses a scalar there.
    auto value = allowScalar ? jsonParser_.fragmentWithString(text) : jsonParser_.objectWithString(text);
    if (!value)
        return failed<std::optional<JsonValue>>(jsonParser_, error);
    return value;
}

std::optional<JsonValue> OxJSON::objectWithString(const char *text, bool allowScalar, ErrorOut *error)
{
    auto value = allowScalar ? jsonParser_.fragmentWithString(text) : jsonParser_.objectWithString(text);
    if (!value)
        return failed<std::optional<JsonValue>>(jsonParser_, error);
    return value;
}

std::optional<JsonValue> OxJSON::objectWithString(const std::string &text, ErrorOut *error)
{
    return objectWithString(text, false, error);
}

std::optional<JsonValue> OxJSON::fragmentWithString(const std::string &text, ErrorOut *error)
{
    return objectWithString(text, true, error);
}

std::optional<std::string> OxJSON::stringWithObject(const JsonValue &value)
{
    return stringWithObject(value, false, nullptr);
}

std::optional<std::string> OxJSON::stringWithObject(const JsonValue &value, bool allowScalar,
                                                    ErrorOut *error)
{
    // Same choice on the writing side: the fragment form writes any value, the object form only a
    // dictionary or an array.
    auto text = allowScalar ? jsonWriter_.stringWithFragment(value) : jsonWriter_.stringWithObject(value);
    if (!text)
        return failed<std::optional<std::string>>(jsonWriter_, error);
    return text;
}

std::optional<std::string> OxJSON::stringWithObject(const JsonValue &value, ErrorOut *error)
{
    return stringWithObject(value, false, error);
}

std::optional<std::string> OxJSON::stringWithFragment(const JsonValue &value, ErrorOut *error)
{
    return stringWithObject(value, true, error);
}
