/*
 * Tests the facade that wraps one parser and one writer, and the free convenience functions built
 * on it. The facade keeps its own copy of the latest failure trace even through later successes,
 * forwards sort, indent and depth settings to its writer and parser, and can hand back the
 * outermost error record through an ErrorOut. Other tests watch trace-change notifications on a
 * bare parser and capture the stderr lines the conveniences log.
 */
#include "JSON/OxJSON.h"
#include "JSON/OxJsonConveniences.h"

#include "JsonTestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(Facade, KeepsTheLastFailureAcrossSuccesses)
{
    OxJSON json;
    EXPECT_FALSE(json.objectWithString("[1,]"));
    EXPECT_TRUE(json.objectWithString("[1]"));
    // The failed parse's trace survives the later success in the facade, while the parser's own
    // trace is cleared.
    EXPECT_EQ(traceText(json), "9 Trailing comma disallowed in array");
    EXPECT_EQ(json.jsonParser().errorTrace(), nullptr);
    // The facade holds a copy: the parser's next failure does not change it.
    EXPECT_FALSE(json.jsonParser().objectWithString("x"));
    EXPECT_EQ(traceText(json), "9 Trailing comma disallowed in array");
}

TEST(Facade, ErrorOutGetsTheOutermostRecord)
{
    OxJSON json;
    OxJSON::ErrorOut error;
    // The record handed back is the outermost one, for key a; its underlying record is the
    // array's, and that one's is the leading-character failure.
    EXPECT_FALSE(json.objectWithString(R"({"a":[x]})", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, OxJSONErrorDomain);
    EXPECT_EQ(std::string(OxJSONErrorDomain), "org.kelvane.JSON.ErrorDomain");
    EXPECT_EQ(error->code, 3);
    EXPECT_EQ(error->localizedDescription, "Object value expected for key: a");
    ASSERT_TRUE(error->underlyingError && error->underlyingError->underlyingError);
    EXPECT_EQ(error->underlyingError->underlyingError->localizedDescription, "Unrecognised leading character");

    // A scalar is refused as an object with code 4 but accepted as a fragment; a null C string
    // gives code 12.
    EXPECT_FALSE(json.objectWithString("1", &error));
    EXPECT_EQ(error->code, 4);
    auto scalar = json.fragmentWithString("1", &error);
    ASSERT_TRUE(scalar);
    EXPECT_EQ(scalar->toInt64(), 1);
    EXPECT_FALSE(json.objectWithString(static_cast<const char *>(nullptr), true, &error));
    EXPECT_EQ(error->code, 12);
}

TEST(Facade, EncodesWithTheWritersSettings)
{
    OxJSON json;
    auto value = json.objectWithString(R"({"b":[1],"a":"x"})");
    ASSERT_TRUE(value);
    json.setSortKeys(true);
    // Sorting orders members by key; human-readable output indents by two spaces and puts spaces
    // around each colon.
    EXPECT_EQ(json.stringWithObject(*value), R"({"a":"x","b":[1]})");
    json.setHumanReadable(true);
    EXPECT_TRUE(json.humanReadable() && json.jsonWriter().humanReadable() && json.jsonWriter().sortKeys());
    EXPECT_EQ(json.stringWithObject(*value), "{\n  \"a\" : \"x\",\n  \"b\" : [\n    1\n  ]\n}");

    OxJSON::ErrorOut error;
    // A bare string is refused as an object but written as a fragment, and that success leaves the
    // object failure in the facade's trace.
    EXPECT_FALSE(json.stringWithObject(JsonValue::string("s"), &error));
    EXPECT_EQ(error->localizedDescription, "Not valid type for JSON");
    EXPECT_EQ(json.stringWithFragment(JsonValue::string("s"), &error), R"("s")");
    EXPECT_EQ(traceText(json), "4 Not valid type for JSON");
}

TEST(Facade, MaxDepthReachesParserAndWriter)
{
    OxJSON json;
    // 512 is the default; setting the depth on the facade sets it on both parser and writer.
    EXPECT_EQ(json.maxDepth(), 512u);
    EXPECT_EQ(json.jsonWriter().maxDepth(), 512u);
    json.setMaxDepth(3);
    EXPECT_EQ(json.jsonParser().maxDepth(), 3u);
    EXPECT_EQ(json.jsonWriter().maxDepth(), 3u);
    EXPECT_FALSE(json.objectWithString("[[[[]]]]"));
    JsonValue deep;
    deep.append(JsonValue());
    deep.at(0)->append(JsonValue());
    deep.at(0)->at(0)->append(JsonValue());
    deep.at(0)->at(0)->at(0)->append(JsonValue());
    // The hand-built tree also nests four arrays, one more than the limit of 3 allows, so writing
    // fails like parsing did.
    EXPECT_FALSE(json.stringWithObject(deep));
    EXPECT_EQ(traceText(json), "7 Nested too deep");
}

TEST(Facade, TraceChangesAreAnnouncedBeforeAndAfter)
{
    OxJsonParser parser;
    std::vector<std::string> events;
    parser.setTraceObserver([&events](const OxJsonBase &base, OxJsonBase::TraceChange change) {
        const auto trace = base.errorTrace();
        events.push_back((change == OxJsonBase::TraceChange::WillChange ? "will:" : "did:") +
                         std::to_string(trace ? trace->size() : 0));
    });
    EXPECT_FALSE(parser.objectWithString("[x]"));
    // Each change is announced in a will/did pair with the size at that moment: a first pair at
    // size 0, then one pair for each of the two records [x] produces.
    const std::vector<std::string> expected = {"will:0", "did:0", "will:0", "did:1", "will:1", "did:2"};
    EXPECT_EQ(events, expected);
}

TEST(Conveniences, DecodeEncodeAndLogFailures)
{
    auto value = JSONValue(R"({"id":"1"})");
    ASSERT_TRUE(value);
    EXPECT_EQ(JSONRepresentation(*value), R"({"id":"1"})");
    EXPECT_EQ(JSONFragmentValue("true")->boolValue(), true);
    EXPECT_EQ(JSONFragment(JsonValue::boolean(false)), "false");

    // Each convenience logs one line on failure, naming itself and listing the trace records
    // oldest first, separated by a comma and a space.
    struct Case {
        std::function<bool()> call;
        std::string log;
    } cases[] = {
        {[] { return JSONValue("1").has_value(); },
         "-JSONValue failed. Error trace is: (4 Valid fragment, but not JSON)\n"},
        {[] { return JSONFragmentValue("[,").has_value(); },
         "-JSONFragmentValue failed. Error trace is: (3 Unrecognised leading character, "
         "3 Expected value while parsing array)\n"},
        {[] { return JSONRepresentation(JsonValue()).has_value(); },
         "-JSONRepresentation failed. Error trace is: (4 Not valid type for JSON)\n"},
        {[] { return JSONFragment(JsonValue::number(std::numeric_limits<double>::infinity())).has_value(); },
         "-JSONFragment failed. Error trace is: (1 JSON serialisation not supported for non-finite number)\n"},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(c.call());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log);
    }
}

} // namespace
