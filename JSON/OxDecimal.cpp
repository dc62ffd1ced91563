#include "OxDecimal.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <limits>

namespace {

using Mantissa = OxDecimal::Mantissa;

constexpr std::uint64_t kPow10u64[20] = {
    1ull,
    10ull,
    100ull,
    1000ull,
    10000ull,
    100000ull,
    1000000ull,
    10000000ull,
    100000000ull,
    1000000000ull,
    10000000000ull,
    100000000000ull,
    1000000000000ull,
    10000000000000ull,
    100000000000000ull,
    1000000000000000ull,
    10000000000000000ull,
    100000000000000000ull,
    1000000000000000000ull,
    10000000000000000000ull,
};

// Computed in the wider Mantissa type, so powers past 10^19, which overflow 64 bits, are still
// available, for example for the limit below.
constexpr Mantissa pow10(int n)
{
    Mantissa r = 1;
    for (int i = 0; i < n; ++i)
        r *= 10;
    return r;
}

constexpr Mantissa kMantissaLimit = pow10(OxDecimal::kMaxDigits);

// Eight ASCII digits in one 64-bit word, combined pairwise, instead of eight
// multiply-adds in a chain.
inline std::uint64_t parseEightDigits(const char *p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    // After a possible byte swap, the first character sits in the lowest byte. The mask keeps the
    // low nibble of each ASCII digit, which is its value. Each following step merges neighbouring
    // lanes until one 8-digit value remains.
    v = (v & 0x0F0F0F0F0F0F0F0Full) * 2561 >> 8;
    v = (v & 0x00FF00FF00FF00FFull) * 6553601 >> 16;
    return (v & 0x0000FFFF0000FFFFull) * 42949672960001ull >> 32;
}

// At most 19 digits: the result fits 64 bits.
inline std::uint64_t parseShort(const char *p, std::size_t n)
{
    // The caller passes only digit characters. Eight-digit chunks go through the word-at-a-time
    // path, and the remainder goes one digit at a time.
    std::uint64_t v = 0;
    while (n >= 8) {
        v = v * 100000000ull + parseEightDigits(p);
        p += 8;
        n -= 8;
    }
    while (n--)
        v = v * 10 + static_cast<unsigned>(*p++ - '0');
    return v;
}

// Appends digits in chunks of at most 19, so each chunk fits 64 bits. For example, 25 digits are
// taken as 19 then 6: m = m·10^19 + first, then m = m·10^6 + second. Callers cap the total at
// kMaxDigits.
inline void accumulate(Mantissa &m, const char *p, std::size_t n)
{
    while (n) {
        const std::size_t k = n < 19 ? n : 19;
        m = m * kPow10u64[k] + parseShort(p, k);
        p += k;
        n -= k;
    }
}

// Values above 64 bits have no std::to_chars overload, so they are written digit by digit from the
// end of the buffer.
void appendMantissa(std::string &out, Mantissa m)
{
    if (m <= std::numeric_limits<std::uint64_t>::max()) {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint64_t>(m));
        out.append(buf, r.ptr);
        return;
    }
    char buf[40];
    char *end = buf + sizeof buf;
    char *p = end;
    while (m) {
        *--p = static_cast<char>('0' + static_cast<int>(m % 10));
        m /= 10;
    }
    out.append(p, end);
}

} // namespace

OxDecimal::OxDecimal(std::int64_t value)
{
    const bool neg = value < 0;
    // Negating in unsigned arithmetic handles INT64_MIN: 0 − 2^63 wraps to 2^63, the correct
    // magnitude.
    const std::uint64_t magnitude = neg ? 0 - static_cast<std::uint64_t>(value)
                                        : static_cast<std::uint64_t>(value);
    *this = *make(neg, magnitude, 0);
}

// A zero mantissa returns the default decimal whatever the sign or exponent, so negative zero is
// not kept.
std::optional<OxDecimal> OxDecimal::make(bool negative, Mantissa mantissa, int exponent)
{
    OxDecimal d;
    if (mantissa == 0)
        return d;
    if (mantissa >= kMantissaLimit)
        return std::nullopt;
    // Canonical form: trailing zeros go into the exponent while it allows.
    while (exponent < kMaxExponent && mantissa % 10 == 0) {
        mantissa /= 10;
        ++exponent;
    }
    // When the exponent is above the maximum, digits are moved back into the mantissa as long as
    // it stays below the limit. Only if that is not enough does the value fail as out of range.
    while (exponent > kMaxExponent && mantissa * 10 < kMantissaLimit) {
        mantissa *= 10;
        --exponent;
    }
    if (exponent > kMaxExponent || exponent < kMinExponent)
        return std::nullopt;
    d.mantissa_ = mantissa;
    d.exponent_ = static_cast<std::int16_t>(exponent);
    d.negative_ = negative;
    return d;
}

