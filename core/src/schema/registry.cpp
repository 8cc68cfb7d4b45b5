#include "schema/registry.hpp"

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
        names_.push_back(schema.name);
        std::string key = schema.name;
        schemas_.emplace(std::move(key), std::make_shared<const Schema>(std::move(schema)));
    } else {
        it->second = std::make_shared<const Schema>(std::move(schema));
    }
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

const Schema& SchemaRegistry::by_collection(std::string_view collection) const {
    for (const auto& [name, schema] : schemas_)
        if (schema->collection == collection) return *schema;
    fail("Schema 未注册（collection = {}）", {collection});
}

}  // namespace quillmoor::schema
