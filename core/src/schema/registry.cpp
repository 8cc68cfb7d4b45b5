/*
 * Keeps registered schemas by name, each held as a shared const Schema. It also records the order
 * in which names were first registered and, for each collection, the positions of the names stored
 * under it. register_definition normalizes a definition and usually derives an archive schema from
 * it, and both go through store, which keeps names_, positions_ and collections_ in step.
 * find_by_collection answers with the earliest-registered name still mapped to that collection.
 */
#include "schema/registry.hpp"

#include <algorithm>
#include <string>

#include "error.hpp"

namespace quillmoor::schema {

namespace {

bool ends_with_deleted(std::string_view name) { return name.ends_with("Deleted"); }

}  // namespace

void SchemaRegistry::register_definition(const json::Value& defn) {
    const json::Object* obj = defn.if_object();
    if (!obj) fail("schema 定义必须是对象");
    const json::Value* name = obj->find("name");
    if (!name || !name->is_string()) fail("schema 缺少 name");

    // Build both schemas before storing either, so a failure (an allocation,
    // say) leaves the registry as it was.
    Schema schema = normalize(*obj);
    std::optional<Schema> archive;
    // A name ending in "Deleted" gets no archive, so registering "PostDeleted" directly creates no
    // "PostDeletedDeleted".
    if (!schema.is_archive && !ends_with_deleted(schema.name))
        archive = normalize(archive_definition(*obj, schema).as_object());

    names_.reserve(names_.size() + 2);
    schemas_.reserve(schemas_.size() + 2);
    store(std::move(schema));
    if (archive) store(std::move(*archive));
}

void SchemaRegistry::store(Schema schema) {
    auto it = schemas_.find(schema.name);
    if (it == schemas_.end()) {
        const std::size_t position = names_.size();
        names_.push_back(schema.name);
        positions_.emplace(schema.name, position);
        // Positions only grow, so appending keeps each collection's list sorted; the lower_bound
        // calls below depend on that.
        collections_[schema.collection].push_back(position);  // the last position yet
        std::string key = schema.name;
        schemas_.emplace(std::move(key), std::make_shared<const Schema>(std::move(schema)));
        return;
    }
    // A name registered again keeps its position, under its new collection.
    const std::string& previous = it->second->collection;
    if (previous != schema.collection) {
        // Example: a name at position 3 moving from collection a [1,3] to b [5] leaves a [1] and b
        // [3,5]. An emptied list is erased, so find_by_collection never takes front() of an empty
        // list.
        const std::size_t position = positions_.find(schema.name)->second;
        auto old_list = collections_.find(previous);
        std::vector<std::size_t>& from = old_list->second;
        from.erase(std::lower_bound(from.begin(), from.end(), position));
        if (from.empty()) collections_.erase(old_list);
        std::vector<std::size_t>& to = collections_[schema.collection];
        to.insert(std::lower_bound(to.begin(), to.end(), position), position);
    }
    // References from find and get point at the replaced Schema, which lives on only while a
    // SchemaPtr from get_shared still holds it.
    it->second = std::make_shared<const Schema>(std::move(schema));
}

bool SchemaRegistry::has(std::string_view name) const { return schemas_.find(name) != schemas_.end(); }

const Schema* SchemaRegistry::find(std::string_view name) const {
    auto it = schemas_.find(name);
    return it == schemas_.end() ? nullptr : it->second.get();
}

const Schema& SchemaRegistry::get(std::string_view name) const {
    if (const Schema* s = find(name)) return *s;
    fail("Schema 未注册: {}", {name});
}

SchemaPtr SchemaRegistry::get_shared(std::string_view name) const {
    auto it = schemas_.find(name);
    if (it == schemas_.end()) fail("Schema 未注册: {}", {name});
    return it->second;
}

const Schema* SchemaRegistry::find_by_collection(std::string_view collection) const {
    auto it = collections_.find(collection);
    // front() is the lowest position, which is the earliest-registered name mapped to this
    // collection.
    return it == collections_.end() ? nullptr : find(names_[it->second.front()]);
}

const Schema& SchemaRegistry::by_collection(std::string_view collection) const {
    if (const Schema* s = find_by_collection(collection)) return *s;
    fail("Schema 未注册（collection = {}）", {collection});
}

}  // namespace quillmoor::schema
