#include "write/mutation.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "error.hpp"
#include "json/helpers.hpp"
#include "write/insert.hpp"
#include "write/update.hpp"
#include "write/upsert.hpp"

namespace quillmoor::write {

namespace {

using permission::CreatorMode;
using permission::RequestContext;
using schema::RelationDef;
using schema::Schema;

constexpr std::string_view kNoWriteAccess = "无写入权限";
constexpr std::string_view kNotAnObject = "mutation 数据必须是对象";
constexpr std::string_view kTooFewIds = "Host 供给的 newId 数量不足";
constexpr std::string_view kOperatorIdentity = "mutation 字段 {} 的值是操作符对象，不能用于匹配已有文档";

// {"$ne": null} and the like: a condition, not a value a document holds.
bool is_operator_object(const json::Value* value) {
    const json::Object* members = value != nullptr ? value->if_object() : nullptr;
    if (members == nullptr) return false;
    return std::any_of(members->begin(), members->end(), [](const json::Object::Member& m) {
        return !m.first.empty() && m.first.front() == '$';
    });
}

// Children nested deeper than this are refused: a plan that deep is a
// runaway input, not a document tree. It is the nesting bound of values
// handed in, so data that could be handed in is never refused for its depth.
constexpr std::size_t kMaxMutationDepth = 1000;

// The keys of a unique index: the "keys" object of an index whose "options"
// has a truthy "unique". An index without keys would identify every document,
// so it identifies none here.
const json::Object* unique_index_keys(const json::Value& index) {
    const json::Value* options = index.get("options");
    const json::Value* unique = options ? options->get("unique") : nullptr;
    if (unique == nullptr || !json::is_truthy(*unique)) return nullptr;
    const json::Value* keys = index.get("keys");
    const json::Object* members = keys ? keys->if_object() : nullptr;
    return members != nullptr && !members->empty() ? members : nullptr;
}

// Whether a member can take part in identifying a document: present, not
// null and, for a string, not blank.
bool identifies(const json::Value* value) {
    if (value == nullptr || value->is_null()) return false;
    return !value->is_string() || json::is_truthy_trimmed(*value);
}

// The conditions under which `doc` names an existing document, in order: its
// "_id" when that is not blank, then each unique index all of whose keys it
// holds.
//
// Throws when "_id" or a key of a unique index holds an operator object: as a
// condition it would match documents the caller never named (another user's
// included) and overwrite them.
json::Array identity_conditions(const Schema& schema, const json::Object& doc) {
    if (is_operator_object(doc.find("_id"))) fail(kOperatorIdentity, {"_id"});
    for (const json::Value& index : schema.indexes)
        if (const json::Object* keys = unique_index_keys(index))
            for (const auto& member : *keys)
                if (is_operator_object(doc.find(member.first))) fail(kOperatorIdentity, {member.first});

    json::Array out;
    if (const json::Value* id = doc.find("_id"); id != nullptr && json::is_truthy_trimmed(*id))
        out.emplace_back(json::Object{{"_id", *id}});
    for (const json::Value& index : schema.indexes) {
        const json::Object* keys = unique_index_keys(index);
        if (keys == nullptr) continue;
        json::Object condition;
        bool complete = true;
        for (const auto& member : *keys) {
            const json::Value* value = doc.find(member.first);
            if (!identifies(value)) {
                complete = false;
                break;
            }
            condition.set(member.first, *value);
        }
        if (complete) out.emplace_back(std::move(condition));
    }
    return out;
}

json::Object upsert_options() {
    json::Object options;
    options.set("returnDocument", "after");  // the Host needs the written "_id"
    options.set("upsert", true);
    return options;
}

json::Value make_step(const Schema& schema, json::Value command) {
    json::Object step;
    step.set("command", std::move(command));
    step.set("model", schema.name);
    return step;
}

// A document still to be planned. `link` is the relation through which its
// parent refers to it (null for the top-level document); the placeholder is
// already in the document under the relation's foreign field. `depth` counts
// the documents above it.
struct NodeWork {
    const Schema* schema;
    json::Value data;
    const RelationDef* link;
    std::size_t depth;
};

// A relation member still to be expanded, with the placeholder of the
// document that holds it and that document's depth.
struct MemberWork {
    const RelationDef* relation;
    json::Value value;
    std::string parent;
    std::size_t depth;
};

using Work = std::variant<NodeWork, MemberWork>;

class MutationPlanner {
public:
    MutationPlanner(const schema::SchemaRegistry& schemas, const RequestContext* ctx,
                    std::int64_t now, std::span<const std::string_view> new_ids)
        : schemas_(schemas), ctx_(ctx), now_(now), new_ids_(new_ids) {}

