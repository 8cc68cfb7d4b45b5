/*
 * Tests parse_query, which turns text like "Model(arg: $v) { field, rel(...) { ... } }" into a
 * QueryNode tree holding a name, params, fields and relations, and the JSON forms made by
 * query_to_json and relation_to_json. The cases cover accepted shapes and lenient rules, exact
 * error messages with token positions, how the tree and its JSON form differ on duplicates, the
 * 256-level nesting limit, and very deep or very wide inputs. Expected trees are written as JSON
 * and compared after both sides go through to_compact, so key order and spacing in the
 * expectations don't matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "error.hpp"
#include "gql/query_node.hpp"
#include "json/text.hpp"

namespace quillmoor::gql {
namespace {

struct ParseCase {
    const char* input;
    const char* expected_json;
};

TEST(GqlParser, ParsesToJsonTree) {
    // The root's JSON carries "model" and nested relations don't; empty braces and empty
    // parentheses give the same tree as the bare name.
    const ParseCase cases[] = {
        {"User", R"({"fields":[],"model":"User","params":{},"relations":{}})"},
        {"User{}", R"({"fields":[],"model":"User","params":{},"relations":{}})"},
        {"User()", R"({"fields":[],"model":"User","params":{},"relations":{}})"},
        {"User() {}", R"({"fields":[],"model":"User","params":{},"relations":{}})"},
        {"User(condition: $c, sort: $s) { name, email, posts(limit: $n) { title } }",
         R"({"fields":["name","email"],"model":"User","params":{"condition":"$c","sort":"$s"},)"
         R"("relations":{"posts":{"fields":["title"],"params":{"limit":"$n"},"relations":{}}}})"},
        {"Post { title, author { name } }",
         R"({"fields":["title"],"model":"Post","params":{},)"
         R"("relations":{"author":{"fields":["name"],"params":{},"relations":{}}}})"},
        // Commas in a selection: any number, anywhere.
        {"User { , a,, b , }", R"({"fields":["a","b"],"model":"User","params":{},"relations":{}})"},
        // Items need no separators at all.
        {"User { a b c { d } e }",
         R"({"fields":["a","b","e"],"model":"User","params":{},)"
         R"("relations":{"c":{"fields":["d"],"params":{},"relations":{}}}})"},
        // Trailing comma in arguments; leading "$" stripped from names only.
        {"User(a: $x,)", R"({"fields":[],"model":"User","params":{"a":"$x"},"relations":{}})"},
        {"User($where: $w, $$: v)",
         R"({"fields":[],"model":"User","params":{"":"v","where":"$w"},"relations":{}})"},
        {"User(a.$b: $x)", R"({"fields":[],"model":"User","params":{"a.$b":"$x"},"relations":{}})"},
        // The later argument of a name wins, also across the "$" spelling.
        {"User(a: $x, a: $y)", R"({"fields":[],"model":"User","params":{"a":"$y"},"relations":{}})"},
        {"User(where: $x, $where: $y)",
         R"({"fields":[],"model":"User","params":{"where":"$y"},"relations":{}})"},
        // Values: identifiers and references kept as written; punctuation drops the argument.
        {"User(a: @me, b: title)",
         R"({"fields":[],"model":"User","params":{"a":"@me","b":"title"},"relations":{}})"},
        {"User(a: , b: $x)", R"({"fields":[],"model":"User","params":{"b":"$x"},"relations":{}})"},
        {"User(a: : b: $x)", R"({"fields":[],"model":"User","params":{"b":"$x"},"relations":{}})"},
        // Arguments need no separating comma.
        {"User(a: $x b: $y)",
         R"({"fields":[],"model":"User","params":{"a":"$x","b":"$y"},"relations":{}})"},
        // Dots and dollars inside item names are part of the name.
        {"User { author.name, $x, a$b }",
         R"({"fields":["author.name","$x","a$b"],"model":"User","params":{},"relations":{}})"},
        // Duplicate fields kept; the JSON form keeps the later of two relations of a name.
        {"User { a, a }", R"({"fields":["a","a"],"model":"User","params":{},"relations":{}})"},
        {"User { p { x }, p { y } }",
         R"({"fields":[],"model":"User","params":{},)"
         R"("relations":{"p":{"fields":["y"],"params":{},"relations":{}}}})"},
        // An argument list alone makes a relation, and relations list by name.
        {"User { zs(limit: $n), as() }",
         R"({"fields":[],"model":"User","params":{},"relations":{)"
         R"("as":{"fields":[],"params":{},"relations":{}},)"
         R"("zs":{"fields":[],"params":{"limit":"$n"},"relations":{}}}})"},
        {"A { b(c: $c) { d(e: $e) { f } } }",
         R"({"fields":[],"model":"A","params":{},"relations":{"b":{"fields":[],"params":{"c":"$c"},)"
         R"("relations":{"d":{"fields":["f"],"params":{"e":"$e"},"relations":{}}}}}})"},
        // Whatever follows the first complete query is ignored.
        {"User { id } extra tokens }", R"({"fields":["id"],"model":"User","params":{},"relations":{}})"},
        {"User(a: $x) ) {", R"({"fields":[],"model":"User","params":{"a":"$x"},"relations":{}})"},
        {"User x { y }", R"({"fields":[],"model":"User","params":{},"relations":{}})"},
    };
    // SCOPED_TRACE tags each failure with its input, and the catch turns a thrown Error into one
    // failed case instead of ending the loop.
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.input);
        try {
            EXPECT_EQ(json::to_compact(query_to_json(parse_query(c.input))),
                      json::to_compact(json::parse(c.expected_json)));
        } catch (const Error& e) {
            ADD_FAILURE() << "unexpected error: " << e.message();
        }
    }
}

// Each message names the expected token, then either the actual token with its index in the token
// list, not a character offset, or an end-of-input form; in "User(a b)" the tokens are User, (, a,
// b, so b is at position 3.
TEST(GqlParser, ReportsSyntaxErrors) {
    const struct {
        const char* input;
        const char* message;
    } cases[] = {
        {"", "期望 id(undefined) 但已到达末尾"},
        {" 42 ", "期望 id(undefined) 但已到达末尾"},
        {"{ a }", "期望 id(undefined) 实际 p({) 位置 0"},
        {"@me { a }", "期望 id(undefined) 实际 ref(@me) 位置 0"},
        {"User(a b)", "期望 p(:) 实际 id(b) 位置 3"},
        {"User(a", "期望 p(:) 但已到达末尾"},
        {"User(, a: $x)", "期望 id(undefined) 实际 p(,) 位置 2"},
        {"User(a: $x,, b: $y)", "期望 id(undefined) 实际 p(,) 位置 6"},
        {"User(@a: $x)", "期望 id(undefined) 实际 ref(@a) 位置 2"},
        // The ")" is taken as the value, then the list has no end.
        {"User(a: )", "期望 id(undefined) 但已到达末尾"},
        {"User(a:", "期望 id(undefined) 但已到达末尾"},
        {"User(a: $x", "期望 id(undefined) 但已到达末尾"},
        {"User { name", "期望 p(}) 但已到达末尾"},
        {"User { a { b }", "期望 p(}) 但已到达末尾"},
        {"User {", "期望 p(}) 但已到达末尾"},
        {"User { @me }", "期望 id(undefined) 实际 ref(@me) 位置 2"},
        {"User { a: b }", "期望 id(undefined) 实际 p(:) 位置 3"},
        {"User { a(x: $y }", "期望 id(undefined) 实际 p(}) 位置 7"},
        {"User { a() ( }", "期望 id(undefined) 实际 p(() 位置 5"},
        // Digits vanish, so ")" becomes the value of limit and "{" an argument name.
        {"User(limit: 10) { id }", "期望 id(undefined) 实际 p({) 位置 5"},
    };
    // A case that parses without throwing is a failure; the message must match exactly.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        try {
            parse_query(c.input);
            ADD_FAILURE() << "parsed without error";
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

TEST(GqlParser, TreeKeepsDuplicateRelationsInOrder) {
    // Between the two p relations stands the field q, which lands in fields, so relations keep
    // their order apart from fields.
    const QueryNode root = parse_query("User(a: $x) { p { x }, q, p(s: $s) { y } }");
    EXPECT_EQ(root.name, "User");
    EXPECT_EQ(root.fields, std::vector<std::string>{"q"});
    // The tree keeps both relations named p, while the JSON form would keep only the later one.
    ASSERT_EQ(root.relations.size(), 2u);
    EXPECT_EQ(root.relations[0].name, "p");
    EXPECT_EQ(root.relations[0].fields, std::vector<std::string>{"x"});
    EXPECT_TRUE(root.relations[0].params.empty());
    EXPECT_EQ(root.relations[1].name, "p");
    EXPECT_EQ(root.relations[1].fields, std::vector<std::string>{"y"});

    ASSERT_NE(root.param("a"), nullptr);
    EXPECT_EQ(*root.param("a"), "$x");
    // Names are stored with "$" stripped, so a lookup spelled "$a" finds nothing.
    EXPECT_EQ(root.param("$a"), nullptr);
    ASSERT_NE(root.relations[1].param("s"), nullptr);
    EXPECT_EQ(*root.relations[1].param("s"), "$s");

    // relation_to_json has no "model" member, unlike the root's form.
    EXPECT_EQ(json::to_compact(relation_to_json(root.relations[1])),
              R"({"fields":["y"],"params":{"s":"$s"},"relations":{}})");
}

// "User { a { a { ... " with `levels` relations, the innermost holding `inner`.
std::string nested_query(std::size_t levels, const std::string& inner) {
    std::string text = "User {";
    for (std::size_t i = 0; i < levels; ++i) text += " a {";
    text += " " + inner + " ";
    // Runs levels + 1 times, so the root's brace is closed as well.
    for (std::size_t i = 0; i <= levels; ++i) text += "}";
    return text;
}

// Expected depth error, with the given token position appended.
std::string depth_error_at(std::size_t position) {
    return "查询嵌套过深（超过 256 层） 位置 " + std::to_string(position);
}

TEST(GqlParser, BoundsNestingDepth) {
    ASSERT_EQ(kMaxQueryDepth, 256u);

    // 256 relation levels, the deepest with a plain field: accepted in full.
    const QueryNode root = parse_query(nested_query(256, "leaf"));
    const QueryNode* node = &root;
    // Walks down exactly 256 single relations to reach the innermost node.
    for (std::size_t depth = 0; depth < 256; ++depth) {
        ASSERT_EQ(node->relations.size(), 1u) << "depth " << depth;
        node = &node->relations[0];
    }
    EXPECT_EQ(node->fields, std::vector<std::string>{"leaf"});
    EXPECT_TRUE(node->relations.empty());

    // A 257th level fails, whether it has a selection or only arguments.
    // The k-th "a" stands at token index 2k.
    const std::string cases[] = {
        nested_query(256, "b { c }"),
        nested_query(256, "b(x: $y)"),
        nested_query(257, "leaf"),
    };
    for (const std::string& text : cases) {
        try {
            parse_query(text);
            ADD_FAILURE() << "accepted 257 levels";
        } catch (const Error& e) {
            // "User {" takes tokens 0 and 1, and each " a {" adds two, so the 257th relation name,
            // whether a or b, is token 2 * 257 = 514 in all three cases.
            EXPECT_EQ(e.message(), depth_error_at(2 * 257));
        }
    }
}

TEST(GqlParser, DeepInputFailsWithoutExhaustingTheStack) {
    std::string text = "User {";
    // The braces are never closed, yet the error is the depth error at token 514 and not an
    // end-of-input error, so the parse stops at the limit before reaching the end.
    for (int i = 0; i < 100000; ++i) text += " a {";
    try {
        parse_query(text);
        ADD_FAILURE() << "accepted 100000 levels";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), depth_error_at(2 * 257));
    }
}

TEST(GqlParser, ParsesMillionFlatFields) {
    constexpr std::size_t count = 1000000;
    std::string text = "User(a: $x) {";
    // Each item " f," is three characters, plus one for the closing brace.
    text.reserve(text.size() + count * 3 + 1);
    for (std::size_t i = 0; i < count; ++i) text += " f,";
    text += "}";
    const QueryNode root = parse_query(text);
    // All million fields are kept, and the trailing comma adds none.
    EXPECT_EQ(root.fields.size(), count);
    EXPECT_TRUE(root.relations.empty());
    EXPECT_EQ(root.params.size(), 1u);
}

}  // namespace
}  // namespace quillmoor::gql
