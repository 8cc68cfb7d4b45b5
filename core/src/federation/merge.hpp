// The in-memory join of a federated query: the rows of every fetch unit,
// attached under their relation names to the documents above them, one join
// edge after another. Each edge is a hash join on id_key of the parent's
// local member and the row's foreign member, so "7" matches 7 and
// {"$oid": "ab"} matches "ab". As NULL in a SQL join, a key that is null or
// missing, on either side, matches nothing.
#pragma once

#include <cstddef>

#include "json/value.hpp"

namespace quillmoor::federation {

// Child units are fetched without restriction to their parents' keys; a
// unit result longer than this is refused instead of joined.
inline constexpr std::size_t kMaxUnitRows = 100000;

// The root documents with every edge of the plan applied. `results` holds one
// array of rows per unit of `plan`'s "sources", the root unit's first; the
// arrays are consumed. An edge of cardinality "one" attaches the first
// matching row or null, any other cardinality the array of all matches. A
// parent whose local member is an array matches the rows whose foreign
// member is one of its elements.
//
// Throws "联邦计划缺少 sources", "联邦结果数与取数单元数不一致: results = {},
// sources = {}", "第 {} 个取数单元的结果必须是数组", "第 {} 个取数单元返回 {} 行，
// 超过联邦内存 join 上限 {}（拒绝静默全表拉取）", "非法 join 边：缺少 rel /
// cardinality" and "join 边引用了不存在的取数单元 key: {}".
json::Array merge_federated(const json::Value& plan, json::Array& results);

}  // namespace quillmoor::federation
