// Reading a query tree back from the JSON form that a query plan hands to
// the Host (its "ast"), so that results can be finished against it.
#pragma once

#include "gql/query_node.hpp"
#include "json/value.hpp"

namespace quillmoor::computes {

// The inverse of gql::query_to_json. The root's name is its "model" when that
// is a non-empty string, else ""; a node keeps the string-valued members of
// its "params" object, and its "fields" array in order (a non-string element
// becomes ""). Children come from the "relations" object in key order, each
// named by its key. Throws "Ast 必须是对象" when `value` is not an object and
// "RelAst 必须是对象" for a member of "relations" that is not one.
gql::QueryNode parse_ast_json(const json::Value& value);

}  // namespace quillmoor::computes
