/*
 * Tests SchemaRegistry. register_definition normalises a raw JSON definition into a Schema,
 * filling defaults and dropping badly typed members. It also registers a derived archive named
 * <name>Deleted, with collection <collection>_deleted, unless the definition is flagged as an
 * archive or its name ends in Deleted. names() keeps registration order, re-registering a name
 * replaces its schema, and collection lookups follow the current registrations. field_names sorts
 * so the checks do not depend on how fields are stored.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "error.hpp"
#include "json/text.hpp"
#include "schema/registry.hpp"
#include "support.hpp"

using namespace quillmoor;
using schema::SchemaRegistry;
using test_support::error_of;
using test_support::registry_with;

namespace {

std::vector<std::string> field_names(const schema::Schema& s) {
    std::vector<std::string> names;
    for (const auto& [name, def] : s.fields) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(SchemaRegistry, MinimalDefinitionGetsEveryDefaultAndAnArchive) {
    auto r = registry_with({R"({"name": "User"})"});
    // An archive is listed right after the schema it was derived from.
    EXPECT_EQ(r.names(), (std::vector<std::string>{"User", "UserDeleted"}));

    const auto& user = r.get("User");
    // The collection defaults to the name, and timestamps add createdAt and updatedAt as number
    // fields.
    EXPECT_EQ(user.collection, "User");
    EXPECT_TRUE(user.timestamps);
    EXPECT_EQ(field_names(user), (std::vector<std::string>{"createdAt", "updatedAt"}));
    EXPECT_EQ(user.field("createdAt")->type, "number");
    EXPECT_EQ(user.id_prefix, "");
    EXPECT_TRUE(user.relations.empty());
    EXPECT_TRUE(user.computes.empty());
    EXPECT_FALSE(user.read || user.write || user.datasource);
    EXPECT_FALSE(user.is_archive);

    const auto& archive = r.get("UserDeleted");
    // The archive's collection is the source collection plus _deleted, and the archive adds
    // deletedAt.
    EXPECT_EQ(archive.collection, "User_deleted");
    EXPECT_TRUE(archive.is_archive);
    EXPECT_EQ(field_names(archive), (std::vector<std::string>{"createdAt", "deletedAt", "updatedAt"}));
    EXPECT_EQ(archive.field("deletedAt")->type, "number");
}

TEST(SchemaRegistry, NormalisesMembers) {
    auto r = registry_with({R"({
        "name": "Post", "collection": "", "timestamps": false, "idPrefix": "p_",
        "read": ["admin", 3, "user"], "write": "admin", "indexes": [{"fields": ["a"]}, 7],
        "datasource": "",
        "fields": {
            "age": "int", "bad": 5, "blob": {"type": 3, "required": 1, "default": null},
            "addr": {"type": "object", "required": true, "default": false,
                     "read": ["x"], "write": [], "fields": {"city": "string"}},
            "createdAt": "date"
        },
        "relations": {
            "author": {"model": "User", "type": ""}, "tags": 1,
            "likes": {"model": "Like", "type": "one", "localField": "postId", "foreignField": "pid", "read": ["a"]}
        },
        "computes": {"b": {"fn": 1}, "a": {"asyncFn": "yes", "type": ""},
                     "c": {"fnRef": "", "lookup": {}, "depends": ["x", 1, "y"], "read": []}, "d": 0}
    })"});
    const auto& s = r.get("Post");
    // An empty collection falls back to the name, and non-string read entries are dropped. A write
    // that is not a list is absent, every index entry is kept even when it is not an object, and
    // an empty datasource is absent.
    EXPECT_EQ(s.collection, "Post");
    EXPECT_FALSE(s.timestamps);
    EXPECT_EQ(s.id_prefix, "p_");
    EXPECT_EQ(*s.read, (std::vector<std::string>{"admin", "user"}));
    EXPECT_FALSE(s.write);
    EXPECT_EQ(s.indexes.size(), 2u);
    EXPECT_FALSE(s.datasource);
    EXPECT_EQ(field_names(s), (std::vector<std::string>{"addr", "age", "bad", "blob", "createdAt"}));

    EXPECT_EQ(s.field("age")->type, "int");
    // A non-string type becomes empty, and a hand-given createdAt keeps its type. required: 1
    // gives false, and a null default counts as no default.
    EXPECT_EQ(s.field("bad")->type, "");
    EXPECT_EQ(s.field("createdAt")->type, "date");
    const auto* blob = s.field("blob");
    EXPECT_EQ(blob->type, "");
    EXPECT_FALSE(blob->required);
    EXPECT_FALSE(blob->default_value);
    const auto* addr = s.field("addr");
    EXPECT_TRUE(addr->required);
    EXPECT_EQ(*addr->default_value, json::Value(false));
    EXPECT_EQ(*addr->read, std::vector<std::string>{"x"});
    // An empty write list is kept and differs from an absent one.
    EXPECT_TRUE(addr->write && addr->write->empty());
    EXPECT_EQ(json::to_compact(*addr->fields), R"({"city":"string"})");

    const auto* author = s.relation("author");
    EXPECT_EQ(author->model, "User");
    // An empty relation type becomes many, localField defaults to _id and foreignField to the
    // relation name. Even a non-object entry such as tags yields a relation, with an empty model.
    EXPECT_EQ(author->type, "many");
    EXPECT_EQ(author->local_field, "_id");
    EXPECT_EQ(author->foreign_field, "author");
    const auto* tags = s.relation("tags");
    EXPECT_EQ(tags->model, "");
    EXPECT_EQ(tags->foreign_field, "tags");
    const auto* likes = s.relation("likes");
    EXPECT_EQ(likes->type, "one");
    EXPECT_EQ(likes->local_field, "postId");
    EXPECT_EQ(likes->foreign_field, "pid");
    EXPECT_EQ(*likes->read, std::vector<std::string>{"a"});

    // Computes are sorted by name, and an empty or missing type becomes any. Truthy fn and asyncFn
    // values count as true, an empty fnRef is absent, and non-string depends entries are dropped.
    // A non-object entry such as d still becomes a compute.
    ASSERT_EQ(s.computes.size(), 4u);
    EXPECT_EQ(s.computes[0].name, "a");
    EXPECT_EQ(s.computes[0].type, "any");
    EXPECT_TRUE(s.computes[0].async_fn);
    EXPECT_FALSE(s.computes[0].fn);
    EXPECT_EQ(s.computes[1].name, "b");
    EXPECT_TRUE(s.computes[1].fn);
    const auto& c = s.computes[2];
    EXPECT_FALSE(c.fn_ref);
    EXPECT_TRUE(c.lookup);  // an empty object is truthy
    EXPECT_EQ(c.depends, (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(c.read && c.read->empty());
    EXPECT_EQ(s.computes[3].type, "any");

    // The archive copies the raw fields, the indexes and the data source.
    const auto& archive = r.get("PostDeleted");
    // The archive has timestamps even though the source does not. It copies fields, indexes and
    // datasource, so the hand-given createdAt keeps type date, and it has no relations, computes
    // or id prefix.
    EXPECT_EQ(archive.collection, "Post_deleted");
    EXPECT_TRUE(archive.timestamps);
    EXPECT_EQ(field_names(archive),
              (std::vector<std::string>{"addr", "age", "bad", "blob", "createdAt", "deletedAt", "updatedAt"}));
    EXPECT_EQ(archive.field("createdAt")->type, "date");
    EXPECT_EQ(archive.indexes.size(), 2u);
    EXPECT_TRUE(archive.relations.empty() && archive.computes.empty());
    EXPECT_EQ(archive.id_prefix, "");
}

TEST(SchemaRegistry, ArchivesAreSkippedForArchivesAndDeletedNames) {
    auto r = registry_with({R"({"name": "SoftDeleted"})", R"({"name": "A", "_isArchive": 1})",
                            R"({"name": "", "datasource": "pg"})"});
    // No archive is derived from a name already ending in Deleted or from a definition flagged
    // _isArchive. An empty name still gets the archive Deleted, with collection _deleted and the
    // datasource copied.
    EXPECT_FALSE(r.has("SoftDeletedDeleted"));
    EXPECT_FALSE(r.has("ADeleted"));
    EXPECT_EQ(r.names(), (std::vector<std::string>{"SoftDeleted", "A", "", "Deleted"}));
    EXPECT_EQ(r.get("Deleted").collection, "_deleted");
    EXPECT_EQ(*r.get("Deleted").datasource, "pg");
    EXPECT_TRUE(r.get("").timestamps);
}

TEST(SchemaRegistry, TimestampsOffOnlyForFalse) {
    auto r = registry_with({R"({"name": "N", "timestamps": null})", R"({"name": "Z", "timestamps": 0})",
                            R"({"name": "T", "timestamps": false})"});
    // Only false turns timestamps off; null and 0 keep them, and the archive of T has createdAt
    // regardless.
    EXPECT_TRUE(r.get("N").timestamps);
    EXPECT_TRUE(r.get("Z").timestamps);
    EXPECT_FALSE(r.get("T").timestamps);
    EXPECT_EQ(r.get("T").field("createdAt"), nullptr);
    EXPECT_NE(r.get("TDeleted").field("createdAt"), nullptr);
}

TEST(SchemaRegistry, ReRegistrationReplacesAndKeepsFirstPosition) {
    auto r = registry_with({R"({"name": "UserDeleted", "collection": "hand"})", R"({"name": "B"})",
                            R"({"name": "User", "fields": {"a": "int"}})"});
    EXPECT_EQ(r.get("UserDeleted").collection, "User_deleted");  // derived archive replaced the hand-made one
    r.register_definition(json::parse(R"({"name": "User", "collection": "people"})"));
    // Re-registering User keeps every name in its first position and replaces the whole schema, so
    // field a is gone and the archive follows the new collection people.
    EXPECT_EQ(r.names(), (std::vector<std::string>{"UserDeleted", "B", "BDeleted", "User"}));
    EXPECT_EQ(r.get("User").field("a"), nullptr);
    EXPECT_EQ(r.get("UserDeleted").collection, "people_deleted");
    EXPECT_EQ(&r.by_collection("people"), &r.get("User"));
    EXPECT_EQ(&r.by_collection("people_deleted"), &r.get("UserDeleted"));
}

TEST(SchemaRegistry, CollectionLookupFollowsRegistration) {
    auto r = registry_with({R"({"name": "UserDeleted", "collection": "hand"})", R"({"name": "A", "collection": "c"})",
                            R"({"name": "B", "collection": "c"})", R"({"name": "User"})"});
    // The archive registered by hand was replaced, and its collection with it.
    EXPECT_EQ(r.find_by_collection("hand"), nullptr);
    EXPECT_EQ(r.find_by_collection("User_deleted"), &r.get("UserDeleted"));
    // Of schemas sharing a collection the first registered is found, as long
    // as it keeps that collection.
    EXPECT_EQ(r.find_by_collection("c"), &r.get("A"));
    EXPECT_EQ(r.find_by_collection("c_deleted"), &r.get("ADeleted"));
    r.register_definition(json::parse(R"({"name": "A", "collection": "d"})"));
    // Once A moves to d, c resolves to B. Moving A back makes A win again, since it was registered
    // first, and nothing is left under d or d_deleted.
    EXPECT_EQ(r.find_by_collection("c"), &r.get("B"));
    EXPECT_EQ(r.find_by_collection("d"), &r.get("A"));
    r.register_definition(json::parse(R"({"name": "A", "collection": "c"})"));
    EXPECT_EQ(r.find_by_collection("c"), &r.get("A"));
    EXPECT_EQ(r.find_by_collection("d"), nullptr);
    EXPECT_EQ(r.find_by_collection("d_deleted"), nullptr);
}

TEST(SchemaRegistry, Errors) {
    SchemaRegistry r;
    const std::pair<const char*, const char*> bad[] = {
        {"[]", "schema 定义必须是对象"},
        {"null", "schema 定义必须是对象"},
        {R"({"name": 1})", "schema 缺少 name"},
        {R"({"collection": "x"})", "schema 缺少 name"},
    };
    for (const auto& [defn, message] : bad)
        EXPECT_EQ(error_of([&] { r.register_definition(json::parse(defn)); }), message) << defn;
    // Failed registrations add nothing, and lookups of unknown names or collections throw.
    EXPECT_TRUE(r.names().empty());
    EXPECT_EQ(error_of([&] { r.get("Nope"); }), "Schema 未注册: Nope");
    EXPECT_EQ(error_of([&] { r.by_collection("c"); }), "Schema 未注册（collection = c）");
}
