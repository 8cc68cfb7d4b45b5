/*
 * Checks how write::plan_mutation turns nested relation data into an ordered list of steps, each
 * holding a command whose doc can point at an earlier step's id through a {{step.N._id}}
 * placeholder. Both tests build a registry from JSON definitions, call plan_mutation with no
 * context, and read the "steps" array of the returned plan.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/value.hpp"
#include "support.hpp"
#include "write/mutation.hpp"

using namespace quillmoor;
using test_support::error_of;
using test_support::registry_with;

namespace {

// {"children": {"children": ... {}}}: `documents` documents in a chain.
json::Value chain(std::size_t documents) {
    // chain(0) and chain(1) both return the empty object; chain(3) is {"children": {"children":
    // {}}}, since each pass wraps the previous value one level deeper.
    json::Value data = json::Object{};
    for (std::size_t i = 1; i < documents; ++i) {
        json::Object parent;
        parent.set("children", std::move(data));
        data = json::Value(std::move(parent));
    }
    return data;
}

}  // namespace

// Values handed in through the binding nest at most 1000 levels, so only a
// core caller reaches the bound.
TEST(Mutation, NestingBeyondTheBoundIsRefused) {
    const schema::SchemaRegistry registry = registry_with(
        {R"({"name": "Node", "timestamps": false,
             "relations": {"children": {"model": "Node", "foreignField": "parentId"}}})"});
    const schema::Schema& node = registry.get("Node");
    const auto plan = [&](std::size_t documents) {
        return write::plan_mutation(registry, node, chain(documents), nullptr, 0, {});
    };
    // 1001 documents is the deepest chain accepted: the outermost is step 0, and each deeper
    // document becomes the next step, with parentId pointing at the step before it.
    const json::Value steps = *plan(1001).get("steps");
    ASSERT_EQ(steps.as_array().size(), 1001u);
    EXPECT_EQ(*steps.as_array().back().get("command")->get("doc")->get("parentId"),
              json::Value("{{step.999._id}}"));
    // One more level is refused, and a chain a hundred times deeper gets the same message.
    EXPECT_EQ(error_of([&] { plan(1002); }), "mutation 嵌套过深（超过 1000 层）");
    EXPECT_EQ(error_of([&] { plan(100'000); }), "mutation 嵌套过深（超过 1000 层）");
}

TEST(Mutation, SelfRelationLinkIsNotExpanded) {
    const schema::SchemaRegistry registry =
        registry_with({R"({"name": "Cat", "timestamps": false, "relations": {"kids": {"model": "Cat"}}})"});
    json::Array kids;
    kids.emplace_back(json::Object{});
    json::Object data;
    data.set("kids", json::Value(std::move(kids)));
    const json::Value plan =
        write::plan_mutation(registry, registry.get("Cat"), json::Value(std::move(data)), nullptr, 0, {});
    const json::Array& steps = plan.get("steps")->as_array();
    ASSERT_EQ(steps.size(), 2u);
    // The empty kid becomes step 0 and the outer Cat, step 1, gets that id under kids; only two
    // steps exist, so the kid is not planned again through the Cat relation.
    EXPECT_EQ(*steps[1].get("command")->get("doc"), json::Value(json::Object{{"kids", "{{step.0._id}}"}}));
}
