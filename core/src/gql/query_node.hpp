// The syntax tree of a GQL query, its parser and its JSON form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gql/token.hpp"
#include "json/value.hpp"

namespace quillmoor::gql {

// One node type serves the root (name = model) and every relation below it
// (name = relation name as written in the selection).
struct QueryNode {
    std::string name;
    // Plain fields of the selection, in order, duplicates kept.
    std::vector<std::string> fields;
    // Relation items of the selection, in order, duplicates kept.
    std::vector<QueryNode> relations;
    // Argument name (leading "$" removed) -> text of the value token, which is
    // an identifier or a reference and never empty. A later argument of the
    // same name replaces an earlier one.
    std::unordered_map<std::string, std::string> params;

    // The value text of an argument, or null when the node has none of that name.
    const std::string* param(const std::string& key) const {
        auto it = params.find(key);
        return it == params.end() ? nullptr : &it->second;
    }
};

// Relation nodes may nest at most this deep below the root (a relation of the
// root is at depth 1). Query planning expands the first ten levels in full, so
// 256 leaves ample room for real queries while keeping the recursive descent,
// the tree walks of later stages and the tree's destruction far away from any
// stack limit.
inline constexpr std::size_t kMaxQueryDepth = 256;

// Tokenises and parses a query. Throws Error on the first syntax error:
//   "期望 {kind}({text}) 实际 {kind}({text}) 位置 {index}" for a mismatched token,
//   "期望 {kind}({text}) 但已到达末尾" when the tokens ran out,
// where the expected text is "undefined" if any identifier would do, and
//   "查询嵌套过深（超过 256 层） 位置 {index}" for a relation nested too deep.
// Tokens after the first complete query are ignored.
QueryNode parse_query(std::string_view text);

// The same over tokens already at hand (a caller that also reports them).
QueryNode parse_tokens(const std::vector<Token>& tokens);

// {"fields": [...], "model": name, "params": {...}, "relations": {...}}.
json::Value query_to_json(const QueryNode& root);

// A relation node: {"fields", "params", "relations"}, without the name, which
// is its key in the parent's "relations". Of several relations of one name
// the later one is kept there.
json::Value relation_to_json(const QueryNode& node);

}  // namespace quillmoor::gql
