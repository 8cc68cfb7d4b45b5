// Paging and ordering of list reads: the page a request asks for, a list
// query planned together with its count, the order of two-phase results, and
// whether a sort needs joined data.
#pragma once

#include <optional>

#include "gql/query_node.hpp"
#include "json/value.hpp"
#include "permission/access.hpp"
#include "schema/registry.hpp"
#include "schema/schema.hpp"

namespace quillmoor::command {

inline constexpr double kDefaultPageSize = 50;
inline constexpr double kMaxPageSize = 5000;

// A page figure from any value: null and false 0, true 1, a number
// truncated toward zero, a string read as an integer ("+12", "-3"; 0 when it
// does not fit 64 bits) or else as a float literal ("12.5", "1e3", "inf"),
// not truncated; anything unreadable, NaN, arrays and objects 0. A missing
// value is passed as null.
double to_page_number(const json::Value* value) noexcept;

// An integral figure up to 2^53 in magnitude as a JSON integer, any other
// finite figure as a float, infinity and NaN as 0.
json::Value normalize_number(double x);

// A zero-based page index and the rows per page, not yet normalised.
struct Page {
    double page = 0;
    double page_size = kDefaultPageSize;
};

// From explicit "page" / "pageSize" parameters when either is present,
// otherwise from the root's `skip` and `limit` arguments.
Page resolve_page(const gql::QueryNode& root, const json::Value& params);

// {"page": n, "pageSize": n}, both normalised.
json::Value page_to_json(const Page& page);

// The plan of plan_query with the page written into the query's `skip` and
// `limit` parameters, plus "countCommand" (owner-filtered like the list),
// "page", "pageSize" and "hasMore" (whether `total` rows reach past this
// page; no total counts as 0). `params` is changed as plan_query changes it,
// gets the page, and gives up its condition to the count. Throws
// plan_query's errors.
json::Value plan_query_with_count(gql::QueryNode& root, const schema::Schema& schema,
                                  json::Value& params, const schema::SchemaRegistry& registry,
                                  const permission::RequestContext* ctx,
                                  std::optional<double> total);

// Puts the rows of a two-phase query back in the order of the phase-one ids
// (compared by their id text): a stable sort in which rows whose id is not
// listed go last. Without a sort (null or missing) or with fewer than two ids
// the order is left as it is.
void restore_sort_order(json::Array& items, const json::Array& ids, const json::Value* sort);

// Whether a whole {"$sort": {...}} stage sorts on a dotted path, that is on
// data joined from a relation. A bare sort object, or anything else, is not.
bool sorts_by_relation(const json::Value* sort) noexcept;

}  // namespace quillmoor::command
