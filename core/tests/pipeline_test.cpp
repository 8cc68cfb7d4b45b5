/*
 * Covers the pipeline helpers: reading query arguments from request parameters, placing single
 * stages in a stage list, and appending paging stages. It then runs build_stages and
 * build_projection on a registry of two related schemas. That test shows the order they need:
 * build_stages rewrites the query tree, turning object sub-selections into dotted field paths, and
 * build_projection reads the rewritten tree.
 */
#include <gtest/gtest.h>

#include <string>

#include "error.hpp"
#include "gql/query_node.hpp"
#include "json/text.hpp"
#include "pipeline/build.hpp"
#include "pipeline/util.hpp"
#include "schema/registry.hpp"

namespace quillmoor::pipeline {
namespace {

std::string compact(const json::Array& stages) { return json::to_compact(json::Value(stages)); }

TEST(PipelineUtil, ResolveArgument) {
    gql::QueryNode node = gql::parse_query("M(a: $x, b: @y, c: zz, d: $none, e: $nul)");
    const json::Value params = json::parse(R"({"x": 1, "y": [2], "z": "3", "nul": null})");
    struct Case {
        const char* arg;
        const char* expected;  // compact text, or nullptr for absent
    };
    // Each argument text is looked up in params without its first character, so zz finds z. An
    // absent parameter or argument gives nullptr, while a JSON null is returned but not present.
    const Case cases[] = {{"a", "1"}, {"b", "[2]"}, {"c", R"("3")"}, {"d", nullptr},
                          {"e", "null"}, {"f", nullptr}};
    for (const Case& c : cases) {
        const json::Value* got = resolve_argument(node, c.arg, &params);
        if (c.expected == nullptr) {
            EXPECT_EQ(got, nullptr) << c.arg;
        } else {
            ASSERT_NE(got, nullptr) << c.arg;
            EXPECT_EQ(json::to_compact(*got), c.expected) << c.arg;
        }
    }
    EXPECT_FALSE(present(resolve_argument(node, "e", &params)));
    // No parameters, or parameters that are not an object, resolve nothing.
    EXPECT_EQ(resolve_argument(node, "a", nullptr), nullptr);
    const json::Value list = json::parse(R"([{"x": 1}])");
    EXPECT_EQ(resolve_argument(node, "a", &list), nullptr);
}

TEST(PipelineUtil, SetStageReplacesFirstHolderOrAppends) {
    json::Array stages = json::parse(R"([1, {"$group": {}}, {"$limit": 1, "x": 2}, {"$limit": 3}])")
                             .as_array();
    set_stage(stages, "$limit", 7);
    set_stage(stages, "$skip", 4);
    // Only the first object holding the key is replaced, and as a whole, so x is lost and the
    // later $limit: 3 stays. Non-object entries are skipped, and a missing key is appended.
    EXPECT_EQ(compact(stages), R"([1,{"$group":{}},{"$limit":7},{"$limit":3},{"$skip":4}])");
}

TEST(PipelineUtil, PagingStagesInFixedOrderSkippingNulls) {
    const json::Value sort = json::parse(R"({"a": -1})");
    const json::Value null;
    const json::Value limit = 0;
    json::Array stages;
    // The arguments are sort, skip and limit. A null pointer and a JSON null are both skipped,
    // while a zero is kept.
    append_paging_stages(stages, &sort, &null, &limit);
    append_paging_stages(stages, nullptr, &limit, nullptr);
    EXPECT_EQ(compact(stages), R"([{"$sort":{"a":-1}},{"$limit":0},{"$skip":0}])");
}

class PipelineBuild : public ::testing::Test {
protected:
    void SetUp() override {
        registry.register_definition(json::parse(R"({"name": "U", "timestamps": false,
            "fields": {"n": "string", "addr": {"type": "object", "fields": {"c": "string"}}},
            "relations": {"p": {"model": "P", "foreignField": "u"}}})"));
        registry.register_definition(json::parse(R"({"name": "P", "timestamps": false})"));
    }
    schema::SchemaRegistry registry;
};

// Later planners call build_stages and build_projection themselves: the tree
// rewritten by the first is what the second reads.
TEST_F(PipelineBuild, StagesRewriteTheTreeForTheProjection) {
    gql::QueryNode root = gql::parse_query("U { addr { c }, p { x }, n }");
    json::Array stages = build_stages(root, nullptr, registry, nullptr);
    // Only p stays a relation and a single stage is built; addr { c } becomes the dotted field
    // addr.c, placed after n.
    ASSERT_EQ(stages.size(), 1u);
    EXPECT_EQ(root.relations.size(), 1u);
    EXPECT_EQ(root.fields, (std::vector<std::string>{"n", "addr.c"}));

    auto projection = build_projection(root, registry.get("U"), nullptr);
    ASSERT_TRUE(projection.has_value());
    // The projection holds _id plus one entry for each field and each relation.
    EXPECT_EQ(json::to_compact(*projection), R"({"_id":1,"addr.c":1,"n":1,"p":1})");

    // Flattening again changes nothing.
    flatten_object_fields(root, registry.get("U"));
    EXPECT_EQ(root.fields, (std::vector<std::string>{"n", "addr.c"}));
    EXPECT_EQ(root.relations.size(), 1u);
}

TEST_F(PipelineBuild, ErrorLeavesNoResult) {
    gql::QueryNode root = gql::parse_query("U { p { q {} } }");
    try {
        build_stages(root, nullptr, registry, nullptr);
        FAIL() << "expected an error";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "关系 \"q\" 未在 schema \"P\" 中定义");
    }
}

}  // namespace
}  // namespace quillmoor::pipeline
