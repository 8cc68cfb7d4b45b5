/*
 * Turns a raw schema definition object into a Schema. Fields, relations and computed fields are
 * read leniently: a missing member or one of the wrong type falls back to a default. createdAt and
 * updatedAt are added unless timestamps are turned off. archive_definition builds, from the same
 * raw definition, a second definition for the model that holds removed documents, and the registry
 * then normalizes that one too.
 */
#include "json/helpers.hpp"
#include "schema/schema.hpp"

namespace quillmoor::schema {

namespace {

using json::Object;
using json::Value;

// Any string is taken here, even an empty one, unlike non_empty_or below.
std::string_view str_or(const Value* v, std::string_view fallback) {
    return v && v->is_string() ? std::string_view(v->as_string()) : fallback;
}

// An empty string counts as missing. A relation with localField "" therefore still joins on "_id".
std::string non_empty_or(const Value* v, std::string_view fallback) {
    if (v && v->is_string() && !v->as_string().empty()) return v->as_string();
    return std::string(fallback);
}

bool truthy(const Value* v) { return v && json::is_truthy(*v); }

// An array gives its string elements; anything else gives no list.
RoleList role_list(const Value* v) {
    // Non-string elements are dropped, so ["admin", 3] gives ["admin"]. A missing or non-array
    // value gives nullopt, which is distinct from the empty list that [] gives.
    const json::Array* items = v ? v->if_array() : nullptr;
    if (!items) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(items->size());
    for (const Value& item : *items)
        if (item.is_string()) out.push_back(item.as_string());
    return out;
}

FieldDef field_def(const Value& def) {
    FieldDef f;
    // A bare string gives only the type: "number" yields type number with every other member left
    // at its default.
    if (const std::string* s = def.if_string()) {
        f.type = *s;
        return f;
    }
    const Object* o = def.if_object();
    // A definition that is neither a string nor an object gives the default FieldDef.
    if (!o) return f;
    f.type = str_or(o->find("type"), "");
    const Value* required = o->find("required");
    // Only the boolean true makes a field required; a non-boolean such as 1 does not.
    f.required = required && required->is_bool() && required->as_bool();
    // A null default is treated as no default.
    if (const Value* d = o->find("default"); d && !d->is_null()) f.default_value = *d;
    f.read = role_list(o->find("read"));
    f.write = role_list(o->find("write"));
    if (const Value* nested = o->find("fields"); truthy(nested)) f.fields = *nested;
    return f;
}

RelationDef relation_def(const std::string& name, const Value& def) {
    const Object* o = def.if_object();
    const Value* none = nullptr;
    // A non-object definition reads every member as absent. It still yields a relation, with an
    // empty model and all the defaults below.
    auto member = [&](std::string_view key) { return o ? o->find(key) : none; };
    RelationDef r;
    r.model = non_empty_or(member("model"), "");
    r.type = non_empty_or(member("type"), "many");
    r.local_field = non_empty_or(member("localField"), "_id");
    // foreignField defaults to the relation's own name. For example, relation "posts" with only
    // model "Post" matches each Post whose "posts" field equals the parent's _id.
    r.foreign_field = non_empty_or(member("foreignField"), name);
    r.read = role_list(member("read"));
    return r;
}

ComputeDef compute_def(const std::string& name, const Value& def) {
    ComputeDef c;
    c.name = name;
    const Object* o = def.if_object();
    // A non-object compute keeps only its name.
    if (!o) return c;
    c.type = non_empty_or(o->find("type"), "any");
    c.fn = truthy(o->find("fn"));
    c.async_fn = truthy(o->find("asyncFn"));
    if (const Value* ref = o->find("fnRef"); ref && ref->is_string() && !ref->as_string().empty())
        c.fn_ref = ref->as_string();
    if (const Value* lookup = o->find("lookup"); truthy(lookup)) c.lookup = *lookup;
    // depends is read only when it is an array, so role_list cannot return nullopt here and the
    // dereference holds. Non-string entries are dropped.
    if (const Value* deps = o->find("depends"); deps && deps->is_array())
        c.depends = *role_list(deps);
    c.read = role_list(o->find("read"));
    return c;
}

}  // namespace

const FieldDef* Schema::field(std::string_view key) const {
    auto it = fields.find(key);
    return it == fields.end() ? nullptr : &it->second;
}

const RelationDef* Schema::relation(std::string_view key) const {
    auto it = relations.find(key);
    return it == relations.end() ? nullptr : &it->second;
}

Schema normalize(const Object& defn) {
    Schema s;
    // This relies on the caller having checked that "name" exists and is a string;
    // register_definition does so before calling.
    s.name = defn.find("name")->as_string();
    s.collection = non_empty_or(defn.find("collection"), s.name);
    const Value* ts = defn.find("timestamps");
    // Timestamps stay on unless the definition gives exactly false. A missing value, null, or a
    // string all leave them on.
    s.timestamps = !(ts && ts->is_bool() && !ts->as_bool());

    if (const Object* fields = defn.find("fields") ? defn.find("fields")->if_object() : nullptr) {
        // The extra two slots leave room for createdAt and updatedAt.
        s.fields.reserve(fields->size() + 2);
        for (const auto& [name, def] : *fields) {
            // "__pk_col" names the key column of a table read from a catalogue:
            // it describes the table, not a field of its documents.
            if (name == "__pk_col") {
                if (def.is_string() && !def.as_string().empty()) s.key_column = def.as_string();
                continue;
            }
            s.fields.emplace(name, field_def(def));
        }
    }
    if (s.timestamps) {
        FieldDef stamp;
        stamp.type = "number";
        // try_emplace keeps a declared createdAt or updatedAt as it was declared. The stamps only
        // fill in whichever is missing.
        s.fields.try_emplace("createdAt", stamp);
        s.fields.try_emplace("updatedAt", std::move(stamp));
    }
    if (const Value* rels = defn.find("relations"); rels && rels->is_object()) {
        for (const auto& [name, def] : rels->as_object())
            s.relations.emplace(name, relation_def(name, def));
    }
    if (const Value* comps = defn.find("computes"); comps && comps->is_object()) {
        s.computes.reserve(comps->as_object().size());
        for (const auto& [name, def] : comps->as_object())
            s.computes.push_back(compute_def(name, def));
    }
    s.id_prefix = str_or(defn.find("idPrefix"), "");
    s.read = role_list(defn.find("read"));
    s.write = role_list(defn.find("write"));
    if (const Value* idx = defn.find("indexes"); idx && idx->is_array()) s.indexes = idx->as_array();
    if (const Value* ds = defn.find("datasource"); ds && ds->is_string() && !ds->as_string().empty())
        s.datasource = ds->as_string();
    s.is_archive = truthy(defn.find("_isArchive"));
    return s;
}

Value archive_definition(const Object& defn, const Schema& source) {
    Object fields;
    if (const Value* raw = defn.find("fields"); raw && raw->is_object()) fields = raw->as_object();
    // deletedAt is set after copying the source fields, so it replaces any declared deletedAt.
    fields.set("deletedAt", Object{{"type", "number"}});

    Object archive;
    // Names come from the normalized source, so the collection default has already been applied:
    // model Post with no collection gives PostDeleted in collection Post_deleted.
    archive.set("name", source.name + "Deleted");
    archive.set("collection", source.collection + "_deleted");
    archive.set("fields", std::move(fields));
    archive.set("idPrefix", "");
    // This flag makes normalize set is_archive, so register_definition derives no archive of this
    // archive.
    archive.set("_isArchive", true);
    const Value* indexes = defn.find("indexes");
    archive.set("indexes", indexes ? *indexes : Value(json::Array{}));
    if (const Value* ds = defn.find("datasource")) archive.set("datasource", *ds);
    // Removed documents are as confidential as they were before removal.
    for (std::string_view key : {"read", "write"})
        if (const Value* rules = defn.find(key)) archive.set(std::string(key), *rules);
    return archive;
}

}  // namespace quillmoor::schema
