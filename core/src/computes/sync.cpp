/*
 * Implements the write and read sides of filling a document's defaults and synchronous computed
 * fields. On write, every schema field gets its default (nested ones after the top level), then
 * each compute with a function runs on the document as it stands. On read, the plan's computes run
 * in plan order, and null results get their type's zero value afterwards.
 */
#include "computes/sync.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "computes/defaults.hpp"
#include "error.hpp"

namespace quillmoor::computes {

namespace {

constexpr std::string_view kNoSyncImplementation = "计算列 {} 未注册同步实现";

json::Value call_compute(Host* host, std::string_view name, std::string_view fn_ref,
                         const json::Value& doc) {
    // Fails before any call, with the compute's name, so a host is needed only once some compute
    // actually runs.
    if (host == nullptr) fail(kNoSyncImplementation, {name});
    return host->call_sync(fn_ref, doc);
}

void apply_field_defaults(json::Object& doc, const schema::Schema& schema) {
    std::vector<json::Object::Member> added;
    for (const auto& [name, def] : schema.fields) {
        json::Value* current = doc.find(name);
        if (current != nullptr && !current->is_null()) continue;
        std::optional<json::Value> value = field_default(def);
        // A field without a default keeps its null or stays absent.
        if (!value) continue;
        if (current != nullptr)
            *current = std::move(*value);
        else
            added.emplace_back(name, std::move(*value));
    }
    detail::add_new_members(doc, added);

    // Embedded objects, whether given or just created as {}.
    for (const auto& [name, def] : schema.fields) {
        if (def.type != "object" || !def.fields || def.fields->is_null()) continue;
        if (json::Value* member = doc.find(name); member != nullptr && member->is_object())
            apply_nested_defaults(*member, *def.fields);
    }
}

}  // namespace

json::Value apply_defaults_and_computes(json::Value doc, const schema::Schema& schema, Host* host) {
    if (!doc.is_object()) return doc;
    apply_field_defaults(doc.as_object(), schema);

    // The computes are kept in name order, which is the order they run in.
    for (const schema::ComputeDef& c : schema.computes) {
        // Computes without a function are skipped, so they neither need a host nor overwrite a
        // stored value.
        if (!c.fn) continue;
        // Without fn_ref, the host is asked for the compute under its own name.
        json::Value value = call_compute(host, c.name, c.fn_ref ? *c.fn_ref : c.name, doc);
        doc.as_object().set(c.name, std::move(value));
    }
    return doc;
}

void run_sync_computes(json::Value& doc, const ComputePlan& plan, Host* host) {
    for (const ComputeRef& c : plan.sync) {
        json::Value value = call_compute(host, c.name, c.fn_ref, doc);
        // The callback has already run when the document is not an object; only the store is
        // skipped.
        if (json::Object* obj = doc.if_object()) obj->set(c.name, std::move(value));
    }

    json::Object* obj = doc.if_object();
    if (obj == nullptr) return;
    // Zeros are applied in a second pass, so every compute in the first pass sees earlier results
    // exactly as returned, nulls included.
    for (const ComputeRef& c : plan.sync) {
        json::Value* current = obj->find(c.name);
        if (current != nullptr && !current->is_null()) continue;
        const json::Value* zero = plan.zeros.find(c.name);
        if (zero == nullptr || zero->is_null()) continue;
        if (current != nullptr)
            *current = *zero;
        else
            obj->set(c.name, *zero);
    }
}

}  // namespace quillmoor::computes
