// Finishing the documents of a read: each document gets the defaults of the
// fields its query selected, the values of the schema's synchronous computed
// fields, the same treatment for the related documents embedded in it, and
// then loses every member the query did not select or the caller may not see.
#pragma once

#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "computes/host.hpp"
#include "computes/plan.hpp"
#include "gql/query_node.hpp"
#include "json/value.hpp"
#include "permission/access.hpp"
#include "schema/registry.hpp"
#include "schema/schema.hpp"

namespace quillmoor::computes {

// Processes any number of documents read with one query tree. What a node of
// the tree asks of a document (its defaults, its members to keep, the rule
// lists that decide per document) is worked out once, the first time a
// document reaches that node, and so is the compute plan of each schema;
// every document after that only does the work proportional to itself.
//
// With a request context, a member is kept only when the caller may read
// what it names. A dotted selection such as "salary.amount" is judged by its
// first segment as well, so a caller who may not read "salary" gets neither
// the path nor the "salary" member it lives in.
//
// The root, the schema, the registry, the context and the host must outlive
// the processor. The root and the relation nodes below it have their
// embedded-object items flattened into dotted fields in place.
class ResultProcessor {
public:
    // `ctx` null: a trusted caller, nothing is hidden. `host` null: a schema
    // with synchronous computes fails on its first document.
    //
    // With `keep_async_fields`, the root documents also keep, whole, the
    // stored fields that the asynchronous computes the caller may read depend
    // on (subject to the same read rules as a selected field), since the Host
    // evaluates those computes afterwards; strip_async_fields removes them.
    ResultProcessor(gql::QueryNode& root, const schema::Schema& schema,
                    const schema::SchemaRegistry& registry, const permission::RequestContext* ctx,
                    Host* host, bool keep_async_fields = false);
    ~ResultProcessor();
    ResultProcessor(const ResultProcessor&) = delete;
    ResultProcessor& operator=(const ResultProcessor&) = delete;

    // Processes one document in place; null is left alone. Throws the error
    // of a computed field or "Schema 未注册: {}" for a relation whose model is
    // unknown; the document may then be partly processed.
    void process(json::Value& doc);

    // The compute plan of the root's schema, shared with the processing.
    const ComputePlan& root_plan() const noexcept;

    struct SchemaRules;
    struct NodeRules;

private:
    const SchemaRules& schema_rules(const schema::Schema& schema);
    NodeRules& compile(gql::QueryNode& node, const schema::Schema& schema);
    void process(json::Value& doc, NodeRules& rules);

    const schema::SchemaRegistry& registry_;
    const permission::RequestContext* ctx_;
    Host* host_;
    bool keep_async_fields_;
    std::unordered_map<const schema::Schema*, std::unique_ptr<SchemaRules>> schemas_;
    std::vector<std::unique_ptr<NodeRules>> nodes_;  // nodes_.front() is the root's
};

// The stored fields (top-level members) that the asynchronous computes of
// `plan` depend on: the first segment of each dependency that names a field
// of `schema`, in dependency order, each once.
std::vector<std::string_view> async_field_heads(const std::vector<const ComputeRef*>& computes,
                                                const schema::Schema& schema);

// Removes from the root documents what prepare_query kept only for the
// asynchronous computes of `schema`: a field the query did not select goes,
// and an embedded object selected member by member keeps only those members.
// Non-objects are left alone.
void strip_async_fields(json::Array& items, gql::QueryNode& root, const schema::Schema& schema);

// Processes a single document against `node` and `schema`.
void process_document(json::Value& doc, gql::QueryNode& node, const schema::Schema& schema,
                      const schema::SchemaRegistry& registry,
                      const permission::RequestContext* ctx, Host* host);

}  // namespace quillmoor::computes
