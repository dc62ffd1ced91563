/*
 * Turns JSON text into JsonValue trees without recursion. scanValue runs a three-state loop that
 * keeps open arrays and objects in frames_ and their finished children on a realloc-grown scratch
 * stack, then builds each container in one step when its closer arrives. All entry points go
 * through parse, which clears the trace, resets depth_ and the cursor, and checks that only
 * whitespace follows the value. The scanners advance c_ over text that must end in a NUL, and
 * every failure adds a coded record; a nested failure adds one more per enclosing container.
 */
#include "OxJsonParser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// isspace() of the C locale, without the locale lookup.
inline bool isSpace(unsigned char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }
// The subtraction is done in int and then cast to unsigned, so every byte below '0' wraps to a
// huge value and one compare covers both bounds; e.g. ' ' gives 0x20 - 0x30, which wraps.
inline bool isDigit(unsigned char ch) { return static_cast<unsigned>(ch - '0') < 10u; }

// Returns the value of an ASCII hex digit in either case, or -1 for any other byte, the
// terminating NUL included, which is how scanHexQuad stops at the end of the text.
inline int hexValue(unsigned char ch)
{
    if (isDigit(ch))
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

// Renders a byte for error messages in lowercase hex without padding, e.g. 0x1f or 0x0; the
// longest, 0xff, fits the buffer with its NUL.
std::string hexByte(unsigned char ch)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%x", ch);
    return buf;
}

