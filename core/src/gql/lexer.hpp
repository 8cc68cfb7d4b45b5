// Splitting GQL query text into tokens.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "gql/token.hpp"
#include "json/value.hpp"

namespace quillmoor::gql {

// A token as it stands in the text: a view into the text, which must outlive
// it.
struct TokenView {
    std::string_view text;
    TokenKind kind;
};

// Reads the tokens of a query text one at a time, so that a reader can stop
// as soon as it has what it needs and nothing is held for the rest. Never
// fails: characters that cannot start or continue a token (digits at a token
// start, quotes, operators, any non-ASCII character) are dropped, and
// structural problems are left for the parser to report by token position.
class Lexer {
public:
    explicit Lexer(std::string_view text) noexcept : text_(text) {}

    // Reads the next token into `token`; false at the end of the text.
    bool next(TokenView& token) noexcept;

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// The tokens of a query text, in order.
std::vector<Token> tokenize(std::string_view text);

// [{"t": kind name, "v": text}, ...] in token order.
json::Value tokens_to_json(const std::vector<Token>& tokens);
// The same for the tokens of a text, with no token list in between.
json::Value tokens_to_json(std::string_view text);

}  // namespace quillmoor::gql
