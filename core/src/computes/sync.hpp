// Defaults and synchronous computed fields of one document.
#pragma once

#include "computes/host.hpp"
#include "computes/plan.hpp"
#include "json/value.hpp"
#include "schema/schema.hpp"

namespace quillmoor::computes {

// The write side: fills every field of the schema that `doc` lacks or holds
// null with its default (descending into embedded objects), then evaluates
// the synchronous computed fields in name order, each seeing the document as
// it stands (defaults and earlier computes included), and stores each result
// as returned, null included. A `doc` that is not an object is returned as
// it is and no callback runs. Throws Error when a compute cannot run: without
// a host ("计算列 {} 未注册同步实现" with the compute's name) or with the
// host's own error.
json::Value apply_defaults_and_computes(json::Value doc, const schema::Schema& schema, Host* host);

// The read side: evaluates every synchronous compute of `plan` on `doc` in
// order and stores the results, then replaces results that are null with the
// zero value of the compute's type where it has one. The callbacks run even
// when `doc` is not an object; their results are then dropped. Throws as
// apply_defaults_and_computes does; `doc` may then hold earlier results.
void run_sync_computes(json::Value& doc, const ComputePlan& plan, Host* host);

}  // namespace quillmoor::computes