inline bool isContinuation(unsigned char ch) { return (ch & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence starting with a byte >= 0x80, or
// 0. Overlong forms, surrogates and code points above U+10FFFF are refused.
// The checks stop at the first bad byte, so the terminating NUL is never
// passed.
inline int utf8Length(const unsigned char *p)
{
    const unsigned char b = p[0];
    // C0 and C1 could only start overlong two-byte forms, so two-byte leads begin at C2.
    if (b >= 0xC2 && b <= 0xDF)
        return isContinuation(p[1]) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        // The second byte's range closes the gaps: after E0 it must be at least A0, so there is no
        // overlong three-byte form, and after ED at most 9F, so there are no surrogates.
        const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = b == 0xED ? 0x9F : 0xBF;
        return p[1] >= lo && p[1] <= hi && isContinuation(p[2]) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        // After F0 the second byte must be at least 90, and after F4 at most 8F, which keeps
        // everything at or below U+10FFFF. Leads above F4 fall through to the 0 below.
        const unsigned char lo = b == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = b == 0xF4 ? 0x8F : 0xBF;
        return p[1] >= lo && p[1] <= hi && isContinuation(p[2]) && isContinuation(p[3]) ? 4 : 0;
    }
    return 0;
}

// Encodes one code point as one to four bytes, chosen by range; e.g. U+00E9 is below 0x800, so it
// becomes 0xC0|3 and 0x80|0x29, the bytes C3 A9. scanUnicodeChar never hands it a surrogate value.
void appendUtf8(std::string &out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

} // namespace

OxJsonParser::OxJsonParser() = default;

OxJsonParser::~OxJsonParser()
{
    // Destroys the nodes still on the scratch stack before releasing its storage; that storage
    // came from realloc, so it goes back with free.
    dropScratch();
    std::free(scratch_);
}

std::optional<JsonValue> OxJsonParser::fragmentWithString(const char *text)
{
    // A null pointer is passed on with a null end so that parse reports it as code 12. Otherwise
    // the end is the terminating NUL, which every scanner relies on to stop.
    return parse(text, text ? text + std::strlen(text) : nullptr, false);
}

std::optional<JsonValue> OxJsonParser::fragmentWithString(const std::string &text)
{
    // c_str() guarantees a NUL at text.size(), the sentinel the scanners stop on.
    return parse(text.c_str(), text.c_str() + text.size(), false);
}

std::optional<JsonValue> OxJsonParser::objectWithString(const char *text)
{
    return parse(text, text ? text + std::strlen(text) : nullptr, true);
}

std::optional<JsonValue> OxJsonParser::objectWithString(const std::string &text)
{
    return parse(text.c_str(), text.c_str() + text.size(), true);
}

std::optional<JsonValue> OxJsonParser::parse(const char *begin, const char *end, bool objectOnly)
{
    // Each call starts a fresh trace, so after a failure the trace holds only this call's records.
    clearErrorTrace();
    if (!begin) {
        addErrorWithCode(12, "Input was 'nil'");
        return std::nullopt;
    }
    dropScratch(); // in case an exception left values behind
    // An earlier failed call can leave depth_ raised, so the nesting count is restarted from zero
    // here.
    depth_ = 0;
    c_ = begin;
    end_ = end;
    JsonValue value;
    bool ok = scanValue(value);
    // Only whitespace may follow the value; e.g. "[1] x" parses [1] and then fails with code 10.
    if (ok && !scanIsAtEnd()) {
        addErrorWithCode(10, "Garbage after JSON");
        ok = false;
    }
    c_ = end_ = nullptr;
    if (!ok)
        return std::nullopt;
    // The type check comes after the whole text has parsed, so "42" given to objectWithString gets
    // code 4 rather than a syntax error.
    if (objectOnly && !value.isArray() && !value.isDictionary()) {
        addErrorWithCode(4, "Valid fragment, but not JSON");
        return std::nullopt;
    }
    return value;
}

JsonValue *OxJsonParser::pushSlot()
{
    if (scratchTop_ == scratchCapacity_) {
        // Grows by doubling from 256 nodes; e.g. the 257th push moves the stack into room for 512.
        const std::size_t capacity = scratchCapacity_ ? scratchCapacity_ * 2 : 256;
        // Nodes hold no pointers into themselves: moving the bytes moves them.
        void *p = std::realloc(static_cast<void *>(scratch_), capacity * sizeof(JsonValue));
        if (!p)
            throw std::bad_alloc();
        scratch_ = static_cast<JsonValue *>(p);
        scratchCapacity_ = capacity;
    }
    // Nodes are constructed in place; dropScratch destroys only the slots below scratchTop_.
    return new (scratch_ + scratchTop_++) JsonValue();
}

void OxJsonParser::dropScratch()
{
    // Destroys every node still on the stack but keeps the storage for the next parse. It also
    // forgets every open container.
    for (std::size_t i = 0; i < scratchTop_; ++i)
        scratch_[i].~JsonValue();
    scratchTop_ = 0;
    frames_.clear();
}

// After a failure inside nested containers: each enclosing container adds
// the record its recursive counterpart would add, innermost first. The
// innermost one is skipped when the failure was its own.
void OxJsonParser::failNesting(bool innermostWraps)
{
    // Walks from the innermost open container outward, so each record wraps the one before it;
    // e.g. for [1, {"a": x}] the trace reads "Unrecognised leading character", "Object value
    // expected for key: a", "Expected value while parsing array".
    for (std::size_t k = frames_.size(); k-- > 0;) {
        if (k + 1 == frames_.size() && !innermostWraps)
            continue;
        if (!frames_[k].isDictionary) {
            addErrorWithCode(3, "Expected value while parsing array");
            continue;
        }
        // The key of frame k is the node just below where its open child starts. That is the base
        // of the next frame, or the stack top for the innermost frame, since the failed value's
        // slot has already been popped.
        const std::size_t keyIndex =
            (k + 1 < frames_.size() ? frames_[k + 1].base : scratchTop_) - 1;
        const std::string_view key = scratch_[keyIndex].stringValue();
        std::string message = "Object value expected for key: ";
        message.append(key);
        addErrorWithCode(3, std::move(message));
    }
    // The partial nodes are dropped only after the records are written, because the key strings
    // are read from them.
    dropScratch();
}

void OxJsonParser::skipWhitespaceRun()
{
    // The outer test also covers tabs and line breaks; the vector loop jumps only over plain
    // blanks and hands back at the first other byte.
    while (isSpace(static_cast<unsigned char>(*c_))) {
        ++c_;
#ifdef __SSE2__
        // Indentation comes in long runs of blanks: skip them sixteen at a time.
        const __m128i blank = _mm_set1_epi8(' ');
        // The loop runs only while sixteen bytes lie before end_, so a load never reads past the
        // terminating NUL.
        while (end_ - c_ >= 16) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c_));
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, blank)));
            if (mask != 0xFFFF) {
                // The lowest clear bit of the mask marks the first non-blank byte; e.g. mask
                // 0x00FF moves eight bytes ahead.
                c_ += __builtin_ctz(~mask);
                break;
            }
            c_ += 16;
        }
