/*
 * Checks the two conversions behind page numbers: to_page_number reads any JSON value, or a null
 * pointer, as a double, and normalize_number turns a double back into a JSON number. Each test is
 * a table of cases checked one by one, with the input printed on failure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "command/page.hpp"
#include "json/text.hpp"

namespace quillmoor::command {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(PageNumber, FromEveryKindOfValue) {
    struct Case {
        const char* json;  // the value as JSON text
        double expected;
    };
    // JSON numbers drop their fraction toward zero, and 18446744073709551615 comes back as 2^64.
    // Strings of a sign and digits are read as 64-bit signed integers and give 0 once they leave
    // that range. Other strings parse as floats, so "12.5" is kept whole, "1e400" is infinity, and
    // NaN or trailing text gives 0.
    const Case cases[] = {
        {"null", 0}, {"false", 0}, {"true", 1}, {"[3]", 0}, {"{\"a\": 3}", 0},
        {"7", 7}, {"-7", -7}, {"7.9", 7}, {"-7.9", -7}, {"18446744073709551615", 18446744073709551616.0},
        // Integer texts: a sign and ASCII digits only.
        {"\" 12 \"", 12}, {"\"+12\"", 12}, {"\"-0012\"", -12}, {"\"-\"", 0}, {"\"+\"", 0},
        {"\"9223372036854775807\"", 9223372036854775807.0}, {"\"-9223372036854775808\"", -9223372036854775808.0},
        {"\"9223372036854775808\"", 0}, {"\"99999999999999999999\"", 0},
        // Anything else is a float literal, not truncated.
        {"\"12.5\"", 12.5}, {"\"-12.5\"", -12.5}, {"\"5.\"", 5}, {"\".5\"", 0.5}, {"\"1e3\"", 1000},
        {"\"+1.5E-1\"", 0.15}, {"\"\\u3000 2.5\\u00a0\"", 2.5},
        {"\"inf\"", kInf}, {"\"-Infinity\"", -kInf}, {"\"INF\"", kInf}, {"\"1e400\"", kInf},
        {"\"-1e400\"", -kInf}, {"\"1e-400\"", 0}, {"\"0.0000e500\"", 0},
        // Unreadable text and NaN.
        {"\"\"", 0}, {"\"   \"", 0}, {"\"nan\"", 0}, {"\"-NaN\"", 0}, {"\".\"", 0}, {"\"1e\"", 0},
        {"\"1e+\"", 0}, {"\"+-1\"", 0}, {"\"1_000\"", 0}, {"\"0x10\"", 0}, {"\"12abc\"", 0},
        {"\"infinit\"", 0}, {"\"\\uff11\"", 0},
    };
    for (const Case& c : cases) {
        const json::Value value = json::parse(c.json);
        EXPECT_EQ(to_page_number(&value), c.expected) << c.json;
    }
    EXPECT_EQ(to_page_number(nullptr), 0);
}

TEST(PageNumber, Normalize) {
    struct Case {
        double x;
        const char* expected;  // compact text
    };
    // Integers up to 2^53 in magnitude print without a fraction, and 2^53 + 2 keeps a trailing .0.
    // The values -0, both infinities and NaN all become 0.
    const Case cases[] = {
        {3, "3"}, {-3, "-3"}, {-0.0, "0"}, {12.5, "12.5"}, {9007199254740992.0, "9007199254740992"},
        {-9007199254740992.0, "-9007199254740992"}, {9007199254740994.0, "9007199254740994.0"},
        {kInf, "0"}, {-kInf, "0"}, {std::nan(""), "0"},
    };
    for (const Case& c : cases) EXPECT_EQ(json::to_compact(normalize_number(c.x)), c.expected) << c.x;
    // Negative results are stored as Int and non-negative ones as UInt.
    EXPECT_EQ(normalize_number(-3).kind(), json::Kind::Int);
    EXPECT_EQ(normalize_number(3).kind(), json::Kind::UInt);
}

}  // namespace
}  // namespace quillmoor::command
