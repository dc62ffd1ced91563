/*
 * Exercises JsonValue's dictionary and array building, type queries, deep copies, moves, equality
 * and number conversions, using OxJsonParser to build trees from text where that is shorter. Each
 * test builds values, changes them through set, append or remove, and checks the result through
 * accessors or through compact from the test support header. The last test builds a tree about
 * 400,000 containers deep and checks that copying, comparing and destroying it complete.
 */
#include "JSON/JsonValue.h"
#include "JSON/OxJsonParser.h"
#include "JSON/OxJsonProxy.h"

#include "JsonTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Setting an existing key replaces its value where the key already stands, so zeta stays first
// after being set again; the third key covers a key past fourteen bytes beside short ones.
TEST(JsonValue, DictionaryKeepsInsertionOrderAndReplacesInPlace)
{
    JsonValue d = JsonValue::dictionary();
    d.set("zeta", JsonValue::string("z"));
    d.set("alpha", JsonValue::number(std::int64_t{1}));
    d.set("a key longer than fourteen bytes", JsonValue::boolean(true));
    d.set("zeta", JsonValue::string("replaced"));
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d.members()[0].key(), "zeta");
    EXPECT_EQ(d.members()[1].key(), "alpha");
    EXPECT_EQ(d.members()[2].key(), "a key longer than fourteen bytes");
    EXPECT_EQ(d.stringForKey("zeta"), "replaced");
    EXPECT_EQ(d.find("missing"), nullptr);
    // remove reports whether the key was present: true the first time, false once it is gone.
    EXPECT_TRUE(d.remove("alpha"));
    EXPECT_FALSE(d.remove("alpha"));
    EXPECT_EQ(compact(d), R"({"zeta":"replaced","a key longer than fourteen bytes":true})");
}

TEST(JsonValue, ManyMembersAndElementsGrow)
{
    // Both start null; the first set makes d a dictionary and the first append makes a an array,
    // as the checks below confirm.
    JsonValue d, a;
    for (int i = 0; i < 1000; ++i) {
        d.set("k" + std::to_string(i), JsonValue::number(std::int64_t{i}));
        // String lengths cycle through 0 to 39, so element 39 holds 39 x's.
        a.append(JsonValue::string(std::string(static_cast<std::size_t>(i % 40), 'x')));
    }
    ASSERT_TRUE(d.isDictionary());
    ASSERT_TRUE(a.isArray());
    EXPECT_EQ(d.size(), 1000u);
    EXPECT_EQ(d.find("k999")->toInt64(), 999);
    EXPECT_EQ(a.at(39)->stringValue(), std::string(39, 'x'));
    // Indexing one past the last element gives nullptr rather than failing.
    EXPECT_EQ(a.at(1000), nullptr);
}

TEST(JsonValue, TypeQueriesAndNeutralAccessors)
{
    const JsonValue values[] = {JsonValue(), JsonValue::boolean(false), JsonValue::number(2.5),
                                JsonValue::string("s"), JsonValue::array(), JsonValue::dictionary()};
    const JsonValue::Type types[] = {JsonValue::Type::Null,   JsonValue::Type::Boolean,
                                     JsonValue::Type::Number, JsonValue::Type::String,
                                     JsonValue::Type::Array,  JsonValue::Type::Dictionary};
    // An accessor of the wrong kind gives a neutral result: an empty string, or nullptr from find
    // and at.
    for (std::size_t i = 0; i < std::size(values); ++i) {
        EXPECT_EQ(values[i].type(), types[i]) << i;
        if (!values[i].isString()) {
            EXPECT_EQ(values[i].stringValue(), "") << i;
        }
        if (!values[i].isDictionary()) {
            EXPECT_EQ(values[i].find("x"), nullptr) << i;
        }
        if (!values[i].isArray()) {
            EXPECT_EQ(values[i].at(0), nullptr) << i;
        }
    }
    EXPECT_FALSE(JsonValue::boolean(true).isNumber()); // booleans stay apart from numbers
}

TEST(JsonValue, CopiesAreDeepAndComparisonIgnoresMemberOrder)
{
    OxJsonParser parser;
    auto a = parser.objectWithString(R"({"data":[{"id":"1","perms":["A","B"]}],"n":1.50})");
    auto b = parser.objectWithString(R"({"n":1.5,"data":[{"perms":["A","B"],"id":"1"}]})");
    ASSERT_TRUE(a && b);
    // Equality ignores member order and compares numbers by value, so 1.50 and 1.5 match.
    EXPECT_EQ(*a, *b);
    JsonValue copy = *a;
    // Changing the copy's nested id leaves the original at "1", so the copy shares no nested
    // storage with it.
    copy.find("data")->at(0)->set("id", JsonValue::string("2"));
    EXPECT_NE(copy, *a);
    EXPECT_EQ(a->find("data")->at(0)->stringForKey("id"), "1");
    JsonValue moved = std::move(copy);
    // The moved-from value is left null.
    EXPECT_TRUE(copy.isNull());
    EXPECT_EQ(moved.find("data")->at(0)->stringForKey("id"), "2");
    // Assigning a subtree of itself to a value is safe.
    moved = *moved.find("data");
    EXPECT_TRUE(moved.isArray());
}

TEST(JsonValue, NumbersConvertForCallers)
{
    OxJsonParser parser;
    // The elements are an integer beyond double precision, a fraction, a negative fraction, a
    // value beyond the int64 range, and a boolean.
    auto v = parser.objectWithString(R"([1234567890123456789, 0.1, -3.99, 1e30, true])");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->at(0)->toInt64(), 1234567890123456789);
    EXPECT_EQ(v->at(0)->decimalValue().stringValue(), "1234567890123456789");
    EXPECT_DOUBLE_EQ(v->at(1)->toDouble(), 0.1);
    // toInt64 truncates toward zero, so -3.99 gives -3, and a value too large for int64 such as
    // 1e30 saturates at INT64_MAX.
    EXPECT_EQ(v->at(2)->toInt64(), -3);
    EXPECT_EQ(v->at(3)->toInt64(), INT64_MAX);
    EXPECT_TRUE(v->at(4)->boolValue());
    // A number made from an int64 equals one made from the same OxDecimal.
    EXPECT_EQ(JsonValue::number(std::int64_t{5}), JsonValue::number(OxDecimal(5)));
}

TEST(JsonValue, DeepTreesAreCopiedComparedAndReleasedWithoutRecursion)
{
    JsonValue root;
    JsonValue *leaf = &root;
    // Each pass appends a long string and a dictionary to the current array, then moves down into
    // that dictionary's "next" array, adding two levels; 200,000 passes give about 400,000.
    for (int i = 0; i < 200000; ++i) {
        leaf->append(JsonValue::string("a string long enough to be stored apart"));
        leaf->append(JsonValue::dictionary());
        leaf = leaf->at(1);
        leaf->set("next", JsonValue::array());
        leaf = leaf->find("next");
    }
    // The copy, the comparison, and the destruction of both trees at the end of scope each run
    // over the full depth.
    JsonValue copy = root;
    EXPECT_EQ(copy, root);
}

} // namespace
