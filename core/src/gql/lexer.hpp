// Splitting GQL query text into tokens.
#pragma once

#include <string_view>
#include <vector>

#include "gql/token.hpp"
#include "json/value.hpp"

namespace quillmoor::gql {

// The tokens of a query text, in order. Never fails: characters that cannot
// start or continue a token (digits at a token start, quotes, operators, any
// non-ASCII character) are dropped, and structural problems are left for the
// parser to report by token position.
std::vector<Token> tokenize(std::string_view text);

// [{"t": kind name, "v": text}, ...] in token order.
json::Value tokens_to_json(const std::vector<Token>& tokens);

}  // namespace quillmoor::gql
