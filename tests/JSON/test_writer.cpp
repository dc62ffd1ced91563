/*
 * Checks OxJsonWriter's text output and error trace over a table of values and settings, and its
 * nesting limit. Values come from JsonValue builders, from parsed, which reads text as a fragment
 * with no depth limit, or from Substitute, a proxy that writes itself as a stored value or fails
 * when it holds none. Each WriteCase goes through stringWithFragment or stringWithObject: success
 * must give the expected text and a null errorTrace, failure must give no text and a trace that
 * traceText renders as expected.
 */
#include "JSON/OxJsonParser.h"
#include "JSON/OxJsonProxy.h"
#include "JSON/OxJsonWriter.h"

#include "JsonTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

JsonValue parsed(const std::string &text)
{
    OxJsonParser parser;
    // Depth 0 lifts the parser's limit, so the million-level input in the tests below can be
    // parsed.
    parser.setMaxDepth(0);
    auto v = parser.fragmentWithString(text);
    // A parse failure throws, so a bad fixture cannot pass as an empty value.
    if (!v)
        throw std::runtime_error("bad test input: " + text);
    return std::move(*v);
}

// A value of the application's own that writes itself as another value.
class Substitute : public OxJsonProxy {
public:
    explicit Substitute(std::optional<JsonValue> value) : value_(std::move(value)) {}
    // Returning nullopt makes the writer reject the proxy and name it by typeName in the trace, as
    // UnsupportedNested shows.
    std::optional<JsonValue> proxyForJson() const override { return value_; }
    std::string typeName() const override { return "Widget"; }

private:
    std::optional<JsonValue> value_;
};

JsonValue proxyOf(std::optional<JsonValue> value)
{
    return JsonValue::proxy(std::make_shared<Substitute>(std::move(value)));
}

JsonValue dictionaryWith(std::string_view key, JsonValue value)
{
    // d starts null, and set makes it a dictionary with one member.
    JsonValue d;
    d.set(key, std::move(value));
    return d;
}

struct WriteCase {
    const char *name;
    std::function<JsonValue()> value;
    bool fragment;
    bool humanReadable;
    bool sortKeys;
    std::string expected; // the text, or the trace when !succeeds
    bool succeeds;
};

class Write : public ::testing::TestWithParam<WriteCase> {};

