/*
 * Tests how computes run over query results. parse_ast_json rebuilds a query tree from its JSON
 * form. ResultProcessor and process_document walk a document against that tree and its schema:
 * they drop unselected members, fill missing fields with typed defaults, and call a Host for
 * synchronous computes. One processor serves every document of a query, and a missing host or
 * model fails only once a non-null document needs it. async_fn_refs lists the asynchronous compute
 * references a caller may read.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "computes/run/ast.hpp"
#include "computes/run/prepare.hpp"
#include "computes/run/process.hpp"
#include "error.hpp"
#include "gql/query_node.hpp"
#include "json/text.hpp"
#include "schema/registry.hpp"
#include "support.hpp"

namespace quillmoor::computes {
namespace {

using json::Value;
using test_support::error_of;
using test_support::registry_with;

std::string compact(const Value& v) { return json::to_compact(v); }

// Answers every compute with the number of calls so far.
class CountingHost final : public Host {
public:
    Value call_sync(std::string_view fn_ref, const Value&) override {
        calls.emplace_back(fn_ref);
        // The count is taken after recording, so the first call answers 1.
        return Value(static_cast<unsigned long long>(calls.size()));
    }
    // Every asynchronous call fails, so tests using this host stay on synchronous computes.
    Value call_async(std::string_view fn_ref, const Value&) override { fail("async {}", {fn_ref}); }
    std::vector<std::string> calls;
};

TEST(ParseAstJson, ReadsBackTheJsonFormOfAQuery) {
    // Relations already in name order come back exactly as written.
    const gql::QueryNode parsed =
        gql::parse_query("Post(limit: $l, sort: $s) { title body author { name } comments(limit: $c) { text } }");
    const Value json = gql::query_to_json(parsed);
    EXPECT_EQ(compact(gql::query_to_json(parse_ast_json(json))), compact(json));

    // Children are ordered by name whatever the text order was.
    const gql::QueryNode root = parse_ast_json(gql::query_to_json(gql::parse_query("P { b { x } a { y } }")));
    ASSERT_EQ(root.relations.size(), 2u);
    EXPECT_EQ(root.relations[0].name, "a");
    EXPECT_EQ(root.relations[1].name, "b");
}

TEST(ParseAstJson, IsLenientWithMembersButNotWithNodes) {
    const gql::QueryNode root = parse_ast_json(json::parse(
        R"({"model": "", "fields": ["a", 1, null], "params": {"p": "$x", "q": 2}, "relations": []})"));
    EXPECT_EQ(root.name, "");
    // Non-string field entries become empty names, params keep only string values, and an empty
    // model name is accepted.
    EXPECT_EQ(root.fields, (std::vector<std::string>{"a", "", ""}));
    EXPECT_EQ(root.params.size(), 1u);
    EXPECT_EQ(*root.param("p"), "$x");
    EXPECT_TRUE(root.relations.empty());

    // A wrong node shape is an error at any depth: a relation member that is not an object fails
    // even two levels down.
    EXPECT_EQ(error_of([] { parse_ast_json(json::parse("[]")); }), "Ast 必须是对象");
    EXPECT_EQ(error_of([] { parse_ast_json(json::parse(R"({"relations": {"a": {"relations": {"b": 1}}}})")); }),
              "RelAst 必须是对象");
}

const char* const kUser = R"({"name": "User", "timestamps": false,
    "fields": {"name": "string", "age": "int"},
    "computes": {"n": {"fn": true, "type": "int"}}})";
const char* const kPost = R"({"name": "Post", "timestamps": false,
    "fields": {"title": "string"},
    "relations": {"author": {"model": "User", "type": "one"},
                  "editors": {"model": "User"},
                  "lost": {"model": "Gone"}}})";

// One processor serves many documents; what it works out for the first one
// (including relation nodes reached only later) must hold for every other.
TEST(ResultProcessor, ServesManyDocumentsOfOneQuery) {
    const schema::SchemaRegistry registry = registry_with({kUser, kPost});
    gql::QueryNode root = gql::parse_query("Post { title author { name } editors { age n } }");
    CountingHost host;
    ResultProcessor processor(root, registry.get("Post"), registry, nullptr, &host);

    std::vector<Value> docs = {
        json::parse(R"({"_id": 1, "x": 1})"),
        json::parse(R"({"_id": 2, "author": {"_id": "u", "name": "A", "age": 3},
                        "editors": [{"_id": "e1", "name": "E"}, null, {"age": 9}]})"),
        json::parse(R"({"_id": 3, "title": "t", "author": {"name": "B", "x": 1}})"),
    };
    for (Value& doc : docs) processor.process(doc);
    // The unselected x is removed and the missing string field title is filled with an empty
    // string; the absent author and editors are not added.
    EXPECT_EQ(compact(docs[0]), R"({"_id":1,"title":""})");
    // Each editor gets age 0 when it is missing, drops the unselected name and keeps _id, and a
    // null entry stays null. The editors' n values are 2 and 3, while the host logs four calls
    // across the three documents, so not every call leaves a value in the output.
    EXPECT_EQ(compact(docs[1]),
              R"({"_id":2,"author":{"_id":"u","name":"A"},"editors":[{"_id":"e1","age":0,"n":2},null,{"age":9,"n":3}],"title":""})");
    // An author without _id gets none added, and the given title is kept.
    EXPECT_EQ(compact(docs[2]), R"({"_id":3,"author":{"name":"B"},"title":"t"})");
    EXPECT_EQ(host.calls, (std::vector<std::string>{"n", "n", "n", "n"}));
}

TEST(ResultProcessor, FailsOnlyWhenADocumentNeedsWhatIsMissing) {
    const schema::SchemaRegistry registry = registry_with({kUser, kPost});
    {
        // No host: a schema with synchronous computes cannot be processed.
        gql::QueryNode root = gql::parse_query("User { name }");
        Value doc = json::parse(R"({"_id": 1})");
        // The query does not select n, yet a User document still needs its synchronous compute and
        // fails without a host; a null document is left alone.
        EXPECT_EQ(error_of([&] { process_document(doc, root, registry.get("User"), registry, nullptr, nullptr); }),
                  "计算列 n 未注册同步实现");
        Value none;
        process_document(none, root, registry.get("User"), registry, nullptr, nullptr);
        EXPECT_TRUE(none.is_null());
    }
    {
        // A schema without computes needs no host.
        gql::QueryNode root = gql::parse_query("Post { title }");
        Value doc = json::parse(R"({"_id": 1, "x": 2})");
        process_document(doc, root, registry.get("Post"), registry, nullptr, nullptr);
        EXPECT_EQ(compact(doc), R"({"_id":1,"title":""})");
    }
    {
        gql::QueryNode root = gql::parse_query("Post { lost { a } }");
        // Building the processor and passing a null document never touch the unregistered model
        // Gone, but any object, even one without lost, fails.
        ResultProcessor processor(root, registry.get("Post"), registry, nullptr, nullptr);
        Value none;
        processor.process(none);
        Value doc = json::parse("{}");
        EXPECT_EQ(error_of([&] { processor.process(doc); }), "Schema 未注册: Gone");
    }
}

// Members are kept by name whatever order the object remembers them in.
TEST(ResultProcessor, KeepsMembersOfAnObjectWithAGivenOrder) {
    const schema::SchemaRegistry registry = registry_with({kPost});
    gql::QueryNode root = gql::parse_query("Post { title }");
    Value doc(json::Object::from_given_order(
        {{"x", Value(1)}, {"title", Value("t")}, {"_id", Value(1)}, {"a", Value(2)}}));
    process_document(doc, root, registry.get("Post"), registry, nullptr, nullptr);
    EXPECT_EQ(compact(doc), R"({"_id":1,"title":"t"})");
    ASSERT_NE(doc.as_object().given_order(), nullptr);
    // Removed members also leave the given order, which keeps title before _id even though the
    // compact text lists _id first.
    EXPECT_EQ(*doc.as_object().given_order(), (std::vector<std::string>{"title", "_id"}));
}

// A path of any length is taken apart without recursing per segment.
TEST(ResultProcessor, PrunesAlongVeryLongPaths) {
    const schema::SchemaRegistry registry = registry_with({kPost});
    std::string path = "title";
    // The path has 100000 extra segments, far deeper than the document. Pruning keeps the deepest
    // member that exists along the path and drops each b beside it.
    for (int i = 0; i < 100000; ++i) path += ".a";
    gql::QueryNode root;
    root.name = "Post";
    root.fields = {path};
    Value doc = json::parse(R"({"_id": 1, "title": {"a": {"a": 1, "b": 2}, "b": 3}})");
    process_document(doc, root, registry.get("Post"), registry, nullptr, nullptr);
    EXPECT_EQ(compact(doc), R"({"_id":1,"title":{"a":{"a":1}}})");
}

TEST(AsyncComputeRefs, FollowTheComputeReadRulesWithoutADocument) {
    const schema::SchemaRegistry registry = registry_with({R"({"name": "A", "computes": {
        "b": {"asyncFn": true, "fnRef": "x"}, "a": {"asyncFn": true, "read": ["hr"]},
        "c": {"asyncFn": true, "fnRef": "x", "read": ["creator"]}, "d": {"fn": true}}})"});
    const schema::Schema& schema = registry.get("A");
    const ComputePlan plan = build_compute_plan(schema);
    // Asynchronous computes come in name order, each giving its fnRef or, without one, its own
    // name; d is synchronous and left out. A staff caller loses a, read only by hr, but keeps c,
    // because a creator rule passes when no document is at hand.
    EXPECT_EQ(async_fn_refs(plan, schema, nullptr), (std::vector<std::string>{"a", "x", "x"}));
    const Value staff_ctx = json::parse(R"({"roles": ["staff"]})");
    const std::optional<permission::RequestContext> staff = permission::parse_context(&staff_ctx);
    EXPECT_EQ(async_fn_refs(plan, schema, &*staff), (std::vector<std::string>{"x", "x"}));
}

}  // namespace
}  // namespace quillmoor::computes