#endif
    }
}

bool OxJsonParser::scanValue(JsonValue &out)
{
    // The grammar's recursion (value → array/object → value) runs on
    // frames_ and the scratch stack instead of the call stack.
    enum class State { Value, AfterValue, ContainerHead };
    State state = State::Value;
    for (;;) {
        switch (state) {
        case State::Value: {
            skipWhitespace();
            const char ch = *c_;
            // Every value takes a slot first, a failed one included; on failure the slot is popped
            // again.
            JsonValue *slot = pushSlot();
            bool ok = false;
            switch (ch) {
            case '"':
                ++c_;
                ok = scanRestOfString(*slot);
                break;
            case '[':
            case '{':
                ++c_;
                // depth_ counts open containers. With the default limit of 512, the 513th nested
                // bracket fails with code 7.
                ++depth_;
                if (maxDepth_ != 0 && depth_ > maxDepth_) {
                    addErrorWithCode(7, "Nested too deep");
                    break;
                }
                // The slot just pushed becomes the frame's base. The container's children are
                // pushed from that index, and the built container is placed there when it closes.
                --scratchTop_; // the container is built when it closes
                frames_.push_back({scratchTop_, ch == '{'});
                state = State::ContainerHead;
                continue;
            case 't':
                ++c_;
                ok = scanRestOfTrue(*slot);
                break;
            case 'f':
                ++c_;
                ok = scanRestOfFalse(*slot);
                break;
            case 'n':
                ++c_;
                ok = scanRestOfNull(*slot);
                break;
            // The sign is left for scanNumber, which reads it itself.
            case '-':
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9':
                ok = scanNumber(*slot);
                break;
            case '+':
                addErrorWithCode(2, "Leading + disallowed in number");
                break;
            case '\0':
                addErrorWithCode(11, "Unexpected end of string");
                break;
            default:
                // Only an unknown byte is stepped over; on '+' and at the NUL, c_ stays where it
                // is.
                ++c_;
                addErrorWithCode(3, "Unrecognised leading character");
                break;
            }
            if (!ok) {
                // The failed value's slot is popped and destroyed before failNesting runs, so the
                // stack top is the enclosing object's key when there is one.
                scratch_[--scratchTop_].~JsonValue();
                // true: the failure was in a value, so even the innermost container adds its
                // record.
                failNesting(true);
                return false;
            }
            state = State::AfterValue;
            break;
        }
        case State::AfterValue: {
            if (frames_.empty()) {
                // No open container is left, so the whole value is the single node at the bottom
                // of the stack.
                out = std::move(scratch_[0]);
                dropScratch();
                return true;
            }
            const bool isDict = frames_.back().isDictionary;
            skipWhitespace();
            // The comma is taken when present but not demanded.
            if (*c_ == ',') {
                ++c_;
                skipWhitespace();
                // A comma directly before the closer is refused; e.g. [1,] and {"a":1,} give code
                // 9. The innermost container is skipped in failNesting because the record is
                // already its own.
                if (*c_ == (isDict ? '}' : ']')) {
                    addErrorWithCode(9, isDict ? "Trailing comma disallowed in object"
                                               : "Trailing comma disallowed in array");
                    failNesting(false);
                    return false;
                }
            }
            state = State::ContainerHead;
            break;
        }
        case State::ContainerHead: {
            // Copied, because the frame is popped below before the container is placed.
            const Frame frame = frames_.back();
            // This test runs before whitespace is skipped, so it catches text ending right after a
            // '[', a ',' or a value. A NUL reached after whitespace is instead reported by the
            // Value state, or for an object by the key check below.
            if (*c_ == '\0') {
                addErrorWithCode(11, frame.isDictionary ? "End of input while parsing object"
                                                        : "End of input while parsing array");
                failNesting(false);
                return false;
            }
            skipWhitespace();
            if (*c_ == (frame.isDictionary ? '}' : ']')) {
                ++c_;
                --depth_;
                // The frame's nodes run from its base to the top, and an object's alternate key
                // and value; e.g. {"a":1,"b":2} has four nodes and so two pairs.
                JsonValue *nodes = scratch_ + frame.base;
                const std::size_t n = scratchTop_ - frame.base;
                JsonValue container = frame.isDictionary ? JsonValue::adoptDictionary(nodes, n / 2)
                                                         : JsonValue::adoptArray(nodes, n);
                scratchTop_ = frame.base; // the nodes now belong to the container
                frames_.pop_back();
                *pushSlot() = std::move(container);
                state = State::AfterValue;
                break;
            }
            if (!frame.isDictionary) {
                state = State::Value;
                break;
            }
            if (*c_ != '"') {
                addErrorWithCode(3, "Object key string expected");
                failNesting(false);
                return false;
            }
            ++c_;
            // The key is a string node on the stack, the first member of its pair; the Value state
            // pushes the value next.
            JsonValue *key = pushSlot();
            if (!scanRestOfString(*key)) {
                // A failed scanRestOfString has already recorded why, so the trace gets that
                // record and then this one.
                addErrorWithCode(3, "Object key string expected");
                failNesting(false);
                return false;
            }
            skipWhitespace();
            if (*c_ != ':') {
                addErrorWithCode(3, "Expected ':' separating key and value");
                failNesting(false);
                return false;
            }
            ++c_;
            state = State::Value;
            break;
        }
        }
    }
}

