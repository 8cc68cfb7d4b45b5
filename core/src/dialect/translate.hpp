// The entry point of SQL translation: a planner command and a back-end name
// in, SQL statements with bound parameters out, each read statement with the
// row shape that restore_rows uses to rebuild nested documents.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dialect/ir.hpp"
#include "json/value.hpp"
#include "schema/registry.hpp"

namespace quillmoor::dialect {

// One result column: where its value goes in the restored document. A joined
// relation is one column whose alias is the joined item's key and whose
// sub-shape holds the item's own columns (and its nested relations); its path
// names the member the items go to, a list when is_array is set and a single
// object otherwise.
struct ShapeColumn {
    std::string alias;              // the column's name in the result set
    std::vector<std::string> path;  // [field], or [relation] for a relation
    bool is_array = false;          // a to-many relation
    bool is_relation = false;       // sub_shape describes the joined items
    std::vector<ShapeColumn> sub_shape;
};

using RowShape = std::vector<ShapeColumn>;

struct Statement {
    std::string text;
    json::Array params;
    bool is_write = false;
    std::optional<RowShape> row_shape;  // none: no rows to restore
    std::vector<std::string> returning;
};

struct Translation {
    Backend backend;
    std::vector<Statement> stmts;
    json::Array unsupported;
    std::vector<std::string> warnings;

    // {backend, stmts, unsupported, warnings}; the statements as
    // {isWrite, params, returning, rowShape, text}.
    json::Value to_json() &&;
};

// Records that a condition (of the root when `as` is empty, else of the
// relation `as`) was rendered only in part: the rows it selects are more than
// asked for.
void report_partial_condition(Translation& out, std::string_view as);

// Dispatches on cmd.kind. Fails with "translate: 未支持的命令 kind = {}" for
// an unknown kind, "Schema 未注册（collection = {}）" for a collection no
// schema uses, and the messages of the write translators.
Translation translate(const schema::SchemaRegistry& registry, Backend backend, json::Value cmd);

// The JSON form of a row shape: {"columns": [{alias, isArray, path, subShape}]}.
json::Value shape_to_json(RowShape shape);

}  // namespace quillmoor::dialect
