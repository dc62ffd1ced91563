/*
 * Checks the decimal type's text reading and canonical writing, its accepted range of digits and
 * exponents, equality between different spellings of one value, and conversion to 64-bit integers
 * and doubles. The parameterized suite reads each input, compares the written form, and reads that
 * form back to confirm it gives the same value; the other tests loop over tables of inputs.
 */
#include "JSON/OxDecimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct TextCase {
    const char *input;
    const char *text; // nullptr: refused
};

class DecimalText : public ::testing::TestWithParam<TextCase> {};

TEST_P(DecimalText, ReadsAndWritesExactly)
{
    const auto &c = GetParam();
    const auto d = OxDecimal::fromString(c.input);
    if (!c.text) {
        EXPECT_FALSE(d.has_value()) << c.input;
        return;
    }
    ASSERT_TRUE(d.has_value()) << c.input;
    EXPECT_EQ(d->stringValue(), c.text);
    // The written text reads back as the same value.
    EXPECT_EQ(OxDecimal::fromString(d->stringValue()), d);
}

// Canonical writing drops the sign of zero and trailing fraction zeros and expands exponents, so
// 123.456e1 becomes 1234.56; 38 significant digits are kept, 39 refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecimalText,
    ::testing::Values(
        TextCase{"0", "0"}, TextCase{"-0", "0"}, TextCase{"0.1", "0.1"}, TextCase{"1.50", "1.5"},
        TextCase{"-12.0500", "-12.05"}, TextCase{"1E+2", "100"}, TextCase{"1e-3", "0.001"},
        TextCase{"0.000", "0"}, TextCase{"123.456e1", "1234.56"},
        TextCase{"12345678901234567890123456789012345678", "12345678901234567890123456789012345678"},
        TextCase{"-99999999999999999999999999999999999999", "-99999999999999999999999999999999999999"},
        TextCase{"1.2345678901234567890123456789012345678", "1.2345678901234567890123456789012345678"},
        // Trailing zeros are not significant digits.
        TextCase{"1234567890123456789012345678901234567800000", "1234567890123456789012345678901234567800000"},
        TextCase{"123456789012345678901234567890123456789", nullptr}),
    [](const auto &info) { return "Case" + std::to_string(info.index); });

// 1e164 passes because it is 38 digits times 10^127, while 1e165 would need 39; 10e-129 passes as
// 1e-128, but 12e-129 has no spelling within range; zero takes any exponent.
TEST(Decimal, RangeLimits)
{
    struct Case {
        const char *input;
        bool accepted;
    } cases[] = {
        {"1e127", true},
        {"1e130", true}, // 1000 × 10^127: still 38 digits or fewer
        {"1e164", true},
        {"1e165", false},
        {"1e-128", true},
        {"1e-129", false},
        {"10e-129", true},
        {"12e-129", false},
        {"123456789012345678901234567890123456789", false}, // 39 digits
        {"1.23456789012345678901234567890123456789", false},
        {"0e999999999999", true},
        {"1e999999999999", false},
        {"1e-999999999999", false},
        {"", false},
        {"1.", false},
        {"-", false},
        {"1e", false},
        {"abc", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OxDecimal::fromString(c.input).has_value(), c.accepted) << "input " << c.input;
}

// Equality compares canonical forms, so the two spellings of 0.1 stay different although both
// round to the same double.
TEST(Decimal, CanonicalFormMakesEqualValuesEqual)
{
    EXPECT_EQ(OxDecimal::fromString("1.50"), OxDecimal::fromString("1.5"));
    EXPECT_EQ(OxDecimal::fromString("100"), OxDecimal::fromString("1e2"));
    EXPECT_EQ(OxDecimal::fromString("-0.0"), OxDecimal::fromString("0"));
    EXPECT_NE(OxDecimal::fromString("0.1"), OxDecimal::fromString("0.10000000000000001"));
    EXPECT_EQ(OxDecimal(1200), OxDecimal::fromString("1.2e3"));
}

// toInt64 truncates toward zero (-7.9 gives -7) and clamps to the int64 limits (1e30 gives the
// maximum); 1e-100 gives integer 0.
TEST(Decimal, Conversions)
{
    struct Case {
        const char *input;
        std::int64_t asInt;
        double asDouble;
    } cases[] = {
        {"0", 0, 0.0},
        {"42", 42, 42.0},
        {"-7.9", -7, -7.9},
        {"0.1", 0, 0.1},
        {"1234567890123456789", 1234567890123456789, 1234567890123456789.0},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), 9223372036854775807.0},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), -9223372036854775808.0},
        {"1e30", std::numeric_limits<std::int64_t>::max(), 1e30},
        {"-1e30", std::numeric_limits<std::int64_t>::min(), -1e30},
        {"1e-100", 0, 1e-100},
    };
    for (const auto &c : cases) {
        const auto d = OxDecimal::fromString(c.input);
        ASSERT_TRUE(d) << c.input;
        EXPECT_EQ(d->toInt64(), c.asInt) << c.input;
        EXPECT_EQ(d->toDouble(), c.asDouble) << c.input;
    }
    // The int64 minimum, whose magnitude has no positive int64, still writes exactly.
    EXPECT_EQ(OxDecimal(std::numeric_limits<std::int64_t>::min()).stringValue(), "-9223372036854775808");
}

} // namespace
