#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gql/lexer.hpp"
#include "json/text.hpp"

namespace quillmoor::gql {
namespace {

// Tokens as "kind:text" separated by single spaces, e.g. "id:User p:{".
std::string render(const std::vector<Token>& tokens) {
    std::string out;
    for (const Token& t : tokens) {
        if (!out.empty()) out += ' ';
        out += kind_name(t.kind);
        out += ':';
        out += t.text;
    }
    return out;
}

struct LexCase {
    const char* input;
    const char* expected;
};

TEST(GqlLexer, Tokenizes) {
    const LexCase cases[] = {
        // Nothing to emit.
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"\u3000\u00a0\u2028\u0085", ""},
        // The six punctuation characters, each its own token.
        {"(){},:", "p:( p:) p:{ p:} p:, p::"},
        {"{a,b}", "p:{ id:a p:, id:b p:}"},
        // Identifier runs: letters, digits, _, ., $ after a letter, $ or _ start.
        {"$where author.name a1 $p.q x$y _z.9", "id:$where id:author.name id:a1 id:$p.q id:x$y id:_z.9"},
        {"1abc", "id:abc"},
        {".x", "id:x"},
        {"a-b", "id:a id:b"},
        // No number literals: digits at a token start vanish.
        {"User(limit: 10)", "id:User p:( id:limit p:: p:)"},
        // Quotes, operators and other ASCII symbols are dropped and split tokens.
        {"a\"b'c+d#e/f*g[h]i=j;k!l", "id:a id:b id:c id:d id:e id:f id:g id:h id:i id:j id:k id:l"},
        {"a\x01z", "id:a id:z"},
        // References: "@" plus letters, digits and _ only.
        {"@a.b", "ref:@a id:b"},
        {"a@b", "id:a ref:@b"},
        {"@_9x", "ref:@_9x"},
        {"@", "ref:@"},
        {"@$x", "ref:@ id:$x"},
        {"@@a", "ref:@ ref:@a"},
        {"(a: @)", "p:( id:a p:: ref:@ p:)"},
        // Non-ASCII white space separates like a space; other non-ASCII
        // characters are dropped whole and also end the token before them.
        {"a\u3000b\u00a0c", "id:a id:b id:c"},
        {"a\u0085b", "id:a id:b"},
        {"名字a", "id:a"},
        {"a名b", "id:a id:b"},
        {"x😀y", "id:x id:y"},
        {"é@é", "ref:@"},
        // Malformed UTF-8: each bad byte is skipped alone, so ASCII right after
        // a broken sequence is still seen.
        {"a\xff" "b", "id:a id:b"},
        {"\xe5\x90(", "p:("},
        {"x\xf0\x9f\x98", "id:x"},
    };
    for (const LexCase& c : cases) {
        EXPECT_EQ(render(tokenize(c.input)), c.expected) << "input: " << c.input;
    }
}

TEST(GqlLexer, TokenTextIsExactSubstring) {
    const std::vector<Token> tokens = tokenize("User(a: @me_2) { posts.title }");
    const std::vector<Token> expected = {
        {"User", TokenKind::Ident}, {"(", TokenKind::Punct},   {"a", TokenKind::Ident},
        {":", TokenKind::Punct},    {"@me_2", TokenKind::Ref}, {")", TokenKind::Punct},
        {"{", TokenKind::Punct},    {"posts.title", TokenKind::Ident}, {"}", TokenKind::Punct},
    };
    EXPECT_EQ(tokens, expected);
}

TEST(GqlLexer, JsonForm) {
    EXPECT_EQ(tokens_to_json(tokenize("User {id}")),
              json::parse(R"([{"t":"id","v":"User"},{"t":"p","v":"{"},)"
                          R"({"t":"id","v":"id"},{"t":"p","v":"}"}])"));
    EXPECT_EQ(json::to_compact(tokens_to_json(tokenize("(a: @me)"))),
              R"j([{"t":"p","v":"("},{"t":"id","v":"a"},{"t":"p","v":":"},)j"
              R"j({"t":"ref","v":"@me"},{"t":"p","v":")"}])j");
    EXPECT_EQ(tokens_to_json(tokenize("  ")), json::Value(json::Array{}));
}

}  // namespace
}  // namespace quillmoor::gql