bool OxJsonParser::scanRestOfTrue(JsonValue &out)
{
    // The && chain stops at the first mismatch, so a NUL ending the text is never read past; false
    // and null below work the same way.
    if (c_[0] == 'r' && c_[1] == 'u' && c_[2] == 'e') {
        c_ += 3;
        out = JsonValue::boolean(true);
        return true;
    }
    addErrorWithCode(3, "Expected 'true'");
    return false;
}

bool OxJsonParser::scanRestOfFalse(JsonValue &out)
{
    if (c_[0] == 'a' && c_[1] == 'l' && c_[2] == 's' && c_[3] == 'e') {
        c_ += 4;
        out = JsonValue::boolean(false);
        return true;
    }
    addErrorWithCode(3, "Expected 'false'");
    return false;
}

bool OxJsonParser::scanRestOfNull(JsonValue &out)
{
    if (c_[0] == 'u' && c_[1] == 'l' && c_[2] == 'l') {
        c_ += 3;
        // null is the default-constructed value.
        out = JsonValue();
        return true;
    }
    addErrorWithCode(3, "Expected 'null'");
    return false;
}

// Returns the first byte from p that ends a plain run (double quote,
// backslash, control byte or the NUL), having checked every multi-byte
// sequence on the way; null after recording an invalid one.
const char *OxJsonParser::scanPlainRun(const char *p)
{
    // Alternates a fast scan over ASCII with one check per multi-byte sequence, until a stop byte
    // below 0x80 turns up.
    for (;;) {
#ifdef __SSE2__
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i space = _mm_set1_epi8(0x20);
        // Sixteen bytes at a time while they lie before the NUL. A signed
        // compare below 0x20 also flags every byte from 0x80 up.
        while (end_ - p >= 16) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const __m128i hit = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(b, quote), _mm_cmpeq_epi8(b, backslash)),
                _mm_cmplt_epi8(b, space));
            const int mask = _mm_movemask_epi8(hit);
            if (mask) {
                p += __builtin_ctz(static_cast<unsigned>(mask));
                break;
            }
            p += 16;
        }
#endif
        unsigned char ch = static_cast<unsigned char>(*p);
        // Finishes byte by byte, both from the byte the vector loop flagged and over a tail
        // shorter than sixteen bytes.
        while (ch >= 0x20 && ch != '"' && ch != '\\' && ch < 0x80)
            ch = static_cast<unsigned char>(*++p);
        // A byte below 0x80 that ends the run: a quote, a backslash, a control byte or the
        // terminating NUL.
        if (ch < 0x80)
            return p;
        const int n = utf8Length(reinterpret_cast<const unsigned char *>(p));
        if (n == 0) {
            // c_ is left on the invalid byte.
            c_ = p;
            addErrorWithCode(3, "Invalid UTF-8 byte '" + hexByte(ch) + "' in string");
            return nullptr;
        }
        p += n;
    }
}

bool OxJsonParser::scanRestOfString(JsonValue &out)
{
    const char *runEnd = scanPlainRun(c_);
    if (!runEnd)
        return false;
    if (*runEnd == '"') {
        // The common case: no escapes, the node is built from the text itself.
        out = JsonValue::adoptString(c_, static_cast<std::size_t>(runEnd - c_));
        c_ = runEnd + 1;
        return true;
    }
    return finishEscapedString(runEnd, out);
}

