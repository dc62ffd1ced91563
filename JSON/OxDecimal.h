#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// An exact decimal number: mantissa × 10^exponent, with a mantissa of at most
// 38 decimal digits and an exponent from -128 to 127. Graph API ids are
// 64-bit integers and money amounts are decimal fractions; neither may be
// rounded through a double on the way in and out.
//
// Values are kept in one canonical form (trailing zeros of the mantissa moved
// into the exponent where the range allows, no negative zero), so two equal
// numbers have equal fields and equality is a plain comparison.
class OxDecimal {
public:
    using Mantissa = unsigned __int128;

    static constexpr int kMaxDigits = 38;
    static constexpr int kMinExponent = -128;
    static constexpr int kMaxExponent = 127;

    OxDecimal() = default;
    OxDecimal(std::int64_t value);

    // Parses JSON number text (sign, digits, fraction, exponent). Returns none
    // for malformed text and for values outside the range above; no rounding.
    static std::optional<OxDecimal> fromString(std::string_view text);
    // From parts already split by a scanner: the digits before and after the
    // point (both ASCII digits only) and the explicit exponent.
    static std::optional<OxDecimal> fromParts(bool negative, std::string_view integerDigits,
                                              std::string_view fractionDigits,
                                              std::int64_t exponent);
    // Exact value; none when mantissa or exponent are out of range.
    static std::optional<OxDecimal> make(bool negative, Mantissa mantissa, int exponent);

    bool isNegative() const { return negative_; }
    Mantissa mantissa() const { return mantissa_; }
    int exponent() const { return exponent_; }
    bool isZero() const { return mantissa_ == 0; }
    bool isInteger() const { return exponent_ >= 0 || mantissa_ == 0; }

    // Plain decimal notation, no exponent: "0.1", "-12", "100".
    std::string stringValue() const;
    void appendTo(std::string &out) const;

    // Truncates toward zero and saturates at the int64 limits.
    std::int64_t toInt64() const;
    // The nearest double (correctly rounded).
    double toDouble() const;

    friend bool operator==(const OxDecimal &, const OxDecimal &) = default;

private:
    friend class JsonValue; // rebuilds values it stored field by field

    Mantissa mantissa_ = 0;
    std::int16_t exponent_ = 0;
    bool negative_ = false;
};
