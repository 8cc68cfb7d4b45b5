/*
 * Tests ParseCache, which returns the same QueryNode tree that parse_query gives, compared through
 * compact JSON from tree_of. The tests check that each caller gets its own copy, that size never
 * exceeds the capacity, and that failed parses and text longer than ParseCache::kMaxText are not
 * stored.
 */
#include <gtest/gtest.h>

#include <string>

#include "gql/cache.hpp"
#include "json/text.hpp"
#include "support.hpp"

namespace quillmoor::gql {
namespace {

using test_support::error_of;

std::string tree_of(const QueryNode& node) { return json::to_compact(query_to_json(node)); }

TEST(GqlParseCache, GivesTheParsersTreeEveryTime) {
    ParseCache cache;
    const char* text = "User(condition: $c) { name, posts(limit: $n) { title } }";
    const std::string expected = tree_of(parse_query(text));
    QueryNode first = cache.parse(text);
    EXPECT_EQ(tree_of(first), expected);
    // What a caller does to its copy never reaches the next one.
    first.fields.push_back("changed");
    first.relations.clear();
    first.params["condition"] = "$other";
    EXPECT_EQ(tree_of(cache.parse(text)), expected);
    // Two parses of one text make a single entry.
    EXPECT_EQ(cache.size(), 1u);
}

TEST(GqlParseCache, HoldsAtMostItsCapacity) {
    // With capacity 3 and ten distinct texts, the size stays at most 3, and re-parsing the evicted
    // "M0 { f }" keeps it at 3.
    ParseCache cache(3);
    for (int i = 0; i < 10; ++i) {
        const std::string text = "M" + std::to_string(i) + " { f }";
        EXPECT_EQ(tree_of(cache.parse(text)), tree_of(parse_query(text)));
        EXPECT_LE(cache.size(), 3u);
    }
    EXPECT_EQ(cache.size(), 3u);
    // An evicted text is parsed again, and still right.
    EXPECT_EQ(tree_of(cache.parse("M0 { f }")), tree_of(parse_query("M0 { f }")));
    EXPECT_EQ(cache.size(), 3u);
}

TEST(GqlParseCache, KeepsNoFailureAndNoOverlongText) {
    ParseCache cache;
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(error_of([&] { cache.parse("User {"); }), error_of([] { parse_query("User {"); }));
    EXPECT_EQ(cache.size(), 0u);

    std::string long_text = "User { ";
    while (long_text.size() <= ParseCache::kMaxText) long_text += "field, ";
    long_text += "}";
    EXPECT_EQ(tree_of(cache.parse(long_text)), tree_of(parse_query(long_text)));
    EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace quillmoor::gql