bool OxJsonParser::finishEscapedString(const char *runEnd, JsonValue &out)
{
    // buffer_ is reused across strings; it starts with the plain run before the first stop byte.
    buffer_.assign(c_, runEnd);
    c_ = runEnd;
    for (;;) {
        const unsigned char ch = static_cast<unsigned char>(*c_);
        if (ch == '"') {
            ++c_;
            out = JsonValue::adoptString(buffer_.data(), buffer_.size());
            return true;
        }
        // scanPlainRun stops only on a quote, a backslash, a control byte or the NUL, so anything
        // else here is a control byte. The NUL of text that ends inside the string is reported
        // this way too, as 0x0.
        if (ch != '\\') {
            addErrorWithCode(5, "Unescaped control character '" + hexByte(ch) + "'");
            return false;
        }
        const unsigned char letter = static_cast<unsigned char>(*++c_);
        switch (letter) {
        case '"':
        case '\\':
        case '/': buffer_.push_back(static_cast<char>(letter)); break;
        case 'b': buffer_.push_back('\b'); break;
        case 'f': buffer_.push_back('\f'); break;
        case 'n': buffer_.push_back('\n'); break;
        case 'r': buffer_.push_back('\r'); break;
        case 't': buffer_.push_back('\t'); break;
        case 'u': {
            ++c_;
            // scanUnicodeChar reads four hex digits, or eight for a surrogate pair, and leaves c_
            // after the last one.
            std::uint32_t cp = 0;
            if (!scanUnicodeChar(cp)) {
                addErrorWithCode(6, "Broken unicode character");
                return false;
            }
            appendUtf8(buffer_, cp);
            --c_; // meet the common step past the escape below
            break;
        }
        default:
            addErrorWithCode(8, "Illegal escape sequence '" + hexByte(letter) + "'");
            return false;
        }
        ++c_;
        // Text ending right after an escape, e.g. a string that stops after \n, gets code 11.
        if (*c_ == '\0') {
            addErrorWithCode(11, "Unexpected EOF while parsing string");
            return false;
        }
        // The next plain run is copied into buffer_ unchanged, up to the next stop byte.
        const char *p = scanPlainRun(c_);
        if (!p)
            return false;
        buffer_.append(c_, p);
        c_ = p;
    }
}

bool OxJsonParser::scanHexQuad(std::uint16_t &out)
{
    unsigned value = 0;
    // A NUL or any other non-hex byte stops the loop, so it never reads past the end of the text.
    // Four digits fit in sixteen bits; e.g. 00e9 gives 0xE9.
    for (int i = 0; i < 4; ++i) {
        const int digit = hexValue(static_cast<unsigned char>(*c_++));
        if (digit < 0) {
            addErrorWithCode(6, "Missing hex digit in quad");
            return false;
        }
        value = value * 16 + static_cast<unsigned>(digit);
    }
    out = static_cast<std::uint16_t>(value);
    return true;
}

bool OxJsonParser::scanUnicodeChar(std::uint32_t &out)
{
    std::uint16_t high = 0;
    if (!scanHexQuad(high)) {
        addErrorWithCode(6, "Missing hex quad");
        return false;
    }
    // Outside D800 to DFFF, the quad is a whole code point on its own.
    if (high < 0xD800 || high >= 0xE000) {
        out = high;
        return true;
    }
    // A value from DC00 to DFFF is a low surrogate, which cannot come first.
    if (high >= 0xDC00) {
        addErrorWithCode(6, "Invalid high character in surrogate pair");
        return false;
    }
    if (c_[0] != '\\' || c_[1] != 'u') {
        addErrorWithCode(6, "Missing low character in surrogate pair");
        return false;
    }
    c_ += 2;
    std::uint16_t low = 0;
    if (!scanHexQuad(low)) {
        addErrorWithCode(6, "Missing low character in surrogate pair");
        return false;
    }
    if (low < 0xDC00 || low > 0xDFFF) {
        addErrorWithCode(6, "Invalid low surrogate char");
        return false;
    }
    // Combines the pair; e.g. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    out = 0x10000 + ((std::uint32_t(high) - 0xD800) << 10) + (std::uint32_t(low) - 0xDC00);
    return true;
}