    json::Value run(const Schema& root, json::Value data) {
        pending_.emplace_back(NodeWork{&root, std::move(data), nullptr, 0});
        // Pre-order without recursion: each item pushes what it expands to in
        // reverse, so the first child is taken next and its whole subtree is
        // done before its next sibling.
        while (!pending_.empty()) {
            Work work = std::move(pending_.back());
            pending_.pop_back();
            if (auto* node = std::get_if<NodeWork>(&work))
                plan_node(*node->schema, std::move(node->data), node->link, node->depth);
            else
                plan_member(std::get<MemberWork>(work));
        }
        json::Object out;
        out.set("steps", std::move(steps_));
        return out;
    }

private:
    // Guests, and callers the model's write rules refuse even as a possible
    // creator; always passes without a context.
    void require_write(const Schema& schema) const {
        if (!permission::can_write(schema, ctx_)) fail(kNoWriteAccess);
    }

    // The caller's user id when their upserts of `schema` must be confined to
    // the documents they created: they are let in only by the "creator"
    // entry, and nothing shows whose document an upsert would match. Such a
    // caller without a user id may not upsert at all.
    const std::string* upsert_owner(const Schema& schema) const {
        if (ctx_ == nullptr || permission::check_rules(ctx_, schema.write, CreatorMode::Deny))
            return nullptr;
        if (!ctx_->user_id || ctx_->user_id->empty()) fail(kNoWriteAccess);
        return &*ctx_->user_id;
    }

    // Reduces a document to what the caller may write. A child's link to its
    // parent is the planner's own placeholder, not the caller's data, so it
    // survives the filter: without it the child would be written detached.
    json::Object writable(const Schema& schema, json::Object doc, const RelationDef* link) const {
        json::Value parent;
        if (link != nullptr)
            if (json::Value* value = doc.find(link->foreign_field)) parent = std::move(*value);
        json::Object out = writable_document(schema, ctx_, json::Value(std::move(doc)));
        if (link != nullptr) out.set(link->foreign_field, std::move(parent));
        return out;
    }

    // The Host's next identifier when a new document of `schema` needs one:
    // the model assigns identifiers and the document has no truthy "_id".
    std::string_view take_identifier(const Schema& schema, const json::Object& doc) {
        const json::Value* id = doc.find("_id");
        if (schema.id_prefix.empty() || (id != nullptr && json::is_truthy(*id))) return {};
        if (next_id_ == new_ids_.size()) fail(kTooFewIds);
        return new_ids_[next_id_++];
    }

    json::Value upsert_command(const Schema& schema, json::Object doc, std::string_view identifier,
                               json::Value filter, const std::string* owner) const {
        const bool creator_given = doc.contains("createdBy");
        // No condition of the caller's: only the document decides what is
        // written on insert.
        UpsertSplit split = upsert_split(schema, json::Value(std::move(doc)), json::Value(),
                                         identifier, now_);
        // The creator is the caller, recorded once on insert, so the rules
        // that grant to "creator" recognise them later; data that sets
        // "createdBy" itself keeps it in "$set".
        if (ctx_ != nullptr && ctx_->user_id && records_creator(schema) && !creator_given)
            split.on_insert.set("createdBy", *ctx_->user_id);

        json::Object update;
        update.set("$set", std::move(split.set));
        if (!split.on_insert.empty()) update.set("$setOnInsert", std::move(split.on_insert));
        if (owner != nullptr) filter = owned_by(std::move(filter), *owner);
        return find_one_and_update_command(schema, std::move(filter), std::move(update),
                                           upsert_options());
    }

