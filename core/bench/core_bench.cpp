// Benchmarks of the core's hot paths: JSON values, schema registration and
// text helpers. Run with `make bench`.
#include <benchmark/benchmark.h>

#include "json/helpers.hpp"
#include "json/text.hpp"
#include "schema/registry.hpp"
#include "text/unicode.hpp"

using namespace quillmoor;

namespace {

const char* kDocument = R"({
  "_id": "u_1", "name": "Ada Lovelace", "email": "ada@example.com", "age": 36,
  "score": 98.5, "active": true, "tags": ["math", "engines", "poetry"],
  "address": {"city": "London", "zip": "W1", "geo": {"lat": 51.5, "lng": -0.12}},
  "createdAt": 1700000000000, "updatedAt": 1700000000500, "createdBy": "u_0"
})";

const char* kSchema = R"({
  "name": "User", "collection": "users", "idPrefix": "u_", "read": ["user", "creator"],
  "fields": {"name": {"type": "string", "required": true}, "email": "string", "age": "int",
             "address": {"type": "object", "fields": {"city": "string", "zip": "string"}}},
  "relations": {"posts": {"model": "Post", "foreignField": "authorId"}},
  "computes": {"fullName": {"fn": true, "depends": ["name"]}}
})";

void BM_ParseDocument(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(json::parse(kDocument));
}
BENCHMARK(BM_ParseDocument);

void BM_CompactDocument(benchmark::State& state) {
    const json::Value doc = json::parse(kDocument);
    for (auto _ : state) benchmark::DoNotOptimize(json::to_compact(doc));
}
BENCHMARK(BM_CompactDocument);

void BM_CopyDocument(benchmark::State& state) {
    const json::Value doc = json::parse(kDocument);
    for (auto _ : state) {
        json::Value copy = doc;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyDocument);

void BM_ObjectFromUnsorted(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<json::Object::Member> members;
        members.reserve(static_cast<std::size_t>(n));
        for (int i = n; i > 0; --i) members.emplace_back("key" + std::to_string(i), i);
        benchmark::DoNotOptimize(json::Object::from_unsorted(std::move(members)));
    }
}
BENCHMARK(BM_ObjectFromUnsorted)->Arg(8)->Arg(64);

void BM_IdKey(benchmark::State& state) {
    const json::Value oid = json::parse(R"({"$oid": "65a1f0c2e4b0a1b2c3d4e5f6"})");
    const json::Value number(123456789);
    for (auto _ : state) {
        benchmark::DoNotOptimize(json::id_key(&oid));
        benchmark::DoNotOptimize(json::id_key(&number));
    }
}
BENCHMARK(BM_IdKey);

void BM_RegisterSchema(benchmark::State& state) {
    const json::Value defn = json::parse(kSchema);
    for (auto _ : state) {
        schema::SchemaRegistry registry;
        registry.register_definition(defn);
        benchmark::DoNotOptimize(registry);
    }
}
BENCHMARK(BM_RegisterSchema);

void BM_LowerMixedText(benchmark::State& state) {
    const std::string text = "Straße ΣΑΣ İstanbul Hello WORLD 日本語 ﬁle";
    for (auto _ : state) benchmark::DoNotOptimize(text::to_lower(text));
}
BENCHMARK(BM_LowerMixedText);

}  // namespace

#include "gql/query_node.hpp"
#include "pipeline/build.hpp"

namespace {

void BM_ParseQuery(benchmark::State& state) {
    const std::string query =
        "User(condition: $c, sort: $s, limit: $n) { name, email, posts(limit: $m) { title, author { name } } }";
    for (auto _ : state) benchmark::DoNotOptimize(gql::parse_query(query));
}
BENCHMARK(BM_ParseQuery);

void BM_BuildPipeline(benchmark::State& state) {
    schema::SchemaRegistry registry;
    registry.register_definition(json::parse(kSchema));
    registry.register_definition(json::parse(R"({"name": "Post", "fields": {"title": "string"},
        "relations": {"author": {"model": "User", "type": "one", "localField": "authorId", "foreignField": "_id"}}})"));
    const json::Value params = json::parse(R"({"c": {"age": {"$gte": 18}}, "s": {"name": 1}, "n": 20, "m": 5})");
    const std::string query =
        "User(condition: $c, sort: $s, limit: $n) { name, email, posts(limit: $m) { title, author { name } } }";
    for (auto _ : state)
        benchmark::DoNotOptimize(pipeline::build_pipeline(query, &params, registry, nullptr));
}
BENCHMARK(BM_BuildPipeline);

}  // namespace
