#pragma once

#include "JsonValue.h"
#include "OxJsonBase.h"

#include <optional>
#include <string>
#include <vector>

// Decodes JSON text (UTF-8 bytes ending at the first NUL) into a JsonValue
// tree in one pass. Nesting is tracked on explicit stacks, not by recursion,
// so that maxDepth 0 means "no limit up to memory" without risk to the stack.
// Serves one call at a time.
class OxJsonParser : public OxJsonBase {
public:
    OxJsonParser();
    ~OxJsonParser() override;

    // Any JSON value, a scalar included; none on failure (see errorTrace).
    // A null pointer is reported as code 12.
    std::optional<JsonValue> fragmentWithString(const char *text);
    std::optional<JsonValue> fragmentWithString(const std::string &text);
    // A dictionary or an array; none on failure.
    std::optional<JsonValue> objectWithString(const char *text);
    std::optional<JsonValue> objectWithString(const std::string &text);

private:
    struct Frame {
        std::size_t base; // first scratch node of this container
        bool isDictionary;
    };

    std::optional<JsonValue> parse(const char *begin, const char *end, bool objectOnly);
    bool scanValue(JsonValue &out);
    bool scanRestOfTrue(JsonValue &out);
    bool scanRestOfFalse(JsonValue &out);
    bool scanRestOfNull(JsonValue &out);
    bool scanRestOfString(JsonValue &out);
    bool scanUnicodeChar(std::uint32_t &out);
    bool scanHexQuad(std::uint16_t &out);
    bool scanNumber(JsonValue &out);
    bool scanIsAtEnd();

    void skipWhitespace()
    {
        // Most tokens follow no whitespace at all; every byte above the
        // blank ends the skip.
        if (static_cast<unsigned char>(*c_) <= ' ')
            skipWhitespaceRun();
    }
    void skipWhitespaceRun();
    const char *scanPlainRun(const char *p);
    bool finishEscapedString(const char *runEnd, JsonValue &out);
    bool scanNumberSlow(const char *start, bool negative, JsonValue &out);
    void failNesting(bool innermostWraps);

    JsonValue *pushSlot();
    void dropScratch();

    const char *c_ = nullptr;   // read position
    const char *end_ = nullptr; // the terminating NUL

    // Values of the open containers, in text order; a dictionary's members
    // are key and value node pairs. Raw storage, reused across calls.
    JsonValue *scratch_ = nullptr;
    std::size_t scratchTop_ = 0;
    std::size_t scratchCapacity_ = 0;
    std::vector<Frame> frames_;
    std::string buffer_; // strings with escapes are rebuilt here
};