    void plan_node(const Schema& schema, json::Value data, const RelationDef* link,
                   std::size_t depth) {
        require_write(schema);
        json::Object* members = data.if_object();
        if (members == nullptr) fail(kNotAnObject);

        std::string self = step_placeholder(steps_.size());
        json::Object fields;
        fields.reserve(members->size());
        std::vector<MemberWork> queued;
        for (auto& [key, value] : *members) {
            // The link to the parent is the placeholder string, even when its
            // name is also a relation of this model (a self-relation without
            // a foreignField links through its own name): never expand it.
            const RelationDef* relation =
                link != nullptr && key == link->foreign_field ? nullptr : schema.relation(key);
            if (relation == nullptr) {
                fields.set(std::move(key), std::move(value));  // key order kept: appends
                continue;
            }
            if (ctx_ != nullptr && relation->read &&
                !permission::check_rules(ctx_, relation->read, CreatorMode::Assume))
                continue;  // a relation the caller may not read is left out
            queued.push_back(MemberWork{relation, std::move(value), self, depth});
        }

        // The caller names the document to update by its "_id" or unique
        // keys even when they may not write those members.
        json::Array identities = identity_conditions(schema, fields);
        json::Object doc = writable(schema, std::move(fields), link);
        json::Value command;
        if (!identities.empty()) {
            const std::string* owner = upsert_owner(schema);
            const std::string_view identifier = take_identifier(schema, doc);
            json::Object filter;
            filter.set("$or", std::move(identities));
            command = upsert_command(schema, std::move(doc), identifier, std::move(filter), owner);
        } else {
            const std::string_view identifier = take_identifier(schema, doc);
            command = insert_one_command(
                schema, complete_insert_document(schema, ctx_, std::move(doc), now_, identifier));
        }
        steps_.push_back(make_step(schema, std::move(command)));

        for (auto it = queued.rbegin(); it != queued.rend(); ++it) pending_.emplace_back(std::move(*it));
    }

    void plan_member(MemberWork& member) {
        if (member.value.is_null()) return;
        const RelationDef& relation = *member.relation;
        const Schema& target = schemas_.get(relation.model);
        if (relation.type == "many") {
            json::Array items;
            if (json::Array* list = member.value.if_array())
                items = std::move(*list);
            else
                items.push_back(std::move(member.value));
            for (auto it = items.rbegin(); it != items.rend(); ++it) {
                if (it->is_null()) continue;
                if (member.depth + 1 > kMaxMutationDepth)
                    fail("mutation 嵌套过深（超过 {} 层）", {std::to_string(kMaxMutationDepth)});
                json::Value child = it->is_object() ? std::move(*it) : json::Value(json::Object{});
                child.as_object().set(relation.foreign_field, member.parent);
                pending_.emplace_back(NodeWork{&target, std::move(child), &relation, member.depth + 1});
            }
        } else if (relation.type == "one") {
            plan_one_child(target, relation, std::move(member.value), member.parent);
        }
    }

    // A to-one child: one upsert of the target matched by its foreign key,
    // with no expansion of its own relation members.
    void plan_one_child(const Schema& target, const RelationDef& relation, json::Value value,
                        const std::string& parent) {
        require_write(target);
        json::Object child;
        if (json::Object* members = value.if_object()) child = std::move(*members);
        child.set(relation.foreign_field, parent);
        json::Object doc = writable(target, std::move(child), &relation);

        const std::string* owner = upsert_owner(target);
        const std::string_view identifier = take_identifier(target, doc);
        json::Object filter;
        filter.set(relation.foreign_field, parent);
        steps_.push_back(make_step(
            target, upsert_command(target, std::move(doc), identifier, std::move(filter), owner)));
    }

    const schema::SchemaRegistry& schemas_;
    const RequestContext* ctx_;
    std::int64_t now_;
    std::span<const std::string_view> new_ids_;
    std::size_t next_id_ = 0;
    std::vector<Work> pending_;
    json::Array steps_;
};

}  // namespace

std::string step_placeholder(std::size_t step) {
    return "{{step." + std::to_string(step) + "._id}}";
}

json::Value plan_mutation(const schema::SchemaRegistry& schemas, const Schema& root,
                          json::Value data, const RequestContext* ctx, std::int64_t now,
                          std::span<const std::string_view> new_ids) {
    return MutationPlanner(schemas, ctx, now, new_ids).run(root, std::move(data));
}

}  // namespace quillmoor::write
