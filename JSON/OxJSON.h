#pragma once

#include "JsonValue.h"
#include "OxJsonBase.h"
#include "OxJsonParser.h"
#include "OxJsonWriter.h"

#include <memory>
#include <optional>
#include <string>

// One parser and one writer behind one object: what the rest of the plug-in
// uses. After a failed call errorTrace() holds a copy of the part's trace;
// a successful call leaves it as it was.
//
//     OxJSON json;
//     if (auto reply = json.objectWithString(text))
//         if (const JsonValue *data = reply->find("data")) ...
class OxJSON : public OxJsonBase {
public:
    using ErrorOut = std::shared_ptr<const OxJsonError>;

    OxJSON();

    // Decoding. The error out parameter, when given, receives the last
    // (outermost) record of the trace on failure.
    std::optional<JsonValue> objectWithString(const std::string &text);
    std::optional<JsonValue> objectWithString(const char *text);
    std::optional<JsonValue> objectWithString(const std::string &text, bool allowScalar, ErrorOut *error);
    std::optional<JsonValue> objectWithString(const char *text, bool allowScalar, ErrorOut *error);
    std::optional<JsonValue> objectWithString(const std::string &text, ErrorOut *error);
    std::optional<JsonValue> fragmentWithString(const std::string &text, ErrorOut *error);

    // Encoding.
    std::optional<std::string> stringWithObject(const JsonValue &value);
    std::optional<std::string> stringWithObject(const JsonValue &value, bool allowScalar, ErrorOut *error);
    std::optional<std::string> stringWithObject(const JsonValue &value, ErrorOut *error);
    std::optional<std::string> stringWithFragment(const JsonValue &value, ErrorOut *error);

    // The parser's limit; setting it sets the parser's and the writer's.
    std::uint64_t maxDepth() const { return jsonParser_.maxDepth(); }
    void setMaxDepth(std::uint64_t maxDepth) override;

    bool humanReadable() const { return jsonWriter_.humanReadable(); }
    void setHumanReadable(bool humanReadable) { jsonWriter_.setHumanReadable(humanReadable); }
    bool sortKeys() const { return jsonWriter_.sortKeys(); }
    void setSortKeys(bool sortKeys) { jsonWriter_.setSortKeys(sortKeys); }

    OxJsonParser &jsonParser() { return jsonParser_; }
    OxJsonWriter &jsonWriter() { return jsonWriter_; }

private:
    template <typename Result> Result failed(const OxJsonBase &part, ErrorOut *error);

    OxJsonParser jsonParser_;
    OxJsonWriter jsonWriter_;
};
