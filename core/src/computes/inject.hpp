// Relation data that asynchronous computed fields depend on: which related
// documents (and which of their fields) a schema's asynchronous computes
// need, adding the missing selections to a query before it is planned, and
// removing exactly what was added from the results afterwards.
#pragma once

#include <string>
#include <vector>

#include "gql/query_node.hpp"
#include "json/value.hpp"
#include "schema/schema.hpp"

namespace quillmoor::computes {

// One relation an asynchronous compute needs, with the fields of the related
// documents it reads (empty: the relation's documents as such).
struct RelDep {
    std::string name;
    std::vector<std::string> fields;
};

// One addition made to a query: either a whole relation selection (`all`) or
// fields appended to a relation the query already selected.
struct InjectEntry {
    std::string relation;
    bool all = false;
    std::vector<std::string> fields;  // the appended fields when not `all`
};

using InjectInfo = std::vector<InjectEntry>;

// The relation dependencies of the schema's asynchronous computes, in
// compute order and then dependency order. A dependency is a relation name
// or a GQL selection such as "author { name avatar }"; plain field names
// and "_id" are not relation dependencies. Throws the GQL parser's error for
// a malformed selection.
std::vector<RelDep> collect_relation_deps(const schema::Schema& schema);

// Adds the relation dependencies of `schema` to the direct relations of
// `root`: a missing relation is appended with the needed fields, an existing
// one gets the needed fields it lacks. Returns what was added. Throws as
// collect_relation_deps does; `root` is then unchanged.
InjectInfo inject_relation_deps(gql::QueryNode& root, const schema::Schema& schema);

// The same with dependencies already collected.
InjectInfo inject_relation_deps(gql::QueryNode& root, const std::vector<RelDep>& deps);

// Removes from each object of `items` what `info` records as added: whole
// relation members, or the appended fields of the related document(s).
// Anything that is not an object is left alone.
void strip_injected(json::Array& items, const InjectInfo& info);

// [{"fields": [...], "name": relation}, ...] in list order.
json::Value rel_deps_to_json(const std::vector<RelDep>& deps);

// {"relations": {relation: "__all__" or [fields]}}; of two entries for one
// relation the later is kept.
json::Value inject_info_to_json(const InjectInfo& info);

// Reads the JSON form back. A missing or malformed "relations" member gives
// an empty list; a member that is neither "__all__" nor an array is skipped,
// and a non-string element of a field array is read as "".
InjectInfo inject_info_from_json(const json::Value* value);

}  // namespace quillmoor::computes
