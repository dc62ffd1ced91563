/*
 * Writes a JsonValue tree into a std::string without recursion. appendValue keeps a stack of Frame
 * records: it writes each scalar as it reaches it and each container's opening bracket when it
 * enters it, then takes the next member from the top frame and closes frames whose elements are
 * used up. Text goes through Output, which writes into the result string's spare room and trims
 * the string when it is destroyed. Values returned by proxies live in substitutes_, and the member
 * order of sorted dictionaries lives in order_, a stack that the open frames share.
 */
#include "OxJsonWriter.h"

#include "OxJsonProxy.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Index of the first byte that needs an escape, or s.size().
std::size_t firstEscape(std::string_view s)
{
    std::size_t i = 0;
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    // XOR with the bias moves every byte into the signed range, so 0x20 becomes 0xA0 (-96). A byte
    // 0x1F becomes -97 and is flagged; a byte 0x20 gives -96 and is not.
    const __m128i limit = _mm_set1_epi8(static_cast<char>(0x80 + 0x20));
    for (; i + 16 <= s.size(); i += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.data() + i));
        // Unsigned b < 0x20, by shifting both sides into the signed range.
        const __m128i control = _mm_cmplt_epi8(_mm_xor_si128(b, bias), limit);
        const __m128i hit = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(b, quote), _mm_cmpeq_epi8(b, backslash)), control);
        // The lowest set bit of the mask marks the first flagged byte of the block, so a mask of
        // 0b100 returns i + 2.
        if (const int mask = _mm_movemask_epi8(hit))
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < s.size(); ++i) {
        const unsigned char ch = static_cast<unsigned char>(s[i]);
        if (ch < 0x20 || ch == '"' || ch == '\\')
            return i;
    }
    return i;
}

} // namespace

// The text being written. Bytes go straight into the string's buffer, which
// grows by doubling; its size is set once at the end, so each small append
// costs a compare and a copy.
class OxJsonWriter::Output {
public:
    explicit Output(std::string &s, std::size_t capacity) : s_(s) { s_.resize(capacity < 64 ? 64 : capacity); }
    ~Output() { s_.resize(n_); }

    // Returns where k free bytes start without counting them; the caller writes, then calls
    // advance. Any later call may move the buffer, so the pointer holds only until then. Growth
    // doubles the size, or jumps to n_ + k when that is larger: with 64 bytes, 60 of them used and
    // k = 100, the size becomes 160.
    char *room(std::size_t k)
    {
        if (s_.size() - n_ < k)
            s_.resize(std::max(s_.size() * 2, n_ + k));
        return s_.data() + n_;
    }
    void advance(std::size_t k) { n_ += k; }
    void put(char c)
    {
        *room(1) = c;
        ++n_;
    }
    void put(std::string_view text)
    {
        copy(room(text.size()), text);
        n_ += text.size();
    }
    // Most pieces are a few bytes (keys, numbers, punctuation): copying
    // those inline beats a call into the C library.
    static void copy(char *to, std::string_view text)
    {
        if (text.size() <= 16) {
            for (char c : text)
                *to++ = c;
        } else {
            std::memcpy(to, text.data(), text.size());
        }
    }
    void putIndent(std::uint64_t depth)
    {
        const std::size_t k = 1 + 2 * static_cast<std::size_t>(depth);
        char *p = room(k);
        p[0] = '\n';
        std::memset(p + 1, ' ', k - 1);
        n_ += k;
    }

private:
    std::string &s_;
    std::size_t n_ = 0;
};

