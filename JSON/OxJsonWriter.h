#pragma once

#include "JsonValue.h"
#include "OxJsonBase.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Turns a JsonValue tree into JSON text (UTF-8), compact or indented, with
// dictionary members in insertion order or sorted by key. Walks the tree
// with an explicit stack, so maxDepth 0 allows any nesting. Serves one call
// at a time.
class OxJsonWriter : public OxJsonBase {
public:
    // Any value, a scalar included; none on failure (see errorTrace).
    std::optional<std::string> stringWithFragment(const JsonValue &value);
    // A dictionary or an array; anything else fails with code 4.
    std::optional<std::string> stringWithObject(const JsonValue &value);

    bool sortKeys() const { return sortKeys_; }
    void setSortKeys(bool sortKeys) { sortKeys_ = sortKeys; }
    bool humanReadable() const { return humanReadable_; }
    void setHumanReadable(bool humanReadable) { humanReadable_ = humanReadable; }

    // A line feed and two blanks per level of the current depth.
    std::string indent() const;

private:
    struct Frame {
        const JsonValue *container;
        std::size_t next;      // index of the next element or member
        std::size_t orderBase; // where this dictionary's sorted order starts in order_
        std::size_t size;      // element count, looked up once
        bool isDict;
        const JsonMember *members; // the dictionary's members, or
        const JsonValue *items;    // the array's elements
    };

    class Output;
    bool appendValue(const JsonValue &value, Output &out);
    static void appendString(std::string_view utf8, Output &out);
    static void appendNumber(const JsonValue &number, Output &out);
    bool failNesting();
    const JsonMember &memberAt(const Frame &frame, std::size_t index) const;

    bool sortKeys_ = false;
    bool humanReadable_ = false;

    std::vector<Frame> frames_;
    std::vector<std::uint32_t> order_; // member indices of sorted dictionaries
    std::vector<std::unique_ptr<JsonValue>> substitutes_; // from proxyForJson, alive while writing
    std::size_t sizeHint_ = 128; // the last output's size, to reserve at once
};
