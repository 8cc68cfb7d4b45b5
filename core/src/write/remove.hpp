// Removal planning, with the archive copy kept for models that have an
// archive model ("<Name>Deleted", derived when the model is registered).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "permission/access.hpp"
#include "schema/schema.hpp"
#include "write/update.hpp"

namespace quillmoor::write {

// The name of the model that keeps the removed documents of `model`.
std::string archive_name(std::string_view model);

// {"archiveCollection", "deleteCommand": deleteMany, "findCommand"} or
// {"needsProbe": ...}. With an `archive` model the find command fetches the
// documents to archive (the Host passes them to plan_archive_docs before it
// deletes); without one both archive members are null. The creator probe
// works as for plan_update, refusing with "无删除权限"; a removal allowed
// only to the probed document's creator is confined to that creator's
// documents, in the find command as in the delete.
json::Value plan_remove(const schema::Schema& schema, const schema::Schema* archive,
                        const permission::RequestContext* ctx, json::Value condition,
                        const ProbeOutcome& probe);

// {"command": insertMany into the archive collection}: each element of
// `docs` (an empty document for one that is not an object) with "deletedAt"
// set to `now`.
json::Value plan_archive_docs(const schema::Schema& archive, json::Array docs, std::int64_t now);

}  // namespace quillmoor::write