void OxJsonWriter::appendNumber(const JsonValue &v, Output &out)
{
    // Written straight into the output: a number takes at most this much.
    constexpr std::size_t kRoom = 192;
    char *const buf = out.room(kRoom);
    char *p = buf;
    switch (v.tag_) {
    case JsonValue::Tag::Integer: p = std::to_chars(buf, buf + kRoom, v.get<std::int64_t>(0)).ptr; break;
    case JsonValue::Tag::Real: p = std::to_chars(buf, buf + kRoom, v.get<double>(0)).ptr; break;
    case JsonValue::Tag::SmallDecimal: {
        // Plain notation straight from the stored fields: most numbers take
        // this path, so no decimal object is built for them.
        const int exponent = v.get<std::int16_t>(8);
        // The digits at offset 0, the exponent at offset 8 and the sign flag at offset 10 give the
        // value as digits times ten to the exponent.
        if (v.get<bool>(10))
            *p++ = '-';
        if (exponent == 0) { // integers, the common case: digits go straight out
            p = std::to_chars(p, buf + kRoom, v.get<std::uint64_t>(0)).ptr;
            break;
        }
        char digitBuffer[24];
        const char *end = std::to_chars(digitBuffer, digitBuffer + sizeof digitBuffer, v.get<std::uint64_t>(0)).ptr;
        const char *digits = digitBuffer;
        const int n = static_cast<int>(end - digits);
        // Take the digits 12345. Exponent 3 gives 12345000. Exponent -2 puts the point two digits
        // from the end: 123.45. Exponent -7 needs two zeros after "0.": 0.0012345.
        if (exponent >= 0) {
            p = std::copy(digits, digits + n, p);
            p = std::fill_n(p, exponent, '0');
        } else if (-exponent < n) {
            p = std::copy(digits, end + exponent, p);
            *p++ = '.';
            p = std::copy(end + exponent, end, p);
        } else {
            *p++ = '0';
            *p++ = '.';
            p = std::fill_n(p, -exponent - n, '0');
            p = std::copy(digits, end, p);
        }
        break;
    }
    default: {
        std::string text;
        v.decimalValue().appendTo(text);
        out.put(text);
        return;
    }
    }
    out.advance(static_cast<std::size_t>(p - buf));
}

std::string OxJsonWriter::indent() const
{
    std::string s(2 * depth_ + 1, ' ');
    s[0] = '\n';
    return s;
}

std::optional<std::string> OxJsonWriter::stringWithFragment(const JsonValue &value)
{
    clearErrorTrace();
    depth_ = 0;
    std::string text;
    {
        // The inner block ends Output's life before text is measured, so the spare room is already
        // cut off. On failure the same destructor runs, and sizeHint_ keeps its old value.
        Output out(text, sizeHint_);
        if (!appendValue(value, out))
            return std::nullopt;
    }
    // Sized for the next text like this one, within reason for small ones.
    sizeHint_ = std::min<std::size_t>(text.size() + text.size() / 8, 256 * 1024);
    // An 800-byte result sets the next hint to 900. Every result from 233,017 bytes up gets the
    // cap of 262,144.
    return text;
}

std::optional<std::string> OxJsonWriter::stringWithObject(const JsonValue &value)
{
    if (!value.isDictionary() && !value.isArray()) {
        clearErrorTrace();
        addErrorWithCode(4, "Not valid type for JSON");
        return std::nullopt;
    }
    return stringWithFragment(value);
}

const JsonMember &OxJsonWriter::memberAt(const Frame &frame, std::size_t index) const
{
    // With sorting, index counts in sorted order: order_ holds member positions from orderBase on,
    // so index 0 is the member with the smallest key.
    return sortKeys_ ? frame.members[order_[frame.orderBase + index]] : frame.members[index];
}

// Each dictionary being written adds the record its recursive counterpart
// would add for the member that failed; arrays add none.
bool OxJsonWriter::failNesting()
{
    // Walks from the innermost frame outward. Each dictionary's next has already moved past the
    // member being written, hence next - 1. Every frame on the stack has next of at least 1 here,
    // because an empty container is closed before any value inside it is handled.
    for (std::size_t k = frames_.size(); k-- > 0;) {
        const Frame &f = frames_[k];
        if (!f.isDict)
            continue;
        std::string message = "Unsupported value for key ";
        message.append(memberAt(f, f.next - 1).key());
        message.append(" in object");
        addErrorWithCode(1, std::move(message));
    }
    frames_.clear();
    order_.clear();
    substitutes_.clear();
    return false;
}