bool OxJsonParser::scanNumber(JsonValue &out)
{
    const bool negative = *c_ == '-';
    if (negative)
        ++c_;
    const char *intStart = c_;
    // Digits accumulate into 64 bits as they are checked; the exact decimal
    // is built from them directly unless there are more than 19.
    std::uint64_t v = 0;
    // A leading zero must stand alone: "0", "0.5" and "0e3" pass, while "01" fails.
    if (*c_ == '0') {
        ++c_;
        if (isDigit(static_cast<unsigned char>(*c_))) {
            addErrorWithCode(2, "Leading 0 disallowed in number");
            return false;
        }
    } else if (!isDigit(static_cast<unsigned char>(*c_))) {
        // A minus with no digits after it, e.g. "-x" or a lone "-", fails here.
        addErrorWithCode(2, "No digits after initial minus");
        return false;
    } else {
        do
            v = v * 10 + static_cast<unsigned>(*c_++ - '0');
        while (isDigit(static_cast<unsigned char>(*c_)));
    }
    const char *intEnd = c_;
    const char *fracStart = c_;
    const char *fracEnd = c_;
    if (*c_ == '.') {
        fracStart = ++c_;
        if (!isDigit(static_cast<unsigned char>(*c_))) {
            addErrorWithCode(2, "No digits after decimal point");
            return false;
        }
        // Fraction digits continue the same integer, so "12.50" gives v = 1250 with two fraction
        // digits.
        do
            v = v * 10 + static_cast<unsigned>(*c_++ - '0');
        while (isDigit(static_cast<unsigned char>(*c_)));
        fracEnd = c_;
    }
    std::int64_t exponent = 0;
    if (*c_ == 'e' || *c_ == 'E') {
        ++c_;
        bool negativeExponent = false;
        if (*c_ == '+' || *c_ == '-')
            negativeExponent = *c_++ == '-';
        if (!isDigit(static_cast<unsigned char>(*c_))) {
            addErrorWithCode(2, "No digits after exponent");
            return false;
        }
        do {
            // Saturates: anything this large is out of range anyway.
            if (exponent < 1000000)
                exponent = exponent * 10 + (*c_ - '0');
            ++c_;
        } while (isDigit(static_cast<unsigned char>(*c_)));
        if (negativeExponent)
            exponent = -exponent;
    }
    // Up to 19 digits always fit in 64 bits, since 10^19 - 1 is below 2^64. With more digits, v
    // may have wrapped, and it is not used.
    const std::ptrdiff_t digits = (intEnd - intStart) + (fracEnd - fracStart);
    if (digits <= 19) {
        // Every zero, "-0" and "0.000e9" included, becomes the one canonical zero: positive, with
        // exponent 0.
        if (v == 0) {
            out = JsonValue::adoptSmallDecimal(false, 0, 0);
            return true;
        }
        // Each fraction digit lowers the exponent by one; e.g. "12.50" gives v = 1250 and e = -2,
        // and the loop below strips the zero to 125 and -1.
        std::int64_t e = exponent - (fracEnd - fracStart);
        // Trailing zeros move into the exponent only up to kMaxExponent; e.g. "100e126" stops at
        // 10 × 10^127.
        while (v % 10 == 0 && e < OxDecimal::kMaxExponent) {
            v /= 10;
            ++e;
        }
        // Values whose exponent is still out of range, e.g. "1e200", and texts with more than 19
        // digits are left to fromParts.
        if (e >= OxDecimal::kMinExponent && e <= OxDecimal::kMaxExponent) {
            out = JsonValue::adoptSmallDecimal(negative, v, static_cast<int>(e));
            return true;
        }
    }
    const auto decimal = OxDecimal::fromParts(
        negative, std::string_view(intStart, static_cast<std::size_t>(intEnd - intStart)),
        std::string_view(fracStart, static_cast<std::size_t>(fracEnd - fracStart)), exponent);
    if (!decimal) {
        addErrorWithCode(2, "Failed creating decimal instance");
        return false;
    }
    out = JsonValue::adoptDecimal(*decimal);
    return true;
}

bool OxJsonParser::scanIsAtEnd()
{
    // Skips the whitespace after the value; the result is true only when the NUL that ends the
    // text comes next.
    skipWhitespace();
    return *c_ == '\0';
}
