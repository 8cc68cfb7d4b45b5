/*
 * Tests the JSON value model and its text form: integer and float kinds and equality, Object's
 * byte-ordered keys with an optional given order, compact output and parsing, float notation, the
 * truthiness and id_key helpers, and destroying and copying deeply nested values. to_compact
 * output is the main check, and many cases parse text and compare what is written back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "error.hpp"
#include "json/helpers.hpp"
#include "json/text.hpp"
#include "json/value.hpp"

using namespace quillmoor;
using json::Value;

TEST(JsonValue, IntegerKindsAndEquality) {
    // Non-negative integers are UInt and negatives Int; 5 and 5u compare equal, and bool true is
    // not equal to 1.
    EXPECT_EQ(Value(5).kind(), json::Kind::UInt);
    EXPECT_EQ(Value(0).kind(), json::Kind::UInt);
    EXPECT_EQ(Value(-5).kind(), json::Kind::Int);
    const Value five(5), five_unsigned(5u), one(1), one_float(1.0), yes(true);
    EXPECT_TRUE(five == five_unsigned);
    EXPECT_FALSE(one == one_float);  // an integer never equals a float
    EXPECT_FALSE(yes == one);
    // Infinity and NaN are stored as null.
    EXPECT_TRUE(Value(std::numeric_limits<double>::infinity()).is_null());
    EXPECT_TRUE(Value(std::nan("")).is_null());
}

TEST(JsonObject, KeepsKeysSortedAndLaterMembersWin) {
    json::Object o;
    // Keys sort by bytes, so "B" (0x42) comes before "a" (0x61); setting "b" again replaces its
    // value.
    o.set("b", 1);
    o.set("B", 2);
    o.set("a", 3);
    o.set("b", 4);
    EXPECT_EQ(json::to_compact(o), R"({"B":2,"a":3,"b":4})");
    // erase reports whether a key was removed, and operator[] inserts a missing key.
    EXPECT_TRUE(o.erase("a"));
    EXPECT_FALSE(o.erase("a"));
    EXPECT_EQ(o.find("a"), nullptr);
    o["c"] = "x";
    EXPECT_EQ(json::to_compact(o), R"({"B":2,"b":4,"c":"x"})");

    // With repeated keys the later value wins: z ends as 2 and a as 3.
    auto built = json::Object::from_unsorted({{"z", 1}, {"a", 1}, {"z", 2}, {"a", 3}, {"m", 0}});
    EXPECT_EQ(json::to_compact(built), R"({"a":3,"m":0,"z":2})");
    // Keys compare by their UTF-8 bytes: "é" (C3 A9) sorts after "z".
    EXPECT_EQ(json::to_compact(json::Object{{"é", 1}, {"z", 2}}), R"({"z":2,"é":1})");
}

namespace {

std::string given_keys(const json::Object& o) {
    std::string out;
    // Keys in given order, each followed by a comma.
    for (const json::Object::Member* m : json::members_in_given_order(o)) out += m->first + ",";
    return out;
}

}  // namespace

TEST(JsonObject, GivenOrderRidesBesideByteOrder) {
    // Walks and equality use byte order, while the given order remembers first appearance; the
    // repeated z keeps first place but takes the value 2.
    auto sort = json::Object::from_given_order({{"z", 1}, {"a", -1}, {"m", 1}, {"z", 2}});
    EXPECT_EQ(json::to_compact(sort), R"({"a":-1,"m":1,"z":2})");  // walks stay in byte order
    EXPECT_EQ(given_keys(sort), "z,a,m,");  // a repeated key keeps its first place
    EXPECT_EQ(sort, json::Object::from_unsorted({{"a", -1}, {"m", 1}, {"z", 2}}));

    json::Object copy = sort;
    // In the copy, b is appended at the end of the given order and a drops out.
    copy.set("b", 1);
    EXPECT_TRUE(copy.erase("a"));
    EXPECT_EQ(given_keys(copy), "z,m,b,");
    EXPECT_EQ(given_keys(sort), "z,a,m,");  // the copy has its own order
    const json::Object moved = std::move(copy);
    EXPECT_EQ(given_keys(moved), "z,m,b,");

    // Keys given in byte order, and plain objects, need no order of their own.
    EXPECT_EQ(json::Object::from_given_order({{"a", 1}, {"b", 1}}).given_order(), nullptr);
    EXPECT_EQ(given_keys(json::Object::from_unsorted({{"b", 1}, {"a", 1}})), "a,b,");
}

TEST(JsonText, FloatNotation) {
    // Fixed notation runs from 0.00001 up to 1e15, with whole numbers keeping ".0"; 1e-6 and 1e16
    // switch to exponent form, and -0.0 keeps its sign.
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},
        {0.5, "0.5"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1e20, "1e20"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {-2.5, "-2.5"},
        {-0.0, "-0.0"},
        {123456.789, "123456.789"},
        {1.8446744073709552e19, "1.8446744073709552e19"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {0.1, "0.1"},
    };
    for (const auto& [d, text] : cases) {
        EXPECT_EQ(json::to_compact(Value(d)), text) << d;
        // Whatever is written reads back to the same double.
        EXPECT_EQ(json::parse(text).as_float(), d) << text;
    }
}

TEST(JsonText, CompactFormRoundTrips) {
    const char* cases[] = {
        R"(null)",
        R"([true,false,0,18446744073709551615,-9223372036854775808,1.5])",
        R"({"a":[],"b":{},"c":""})",
        R"("quote\" back\\ nl\n tab\t ctl\u0001 é 😀")",
    };
    for (const char* text : cases) EXPECT_EQ(json::to_compact(json::parse(text)), text);
    EXPECT_EQ(json::to_compact(json::parse(" { \"b\" : 1 , \"a\" : [ 1 , 2 ] } ")),
              R"({"a":[1,2],"b":1})");
    // A surrogate pair escape decodes to one UTF-8 character.
    EXPECT_EQ(json::parse("\"\\ud83d\\ude00\"").as_string(), "😀");
    // An integer one above the uint64 maximum is read as a Float.
    EXPECT_EQ(json::parse("18446744073709551616").kind(), json::Kind::Float);
}

TEST(JsonText, RejectsMalformedText) {
    // A lone high surrogate, a leading zero, trailing data and a non-string key are all rejected.
    for (const char* text : {"", "[1,", "{\"a\" 1}", "tru", "\"\\ud800\"", "01x", "[1] 2", "{1:2}"})
        EXPECT_THROW(json::parse(text), Error) << text;
    // 2000 unclosed brackets must throw Error.
    EXPECT_THROW(json::parse(std::string(2000, '[')), Error);
}

TEST(JsonHelpers, Truthiness) {
    struct Case {
        const char* json;
        bool truthy, trimmed;
    };
    const Case cases[] = {
        {"null", false, false},   {"false", false, false}, {"true", true, true},
        {"0", false, false},      {"-0.0", false, false},  {"0.0", false, false},
        {"-1", true, true},       {"0.5", true, true},     {"\"\"", false, false},
        {"\" \"", true, false},   {"\"\\u3000\\t\"", true, false},
        {"\" a \"", true, true},  {"[]", true, true},      {"{}", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json::is_truthy(json::parse(c.json)), c.truthy) << c.json;
        EXPECT_EQ(json::is_truthy_trimmed(json::parse(c.json)), c.trimmed) << c.json;
    }
}

TEST(JsonHelpers, IdKey) {
    // Strings give their bare text and {"$oid": string} gives the string; every other value gives
    // compact JSON with sorted keys.
    const std::pair<const char*, const char*> cases[] = {
        {"null", "null"},
        {"true", "true"},
        {"7", "7"},
        {"\"7\"", "7"},
        {"1.0", "1.0"},
        {"-3", "-3"},
        {R"({"$oid":"ab12"})", "ab12"},
        {R"({"$oid":5})", R"({"$oid":5})"},
        {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
        {"[1,\"x\"]", "[1,\"x\"]"},
    };
    for (const auto& [json_text, key] : cases) {
        Value v = json::parse(json_text);
        EXPECT_EQ(json::id_key(&v), key) << json_text;
    }
    // A null pointer gives the same key as a JSON null.
    EXPECT_EQ(json::id_key(nullptr), "null");
}

// A value nested far deeper than the stack could hold one native frame per
// level of, alternating arrays and objects.
Value nested_value(std::size_t levels) {
    Value v = 1;
    for (std::size_t i = 0; i < levels; ++i) {
        // Even steps wrap the value in [value, "beside"] and odd steps in {"k": value}.
        if (i % 2 == 0) {
            json::Array items;
            items.push_back(std::move(v));
            items.emplace_back("beside");
            v = Value(std::move(items));
        } else {
            json::Object members;
            members.set("k", std::move(v));
            v = Value(std::move(members));
        }
    }
    return v;
}

// Destruction used to recurse once per level and overflow the stack; run in
// a child process, so that a regression fails this test only.
TEST(JsonValueDeathTest, DeepValuesAreDestroyedWithoutOverflow) {
    // Runs in a child process. Destroying a 300 000-level value, assigning over a 200 000-level
    // one and destroying one held in an object must all finish, and the exit code is 0 only if the
    // assignment left the new object.
    EXPECT_EXIT(
        {
            { Value deep = nested_value(300'000); }
            // Replacing a deep value and destroying one held in an object.
            Value held = nested_value(200'000);
            held = Value(json::Object{{"a", 1}});
            { json::Object outer; outer.set("x", nested_value(200'000)); }
            std::exit(held == Value(json::Object{{"a", 1}}) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(JsonValue, CopiesAndMovesOfNestedValues) {
    // Copy, move and assignment to a moved-from value must each yield a value equal to the
    // 100-level original.
    const Value original = nested_value(100);
    Value copy = original;
    EXPECT_EQ(copy, original);
    Value moved = std::move(copy);
    EXPECT_EQ(moved, original);
    copy = moved;  // assignment to a moved-from value
    EXPECT_EQ(copy, original);
}