bool OxJsonWriter::appendValue(const JsonValue &root, Output &out)
{
    frames_.clear();
    order_.clear();
    substitutes_.clear();
    const std::string_view separator = humanReadable_ ? " : " : ":";
    const JsonValue *v = &root;
    for (;;) {
        // A proxy may return another proxy, so this repeats until a plain value arrives.
        // unique_ptr keeps each substitute in place as the vector grows, so v and the member and
        // item pointers of frames opened inside it stay valid.
        while (v->isProxy()) {
            const OxJsonProxy &object = **v->proxyObject();
            std::optional<JsonValue> substitute = object.proxyForJson();
            if (!substitute) {
                addErrorWithCode(1, "JSON serialisation not supported for " + object.typeName());
                return failNesting();
            }
            substitutes_.push_back(std::make_unique<JsonValue>(std::move(*substitute)));
            v = substitutes_.back().get();
        }
        // Inline tag tests, most frequent first: this runs once per value.
        if (v->isString()) {
            appendString(v->stringValue(), out);
        } else if (v->isNumber()) {
            if (v->isReal() && !std::isfinite(v->toDouble())) {
                addErrorWithCode(1, "JSON serialisation not supported for non-finite number");
                return failNesting();
            }
            appendNumber(*v, out);
        } else if (v->isDictionary() || v->isArray()) {
            // depth_ counts the open containers, including the one being opened. With maxDepth 2,
            // the third nested bracket makes depth 3 and fails with code 7.
            ++depth_;
            if (maxDepth_ != 0 && depth_ > maxDepth_) {
                addErrorWithCode(7, "Nested too deep");
                return failNesting();
            }
            const bool isDict = v->isDictionary();
            out.put(isDict ? '{' : '[');
            Frame frame{v, 0, order_.size(), v->size(), isDict,
                        isDict ? v->members().data() : nullptr, isDict ? nullptr : v->items().data()};
            // Appends this dictionary's indices to order_ and sorts only that range, so outer
            // dictionaries' orders below orderBase stay intact. std::sort is not stable, so
            // members with equal keys may come out in any order.
            if (isDict && sortKeys_) {
                const auto members = v->members();
                for (std::uint32_t i = 0; i < members.size(); ++i)
                    order_.push_back(i);
                std::sort(order_.begin() + static_cast<std::ptrdiff_t>(frame.orderBase), order_.end(),
                          [&members](std::uint32_t a, std::uint32_t b) {
                              return members[a].key() < members[b].key();
                          });
            }
            frames_.push_back(frame);
        } else if (v->isNull()) {
            out.put("null");
        } else if (v->isBoolean()) {
            out.put(v->boolValue() ? "true" : "false");
        }

        // Move on to the next element, closing finished containers.
        for (;;) {
            if (frames_.empty())
                return true;
            Frame &f = frames_.back();
            const bool isDict = f.isDict;
            const std::size_t n = f.size;
            if (f.next < n) {
                if (f.next > 0)
                    out.put(',');
                if (humanReadable_)
                    out.putIndent(depth_);
                if (isDict) {
                    const JsonMember &m = memberAt(f, f.next);
                    appendString(m.key(), out);
                    out.put(separator);
                    v = &m.value();
                } else {
                    v = &f.items[f.next];
                }
                ++f.next;
                break;
            }
            // Depth drops before the closing indent, so the bracket lines up with its opening
            // line. An empty container gets no line break and stays {} or [].
            --depth_;
            if (humanReadable_ && n > 0)
                out.putIndent(depth_);
            out.put(isDict ? '}' : ']');
            // Inner dictionaries have already dropped their indices, so this restores order_ to
            // what it held before the frame opened.
            order_.resize(f.orderBase);
            frames_.pop_back();
        }
    }
}

void OxJsonWriter::appendString(std::string_view s, Output &out)
{
    std::size_t i = firstEscape(s);
    if (i == s.size()) {
        char *p = out.room(s.size() + 2);
        p[0] = '"';
        Output::copy(p + 1, s);
        p[s.size() + 1] = '"';
        out.advance(s.size() + 2);
        return;
    }
    // Runs of plain bytes between escapes are copied whole.
    out.put('"');
    std::size_t start = 0;
    while (i < s.size()) {
        out.put(s.substr(start, i - start));
        const unsigned char ch = static_cast<unsigned char>(s[i]);
        switch (ch) {
        case '"': out.put("\\\""); break;
        case '\\': out.put("\\\\"); break;
        case '\b': out.put("\\b"); break;
        case '\t': out.put("\\t"); break;
        case '\n': out.put("\\n"); break;
        case '\f': out.put("\\f"); break;
        case '\r': out.put("\\r"); break;
        default: {
            static const char hex[] = "0123456789abcdef";
            const char escape[] = {'\\', 'u', '0', '0', hex[ch >> 4], hex[ch & 15]};
            out.put(std::string_view(escape, sizeof escape));
        }
        }
        start = i + 1;
        // firstEscape counts from start, so start is added back. When no escape remains, it
        // returns the remainder's length and i reaches s.size().
        i = start + firstEscape(s.substr(start));
    }
    out.put(s.substr(start));
    out.put('"');
}