TEST_P(Write, GivesTextOrTrace)
{
    const WriteCase &c = GetParam();
    OxJsonWriter writer;
    writer.setHumanReadable(c.humanReadable);
    writer.setSortKeys(c.sortKeys);
    const JsonValue value = c.value();
    // stringWithObject accepts only an array or dictionary at the top, even behind a proxy;
    // stringWithFragment takes any value.
    auto text = c.fragment ? writer.stringWithFragment(value) : writer.stringWithObject(value);
    if (c.succeeds) {
        ASSERT_TRUE(text.has_value()) << traceText(writer);
        EXPECT_EQ(*text, c.expected);
        EXPECT_EQ(writer.errorTrace(), nullptr);
    } else {
        // The message is streamed only when the check fails, that is when text holds a value, so
        // dereferencing it there is valid.
        EXPECT_FALSE(text.has_value()) << *text;
        EXPECT_EQ(traceText(writer), c.expected);
    }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

const WriteCase kCases[] = {
    {"StringAsObject", [] { return JsonValue::string("s"); }, false, false, false, "4 Not valid type for JSON", false},
    {"NumberAsObject", [] { return JsonValue::number(std::int64_t{1}); }, false, false, false, "4 Not valid type for JSON", false},
    {"StringAsFragment", [] { return JsonValue::string("s"); }, true, false, false, R"("s")", true},
    {"BooleanAndNumbers",
     [] {
         JsonValue a;
         a.append(JsonValue::boolean(true));
         a.append(JsonValue::boolean(false));
         a.append(JsonValue::number(std::int64_t{1}));
         a.append(JsonValue::number(2.5));
         // Doubles take their shortest form, so 2.5 stays 2.5 and 1e300 becomes 1e+300.
         a.append(JsonValue::number(1e300));
         // The number parsed from 0.10 is written as 0.1: the source's trailing zero is not kept.
         a.append(parsed("0.10"));
         a.append(JsonValue());
         return a;
     },
     false, false, false, "[true,false,1,2.5,1e+300,0.1,null]", true},
    {"StringEscapes", [] { return JsonValue::string("q\"b\\\b\t\n\f\r\x0b\x01/\x7f\xc3\xa9"); }, true, false, false,
     "\"q\\\"b\\\\\\b\\t\\n\\f\\r\\u000b\\u0001/\x7f\xc3\xa9\"", true},
    {"EscapeInLongString", [] { return JsonValue::string("0123456789abcdefghijklmnop\x1f"); }, true, false, false,
     R"("0123456789abcdefghijklmnop\u001f")", true},
    {"EmbeddedNul", [] { return JsonValue::string(std::string_view("a\0b", 3)); }, true, false, false,
     R"("a\u0000b")", true},
    {"SortKeys", [] { return parsed(R"({"B":1,"a":2,"A":3})"); }, false, false, true, R"({"A":3,"B":1,"a":2})", true},
    {"InsertionOrder", [] { return parsed(R"({"B":1,"a":2,"A":3})"); }, false, false, false, R"({"B":1,"a":2,"A":3})", true},
    {"HumanReadable", [] { return parsed(R"({"a":[1,2]})"); }, false, true, false,
     "{\n  \"a\" : [\n    1,\n    2\n  ]\n}", true},
    {"HumanReadableEmpty", [] { return parsed(R"([[],{},{"x":[]}])"); }, false, true, false,
     "[\n  [],\n  {},\n  {\n    \"x\" : []\n  }\n]", true},
    {"CompactEmpty", [] { return parsed(R"([[],{}])"); }, false, false, false, "[[],{}]", true},
    {"NonFiniteNumber", [] { return JsonValue::number(kNaN); }, true, false, false,
     "1 JSON serialisation not supported for non-finite number", false},
    {"UnsupportedInDictionary", [] { return dictionaryWith("x", JsonValue::number(kInf)); }, false, false, false,
     "1 JSON serialisation not supported for non-finite number|1 Unsupported value for key x in object", false},
    {"UnsupportedInList",
     [] {
         JsonValue a;
         // In an array the failure carries only the number's own record, since arrays add no
         // record of their own to the trace.
         a.append(JsonValue::number(-kInf));
         return a;
     },
     false, false, false, "1 JSON serialisation not supported for non-finite number", false},
    {"UnsupportedNested",
     [] {
         // The empty proxy sits in a dictionary inside an array inside a dictionary, so the trace
         // gains records for key b and key a, innermost first, and none for the array.
         JsonValue inner;
         inner.append(dictionaryWith("b", proxyOf(std::nullopt)));
         return dictionaryWith("a", std::move(inner));
     },
     false, false, false,
     "1 JSON serialisation not supported for Widget|1 Unsupported value for key b in object|"
     "1 Unsupported value for key a in object",
     false},
    {"ProxyWritesSubstitute", [] { return dictionaryWith("w", proxyOf(parsed(R"({"id":"7"})"))); }, false, false,
     false, R"({"w":{"id":"7"}})", true},
    {"ProxyChain", [] { return proxyOf(proxyOf(JsonValue::string("deep"))); }, true, false, false, R"("deep")", true},
    {"ProxySubstituteFails", [] { return dictionaryWith("w", proxyOf(JsonValue::number(kNaN))); }, false, false,
     false, "1 JSON serialisation not supported for non-finite number|1 Unsupported value for key w in object",
     false},
    {"ProxyAtTopLevelIsNoObject", [] { return proxyOf(parsed("[]")); }, false, false, false,
     "4 Not valid type for JSON", false},
};
// Each case's name becomes its test name, so names must be unique and valid as identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, Write, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return info.param.name; });

// The default limit lets 512 nested arrays through and rejects 513; with a limit of 1 an empty
// object one level down already fails, the key's record following the depth error.
TEST(Writer, NestingLimit)
{
    OxJsonWriter writer;
    EXPECT_TRUE(writer.stringWithObject(parsed(nestedArrays(512))));
    EXPECT_FALSE(writer.stringWithObject(parsed(nestedArrays(513))));
    EXPECT_EQ(traceText(writer), "7 Nested too deep");
    writer.setMaxDepth(1);
    EXPECT_FALSE(writer.stringWithObject(parsed(R"({"a":{}})")));
    EXPECT_EQ(traceText(writer), "7 Nested too deep|1 Unsupported value for key a in object");
}

TEST(Writer, NoLimitWritesAnyDepthAndIndentsIt)
{
    OxJsonWriter writer;
    // With limit 0, a million nested arrays are written back identical to their source text.
    writer.setMaxDepth(0);
    const std::string deep = nestedArrays(1000000);
    EXPECT_EQ(writer.stringWithObject(parsed(deep)), deep);

    writer.setHumanReadable(true);
    // At two spaces a level, the innermost value of 600 nested arrays sits at 1200 spaces and its
    // own closing bracket at 1198; the last three brackets close at indents 4, 2 and 0.
    auto text = writer.stringWithObject(parsed(nestedArrays(600)));
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\n" + std::string(1200, ' ') + "1\n"), std::string::npos);
    EXPECT_NE(text->find("1\n" + std::string(1198, ' ') + "]\n"), std::string::npos);
    EXPECT_TRUE(text->ends_with("\n    ]\n  ]\n]"));
}

} // namespace
