/*
 * Table-driven tests of the JSON parser's grammar, containers, numbers and strings, plus targeted
 * tests of trace links, the depth limit, deep nesting with no limit, duplicate keys and round
 * trips of large documents. Every table row names a case, picks object or fragment parsing, and
 * gives either the compact written result or the expected trace; one parameterized test runs each
 * row on a fresh parser. A failure records the innermost cause first and each enclosing array or
 * object adds its own record after it, so trace text reads from the cause outward.
 */
#include "JSON/OxJsonParser.h"

#include "JsonTestSupport.h"
#include "PeerRequirement.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Object parsing refuses a top-level scalar with code 4; fragment parsing accepts any value.
enum class Call { Fragment, Object };

struct ParseCase {
    const char *name;
    std::string input;
    Call call;
    // Compact text of the result on success, or the trace ("code message"
    // records joined by '|') on failure.
    std::string expected;
    // Tells whether expected holds written text or a trace.
    bool succeeds;
};

// Fragment parsing is the default, so most rows only name the object case.
ParseCase ok(const char *name, std::string input, std::string expected, Call call = Call::Fragment)
{
    return {name, std::move(input), call, std::move(expected), true};
}

ParseCase fails(const char *name, std::string input, std::string trace, Call call = Call::Fragment)
{
    return {name, std::move(input), call, std::move(trace), false};
}

class Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parse, GivesValueOrTrace)
{
    const ParseCase &c = GetParam();
    OxJsonParser parser;
    // A new parser per row keeps one case's trace from leaking into the next.
    auto value = c.call == Call::Object ? parser.objectWithString(c.input)
                                        : parser.fragmentWithString(c.input);
    if (c.succeeds) {
        ASSERT_TRUE(value.has_value()) << traceText(parser);
        EXPECT_EQ(compact(*value), c.expected);
        // A success must leave no trace at all, not an empty one.
        EXPECT_EQ(parser.errorTrace(), nullptr);
    } else {
        EXPECT_FALSE(value.has_value()) << compact(*value);
        EXPECT_EQ(traceText(parser), c.expected);
    }
}