std::optional<OxDecimal> OxDecimal::fromParts(bool negative, std::string_view intDigits,
                                              std::string_view fracDigits, std::int64_t exponent)
{
    // Significant digits run from the first to the last non-zero digit,
    // possibly across the point.
    const char *ib = intDigits.data(), *ie = ib + intDigits.size();
    const char *fb = fracDigits.data(), *fe = fb + fracDigits.size();
    while (ib != ie && *ib == '0')
        ++ib;
    if (ib == ie)
        while (fb != fe && *fb == '0')
            ++fb;
    std::int64_t trailing = 0; // zeros dropped after the last significant digit
    while (fe != fb && fe[-1] == '0') {
        --fe;
        ++trailing;
    }
    // Zeros at the end of the integer part can be dropped only when no kept fraction digit follows
    // them.
    if (fe == fb) {
        while (ie != ib && ie[-1] == '0') {
            --ie;
            ++trailing;
        }
    }
    const std::size_t n = static_cast<std::size_t>(ie - ib) + static_cast<std::size_t>(fe - fb);
    if (n == 0)
        return OxDecimal();
    if (n > static_cast<std::size_t>(kMaxDigits))
        return std::nullopt;

    Mantissa m;
    // The fast path applies only when every kept digit is in the integer part, so the run is
    // contiguous.
    if (n <= 19 && fe == fb) {
        m = parseShort(ib, n);
    } else {
        m = 0;
        accumulate(m, ib, static_cast<std::size_t>(ie - ib));
        accumulate(m, fb, static_cast<std::size_t>(fe - fb));
    }
    // Digits after the point that were kept lower the exponent; dropped
    // trailing zeros of the fraction were already not counted.
    std::int64_t e = exponent + trailing;
    e -= static_cast<std::int64_t>(fracDigits.size());
    // This wide bound only stops a huge exponent from overflowing int when narrowed. make applies
    // the real exponent range.
    if (e > 100000 || e < -100000)
        return std::nullopt;
    return make(negative, m, static_cast<int>(e));
}

// Accepts an optional '-', at least one integer digit, an optional '.' followed by at least one
// digit, and an optional exponent with a sign. Any trailing character rejects the whole string.
std::optional<OxDecimal> OxDecimal::fromString(std::string_view s)
{
    std::size_t i = 0;
    const std::size_t n = s.size();
    auto isDigit = [&](std::size_t k) { return k < n && s[k] >= '0' && s[k] <= '9'; };
    bool negative = false;
    if (i < n && s[i] == '-') {
        negative = true;
        ++i;
    }
    const std::size_t intStart = i;
    while (isDigit(i))
        ++i;
    if (i == intStart)
        return std::nullopt;
    std::string_view intDigits = s.substr(intStart, i - intStart);
    std::string_view fracDigits;
    if (i < n && s[i] == '.') {
        const std::size_t fracStart = ++i;
        while (isDigit(i))
            ++i;
        if (i == fracStart)
            return std::nullopt;
        fracDigits = s.substr(fracStart, i - fracStart);
    }
    std::int64_t exponent = 0;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool negExp = false;
        if (i < n && (s[i] == '+' || s[i] == '-'))
            negExp = s[i++] == '-';
        if (!isDigit(i))
            return std::nullopt;
        while (isDigit(i)) {
            // Saturate: any exponent this large is out of range anyway.
            if (exponent < 1000000)
                exponent = exponent * 10 + (s[i] - '0');
            ++i;
        }
        if (negExp)
            exponent = -exponent;
    }
    if (i != n)
        return std::nullopt;
    return fromParts(negative, intDigits, fracDigits, exponent);
}

// Never uses exponent notation. For example, 1205 with exponent −1 gives "120.5", 12 with exponent
// −4 gives "0.0012", and 12 with exponent 2 gives "1200".
void OxDecimal::appendTo(std::string &out) const
{
    if (mantissa_ == 0) {
        out.push_back('0');
        return;
    }
    if (negative_)
        out.push_back('-');
    if (exponent_ >= 0) {
        appendMantissa(out, mantissa_);
        out.append(static_cast<std::size_t>(exponent_), '0');
        return;
    }
    const std::size_t start = out.size();
    appendMantissa(out, mantissa_);
    const std::size_t digits = out.size() - start;
    const std::size_t fraction = static_cast<std::size_t>(-exponent_);
    if (fraction < digits) {
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(out.size() - fraction), '.');
    } else {
        std::string prefix = "0.";
        prefix.append(fraction - digits, '0');
        out.insert(start, prefix);
    }
}

std::string OxDecimal::stringValue() const
{
    std::string s;
    appendTo(s);
    return s;
}

// Truncates toward zero. For example, 15 with exponent −1 gives 1. A negative exponent larger than
// the digit cap divides everything away, to 0. Scaling up stops once past 2^64, since the result
// saturates anyway.
std::int64_t OxDecimal::toInt64() const
{
    Mantissa m = mantissa_;
    if (exponent_ < 0) {
        m = -exponent_ > kMaxDigits ? 0 : m / pow10(-exponent_);
    } else {
        for (int i = 0; i < exponent_ && m != 0; ++i) {
            if (m > (Mantissa(1) << 64))
                break; // far beyond int64 already
            m *= 10;
        }
    }
    // The negative limit is one larger because −2^63 is representable, while +2^63 is not.
    const Mantissa limit = negative_ ? Mantissa(1) << 63 : (Mantissa(1) << 63) - 1;
    if (m > limit)
        m = limit;
    if (negative_)
        return m == (Mantissa(1) << 63) ? std::numeric_limits<std::int64_t>::min()
                                        : -static_cast<std::int64_t>(m);
    return static_cast<std::int64_t>(m);
}

// Builds text like "1205e-1" and lets std::from_chars round it to the nearest double. The sign is
// applied afterwards, so zero comes out as +0.
double OxDecimal::toDouble() const
{
    std::string s;
    appendMantissa(s, mantissa_);
    s.push_back('e');
    s.append(std::to_string(exponent_));
    double d = 0;
    std::from_chars(s.data(), s.data() + s.size(), d);
    return negative_ ? -d : d;
}
