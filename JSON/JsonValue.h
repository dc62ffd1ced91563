#pragma once

#include "OxDecimal.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

class OxJsonProxy;
class JsonMember;

// One node of a decoded JSON tree, or of a tree built to be written.
//
// A node is 16 bytes and owns what it refers to: strings of up to 14 bytes
// are stored in the node itself, longer ones and containers in one block of
// their own. Parsed containers get a block of exactly their size, so a tree
// costs about one allocation per container and per long string. Strings are
// UTF-8. Dictionaries keep their members in insertion order so that written
// output is stable; setting an existing key replaces its value in place.
//
// Destruction, copying and comparison walk the tree with an explicit stack:
// a tree nested a million levels deep is released without recursion.
class JsonValue {
public:
    enum class Type : std::uint8_t { Null, Boolean, Number, String, Array, Dictionary, Proxy };

    JsonValue() noexcept { tag_ = Tag::Null; }
    JsonValue(std::nullptr_t) noexcept : JsonValue() {}
    JsonValue(const JsonValue &other);
    JsonValue(JsonValue &&other) noexcept;
    JsonValue &operator=(const JsonValue &other);
    JsonValue &operator=(JsonValue &&other) noexcept;
    ~JsonValue() { if (tag_ >= Tag::FirstOwning) release(); }

    static JsonValue boolean(bool value);
    static JsonValue string(std::string_view utf8);
    static JsonValue number(const OxDecimal &value);
    static JsonValue number(std::int64_t value);
    // Written with the shortest text that reads back the same double;
    // NaN and the infinities have no JSON form and are refused by the writer.
    static JsonValue number(double value);
    static JsonValue array();
    static JsonValue dictionary();
    static JsonValue proxy(std::shared_ptr<const OxJsonProxy> object);

    Type type() const;
    bool isNull() const { return tag_ == Tag::Null; }
    bool isBoolean() const { return tag_ == Tag::False || tag_ == Tag::True; }
    bool isNumber() const { return tag_ >= Tag::SmallDecimal && tag_ <= Tag::BigDecimal; }
    bool isDecimal() const { return tag_ == Tag::SmallDecimal || tag_ == Tag::BigDecimal; }
    bool isInteger() const { return tag_ == Tag::Integer; }
    bool isReal() const { return tag_ == Tag::Real; }
    bool isString() const { return tag_ == Tag::ShortString || tag_ == Tag::LongString; }
    bool isArray() const { return tag_ == Tag::Array; }
    bool isDictionary() const { return tag_ == Tag::Dictionary; }
    bool isProxy() const { return tag_ == Tag::Proxy; }

    // Scalars. Each returns a neutral value (false, "", 0) for another type.
    bool boolValue() const { return tag_ == Tag::True; }
    std::string_view stringValue() const;
    // Any number as a decimal; a double is converted through its shortest text.
    OxDecimal decimalValue() const;
    // Truncated toward zero and saturated, for ids and counts.
    std::int64_t toInt64() const;
    double toDouble() const;
    const std::shared_ptr<const OxJsonProxy> *proxyObject() const;

    // Arrays and dictionaries: the number of elements or members; 0 otherwise.
    std::size_t size() const;
    bool empty() const { return size() == 0; }

    // Arrays. `at` returns null for an index out of range or a non-array.
    std::span<JsonValue> items();
    std::span<const JsonValue> items() const;
    JsonValue *at(std::size_t index);
    const JsonValue *at(std::size_t index) const;
    // Turns a non-array into an empty array first.
    void append(JsonValue value);

    // Dictionaries. `find` returns null when the key is absent or this is
    // not a dictionary.
    std::span<JsonMember> members();
    std::span<const JsonMember> members() const;
    JsonValue *find(std::string_view key);
    const JsonValue *find(std::string_view key) const;
    // The string under `key`, or "" when absent or not a string.
    std::string_view stringForKey(std::string_view key) const;
    // Turns a non-dictionary into an empty one first.
    void set(std::string_view key, JsonValue value);
    bool remove(std::string_view key);

    // Deep comparison. Dictionaries compare as maps (member order ignored);
    // numbers of different kinds compare by value where exact.
    friend bool operator==(const JsonValue &a, const JsonValue &b);

private:
    friend class OxJsonParser;
    friend class OxJsonWriter;
    friend class JsonMember;

    enum Tag : std::uint8_t {
        Null,
        False,
        True,
        SmallDecimal, // mantissa below 2^64 stored inline
        Integer,
        Real,
        BigDecimal, // owning from here on
        ShortString = BigDecimal + 1,
        LongString,
        Array,
        Dictionary,
        Proxy,
        FirstOwning = BigDecimal,
    };
    static_assert(ShortString == 7);

    struct Block {
        std::uint32_t size;
        std::uint32_t capacity;
        std::uint64_t pad; // keeps the items 16-byte aligned
    };

    // Raw layout: bytes 0-7 pointer or 64-bit payload, 8-13 length or
    // exponent and sign, 14 short-string length, 15 tag.
    template <typename T> T get(std::size_t offset) const
    {
        T v;
        std::memcpy(&v, raw_ + offset, sizeof(T));
        return v;
    }
    template <typename T> void put(std::size_t offset, T v) { std::memcpy(raw_ + offset, &v, sizeof(T)); }

    void release() noexcept;
    void copyFrom(const JsonValue &other);
    void clearTo(Tag tag) noexcept;
    void setStringBytes(const char *p, std::size_t n);
    Block *block() const { return get<Block *>(0); }
    JsonValue *arrayItems() const;
    JsonMember *dictMembers() const;
    void grow(std::size_t itemSize);

    // For the parser: takes over `count` nodes (or key/value node pairs)
    // from its scratch stack; the source nodes are left as raw bytes.
    static JsonValue adoptArray(JsonValue *nodes, std::size_t count);
    static JsonValue adoptDictionary(JsonValue *pairs, std::size_t count);
    static JsonValue adoptString(const char *p, std::size_t n)
    {
        JsonValue v;
        v.setStringBytes(p, n);
        return v;
    }
    static JsonValue adoptDecimal(const OxDecimal &d);
    // A decimal already in canonical form (see OxDecimal).
    static JsonValue adoptSmallDecimal(bool negative, std::uint64_t mantissa, int exponent)
    {
        JsonValue v;
        v.put<std::uint64_t>(0, mantissa);
        v.put<std::int16_t>(8, static_cast<std::int16_t>(exponent));
        v.put<bool>(10, negative);
        v.tag_ = Tag::SmallDecimal;
        return v;
    }

    alignas(8) unsigned char raw_[15];
    Tag tag_;
};
static_assert(sizeof(JsonValue) == 16);

// One member of a dictionary. The key is fixed once the member exists, so a
// dictionary's keys are always strings.
class JsonMember {
public:
    std::string_view key() const { return key_.stringValue(); }
    JsonValue &value() { return value_; }
    const JsonValue &value() const { return value_; }

private:
    friend class JsonValue;
    JsonValue key_;
    JsonValue value_;
};
static_assert(sizeof(JsonMember) == 2 * sizeof(JsonValue));