// These rows show that commas between elements and members may be left out, vertical tab and form
// feed count as whitespace, a repeated key keeps its first position but takes the last value, and
// text stops at the first NUL byte, so the bytes after it are never read; anything else after the
// value is code 10.
const ParseCase kGrammar[] = {
    ok("Object", R"({"a":1,"b":[true,false,null],"c":{}})", R"({"a":1,"b":[true,false,null],"c":{}})",
       Call::Object),
    ok("EmptyContainers", " [ [ ] , { } ] ", "[[],{}]", Call::Object),
    ok("ElementsWithoutComma", "[1 2]", "[1,2]"),
    ok("MembersWithoutComma", R"({"a":1 "b":2})", R"({"a":1,"b":2})"),
    ok("VerticalTabAndFormFeed", "\v[\f1\v,\r\n\t2 ]\f", "[1,2]"),
    ok("DuplicateKeyLastWins", R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"),
    ok("BareNumberAsFragment", "42", "42"),
    ok("BareStringAsFragment", R"("s")", R"("s")"),
    fails("BareNumberAsObject", "42", "4 Valid fragment, but not JSON", Call::Object),
    fails("BareStringAsObject", R"("s")", "4 Valid fragment, but not JSON", Call::Object),
    ok("TextEndsAtNul", std::string("[1]\0garbage", 11), "[1]"),
    fails("Empty", "", "11 Unexpected end of string"),
    fails("WhitespaceOnly", " \n\t", "11 Unexpected end of string"),
    fails("LiteralFollowedByGarbage", "truex", "10 Garbage after JSON"),
    fails("TwoValues", "[] []", "10 Garbage after JSON"),
    fails("BrokenTrue", "tru", "3 Expected 'true'"),
    fails("BrokenFalse", "falsy", "3 Expected 'false'"),
    fails("BrokenNull", "nul", "3 Expected 'null'"),
    fails("UnknownCharacter", "?", "3 Unrecognised leading character"),
    fails("NonAsciiLead", "\xc3\xa9", "3 Unrecognised leading character"),
};
// Each instance is named by its row's name, so names must be unique and usable as test names.
INSTANTIATE_TEST_SUITE_P(Grammar, Parse, ::testing::ValuesIn(kGrammar),
                         [](const auto &info) { return info.param.name; });

// An array wraps a failure inside it with Expected value while parsing array and an object with a
// record naming the key, so NestedFailureChain yields four records from x out to key a. A trailing
// comma or running out of input is the container's own failure and adds one record; '[' and '[1, '
// end that way, but '[ ' first reaches the value parser and gets two records. A broken key escape
// is followed by Object key string expected.
const ParseCase kContainers[] = {
    fails("TrailingCommaArray", "[1,]", "9 Trailing comma disallowed in array"),
    fails("TrailingCommaObject", R"({"a":1, })", "9 Trailing comma disallowed in object"),
    fails("LeadingComma", "[,1]", "3 Unrecognised leading character|3 Expected value while parsing array"),
    fails("OpenArray", "[", "11 End of input while parsing array"),
    fails("OpenArrayAfterElement", "[1", "11 End of input while parsing array"),
    fails("OpenArrayAfterComma", "[1, ", "11 End of input while parsing array"),
    fails("OpenArrayAfterBlank", "[ ", "11 Unexpected end of string|3 Expected value while parsing array"),
    fails("OpenObject", "{", "11 End of input while parsing object"),
    fails("OpenObjectAfterMember", R"({"a":1)", "11 End of input while parsing object"),
    fails("KeyNotString", "{1:2}", "3 Object key string expected"),
    fails("BrokenKey", R"({"a\q":1})", "8 Illegal escape sequence '0x71'|3 Object key string expected"),
    fails("MissingColon", R"({"a" 1})", "3 Expected ':' separating key and value"),
    fails("MissingValue", R"({"a":})", "3 Unrecognised leading character|3 Object value expected for key: a"),
    fails("NestedFailureChain", R"({"a":[1,{"b":x}]})",
          "3 Unrecognised leading character|3 Object value expected for key: b|"
          "3 Expected value while parsing array|3 Object value expected for key: a"),
    fails("NestedContainerOwnFailure", R"({"a":{"b":[1,]}})",
          "9 Trailing comma disallowed in array|3 Object value expected for key: b|"
          "3 Object value expected for key: a"),
    fails("NestedKeyFailure", R"([{"k":1,"\u12":2}])",
          "6 Missing hex digit in quad|6 Missing hex quad|6 Broken unicode character|"
          "3 Object key string expected|3 Expected value while parsing array"),
};
INSTANTIATE_TEST_SUITE_P(Containers, Parse, ::testing::ValuesIn(kContainers),
                         [](const auto &info) { return info.param.name; });

// Numbers are kept as decimals, so 0.1 and 0.30000000000000004 write back digit for digit and both
// int64 extremes survive. Syntax errors carry code 2 with their own messages, and values outside
// the decimal's range fail with Failed creating decimal instance; '.5' never reaches number
// parsing and is an unrecognised leading character.
const ParseCase kNumbers[] = {
    ok("NegativeZero", "-0", "0"),
    ok("Fraction", "0.5", "0.5"),
    ok("ExponentWithPlus", "1E+2", "100"),
    ok("NegativeExponent", "-25e-1", "-2.5"),
    ok("DecimalStaysExact", "[0.1, 0.30000000000000004]", "[0.1,0.30000000000000004]"),
    ok("Int64Ids", "[9223372036854775807,-9223372036854775808]", "[9223372036854775807,-9223372036854775808]"),
    ok("ThirtyEightDigits", "12345678901234567890123456789012345678", "12345678901234567890123456789012345678"),
    ok("LongWithTrailingZeros", "123456789012345678900000", "123456789012345678900000"),
    ok("ZeroWithHugeExponent", "0e999999999", "0"),
    ok("ManyLeadingFractionZeros", "0.00000000000000000000000000001", "0.00000000000000000000000000001"),
    fails("LeadingZero", "01", "2 Leading 0 disallowed in number"),
    fails("LeadingZeroNegative", "-01", "2 Leading 0 disallowed in number"),
    fails("MinusOnly", "-", "2 No digits after initial minus"),
    fails("MinusLetter", "-a", "2 No digits after initial minus"),
    fails("PointWithoutDigits", "1.", "2 No digits after decimal point"),
    fails("ExponentWithoutDigits", "1e", "2 No digits after exponent"),
    fails("ExponentSignWithoutDigits", "1e+", "2 No digits after exponent"),
    fails("LeadingPlus", "+1", "2 Leading + disallowed in number"),
    fails("LeadingPoint", ".5", "3 Unrecognised leading character"),
    fails("TooManyDigits", "123456789012345678901234567890123456789", "2 Failed creating decimal instance"),
    fails("ExponentTooLarge", "1e200", "2 Failed creating decimal instance"),
    fails("ExponentTooSmall", "1e-129", "2 Failed creating decimal instance"),
    fails("NumberInArray", "[1, 1.e5]", "2 No digits after decimal point|3 Expected value while parsing array"),
};
INSTANTIATE_TEST_SUITE_P(Numbers, Parse, ::testing::ValuesIn(kNumbers),
                         [](const auto &info) { return info.param.name; });

const ParseCase kStrings[] = {
    ok("Escapes", R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"),
    ok("UnicodeEscape", R"("\u00e9")", "\"\xc3\xa9\""),
    ok("UnicodeEscapeUpperCase", R"("\u00C9\u20AC")", "\"\xc3\x89\xe2\x82\xac\""),
    ok("SurrogatePair", R"("\uD834\uDD1E")", "\"\xf0\x9d\x84\x9e\""),
    ok("EscapedNul", R"("a\u0000b")", R"("a\u0000b")"),
    ok("RawUtf8", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""),
    ok("LongRunsAndEscapes", R"("0123456789abcdefghij\n0123456789abcdefghij\t")",
       R"("0123456789abcdefghij\n0123456789abcdefghij\t")"),
    ok("LongRunWithUtf8", "\"0123456789abcdef\xc3\xa9" "0123456789abcdef\"",
       "\"0123456789abcdef\xc3\xa9" "0123456789abcdef\""),
    fails("Unterminated", R"("abc)", "5 Unescaped control character '0x0'"),
    fails("RawControl", "[\"a\x01\"]",
          "5 Unescaped control character '0x1'|3 Expected value while parsing array"),
    fails("EndsAfterEscape", R"("abc\n)", "11 Unexpected EOF while parsing string"),
    fails("IllegalEscape", R"("\a")", "8 Illegal escape sequence '0x61'"),
    fails("BackslashAtEnd", "\"\\", "8 Illegal escape sequence '0x0'"),
    fails("LowSurrogateFirst", R"("\uDD1E")",
          "6 Invalid high character in surrogate pair|6 Broken unicode character"),
    fails("HighSurrogateThenText", R"("\uD834x")",
          "6 Missing low character in surrogate pair|6 Broken unicode character"),
    fails("HighSurrogateThenBmp", R"("\uD834\u0041")",
          "6 Invalid low surrogate char|6 Broken unicode character"),
    fails("ShortQuad", R"("\uD83")",
          "6 Missing hex digit in quad|6 Missing hex quad|6 Broken unicode character"),
    fails("ShortLowQuad", R"("\uD834\uDD1")",
          "6 Missing hex digit in quad|6 Missing low character in surrogate pair|6 Broken unicode character"),
    fails("QuadAtEnd", "\"\\u12", "6 Missing hex digit in quad|6 Missing hex quad|6 Broken unicode character"),
    fails("InvalidUtf8Byte", "\"\xff\"", "3 Invalid UTF-8 byte '0xff' in string"),
    fails("OverlongUtf8", "\"\xc0\xaf\"", "3 Invalid UTF-8 byte '0xc0' in string"),
    fails("EncodedSurrogate", "\"\xed\xa0\x80\"", "3 Invalid UTF-8 byte '0xed' in string"),
    fails("TruncatedUtf8", "\"\xe2\x82\"", "3 Invalid UTF-8 byte '0xe2' in string"),
    fails("TruncatedUtf8AtEnd", "\"\xf0\x9f", "3 Invalid UTF-8 byte '0xf0' in string"),
    fails("AboveUnicode", "\"\xf4\x90\x80\x80\"", "3 Invalid UTF-8 byte '0xf4' in string"),
    fails("InvalidUtf8AfterLongRun", "{\"k\":\"0123456789abcdefghij\x80\"}",
          "3 Invalid UTF-8 byte '0x80' in string|3 Object value expected for key: k"),
    fails("InvalidUtf8AfterEscape", "\"\\n\xfe\"", "3 Invalid UTF-8 byte '0xfe' in string"),
};
INSTANTIATE_TEST_SUITE_P(Strings, Parse, ::testing::ValuesIn(kStrings),
                         [](const auto &info) { return info.param.name; });

TEST(Parser, NullInputIsReported)
{
    OxJsonParser parser;
    // A null C string is reported as code 12 instead of being read.
    EXPECT_FALSE(parser.objectWithString(static_cast<const char *>(nullptr)));
    EXPECT_EQ(traceText(parser), "12 Input was 'nil'");
}

// Each record points at the one recorded before it and the first points at nothing, so the last
// record heads a chain back to the cause.
TEST(Parser, TraceRecordsLinkBackToTheFirst)
{
    OxJsonParser parser;
    ASSERT_FALSE(parser.objectWithString(R"({"a":[x]})"));
    const auto trace = parser.errorTrace();
    ASSERT_EQ(trace->size(), 3u);
    EXPECT_EQ(trace->front()->underlyingError, nullptr);
    EXPECT_EQ(trace->back()->underlyingError, (*trace)[1]);
    EXPECT_EQ((*trace)[1]->underlyingError, trace->front());
    for (const auto &record : *trace)
        EXPECT_EQ(record->domain, "org.kelvane.JSON.ErrorDomain");
    // The next call starts a fresh trace; a success leaves none.
    ASSERT_TRUE(parser.objectWithString("[]"));
    EXPECT_EQ(parser.errorTrace(), nullptr);
}

// With the default 512, 512 nested arrays parse but 513 fail: one depth record, then one array
// record for each of the 512 enclosing arrays, 513 in all.
TEST(Parser, NestingLimit)
{
    OxJsonParser parser;
    EXPECT_TRUE(parser.objectWithString(nestedArrays(512)));
    EXPECT_FALSE(parser.objectWithString(nestedArrays(513)));
    const auto trace = parser.errorTrace();
    ASSERT_EQ(trace->size(), 513u);
    EXPECT_EQ(trace->front()->code, 7);
    EXPECT_EQ(trace->front()->localizedDescription, "Nested too deep");
    EXPECT_EQ(trace->back()->localizedDescription, "Expected value while parsing array");

    // With limit 2 the third object is too deep; only the two enclosing objects add records,
    // naming keys b and a.
    parser.setMaxDepth(2);
    EXPECT_FALSE(parser.objectWithString(R"({"a":{"b":{}}})"));
    EXPECT_EQ(traceText(parser),
              "7 Nested too deep|3 Object value expected for key: b|3 Object value expected for key: a");
}

// Depth 0 removes the limit; a million nested arrays and a 400000-level mix of objects and arrays
// must parse without exhausting the stack.
TEST(Parser, NoLimitMeansNoLimitWithoutStackOverflow)
{
    OxJsonParser parser;
    parser.setMaxDepth(0);
    const std::size_t depth = 1000000;
    auto value = parser.objectWithString(nestedArrays(depth));
    ASSERT_TRUE(value);
    std::string mixed;
    for (int i = 0; i < 200000; ++i)
        mixed += R"({"k":[)";
    mixed += "null";
    for (int i = 0; i < 200000; ++i)
        mixed += "]}";
    EXPECT_TRUE(parser.objectWithString(mixed));
    // Failing deep inside unwinds every level too.
    mixed.replace(mixed.find("null"), 4, "nul");
    EXPECT_FALSE(parser.objectWithString(mixed));
    const auto trace = parser.errorTrace();
    ASSERT_EQ(trace->size(), 1u + 400000u);
    EXPECT_EQ(trace->front()->localizedDescription, "Expected 'null'");
    EXPECT_EQ(trace->back()->localizedDescription, "Object value expected for key: k");
}

// 100 members over 30 repeated keys plus last leave 31 members; k0 stays first with value 90 (i =
// 0, 30, 60, 90), and k29 ends at 89.
TEST(Parser, ManyDuplicateKeysInALargeObject)
{
    std::string text = "{";
    for (int i = 0; i < 100; ++i)
        text += "\"k" + std::to_string(i % 30) + "\":" + std::to_string(i) + ",";
    text += "\"last\":0}";
    OxJsonParser parser;
    auto value = parser.objectWithString(text);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->size(), 31u);
    EXPECT_EQ(value->members()[0].key(), "k0");
    EXPECT_EQ(value->find("k0")->toInt64(), 90);
    EXPECT_EQ(value->find("k29")->toInt64(), 89);
}

// A nested reply with escaped characters in its values decodes, and lookups by key and by index
// reach arrays inside objects.
TEST(Parser, GraphReplyShapes)
{
    OxJsonParser parser;
    auto reply = parser.objectWithString(
        R"({"data":[{"access_token":"EAAB\u00e9xyz","category":"Photographer","id":"101","name":"Caf\u00e9",)"
        R"("perms":["ADMINISTER","CREATE_CONTENT"]}],"paging":{"cursors":{"before":"a","after":"b"}}})");
    ASSERT_TRUE(reply);
    const JsonValue *data = reply->find("data");
    ASSERT_TRUE(data && data->isArray());
    const JsonValue &page = data->items()[0];
    EXPECT_EQ(page.stringForKey("access_token"), "EAAB\xc3\xa9xyz");
    EXPECT_EQ(page.stringForKey("name"), "Caf\xc3\xa9");
    EXPECT_EQ(page.find("perms")->at(1)->stringValue(), "CREATE_CONTENT");
}

// A missing or unreadable file gives an empty string, which the benchmark test treats as absent
// data.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each benchmark document must parse, write compactly, and parse again to an equal tree; an empty
// read is reported through the peer-missing macro instead.
TEST(Parser, BenchmarkDocumentsRoundTrip)
{
    for (const char *name : {"twitter.json", "citm_catalog.json", "github_events.json", "numbers.json"}) {
        const std::string text = readFile(std::string(LUMORA_JSON_BENCH_DATA) + "/" + name);
        if (text.empty())
            LUMORA_PEER_MISSING(std::string("no benchmark documents at ") + LUMORA_JSON_BENCH_DATA);
        OxJsonParser parser;
        auto first = parser.objectWithString(text);
        ASSERT_TRUE(first) << name << ": " << traceText(parser);
        auto second = parser.objectWithString(compact(*first));
        ASSERT_TRUE(second) << name;
        EXPECT_EQ(*first, *second) << name;
    }
}

} // namespace
