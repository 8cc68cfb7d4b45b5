/*
 * Works out which relations and relation fields the schema's asynchronous computes read, adds them
 * to a query's root, and later removes exactly those additions from the result items.
 * collect_relation_deps parses each compute's depends entries through DepCollector, which drops
 * duplicates. inject_relation_deps merges the list into root.relations and records each change as
 * an InjectEntry. That InjectInfo is written into the plan by inject_info_to_json and read back by
 * inject_info_from_json, so that strip_injected can undo it once the rows return.
 */
#include "computes/inject.hpp"

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "text/unicode.hpp"

namespace quillmoor::computes {

namespace {

// Marks a wholly injected relation in the JSON form; inject_info_from_json treats only this exact
// text as `all`.
constexpr std::string_view kAll = "__all__";

// Builds the dependency list, keeping each relation once and each of its
// fields once, in order of first mention.
class DepCollector {
public:
    // The entry of a relation, appended (without fields) on first mention.
    std::size_t entry(const std::string& name) {
        // A new name gets the next index, and its RelDep and field set are pushed just below at
        // that index, so deps_, seen_ and index_ stay aligned.
        auto [it, inserted] = index_.try_emplace(name, deps_.size());
        if (inserted) {
            deps_.push_back(RelDep{name, {}});
            seen_.emplace_back();
        }
        return it->second;
    }

    void add_field(std::size_t entry, const std::string& field) {
        // "_id" is never listed, and a field already recorded for the entry is skipped, so "author
        // { name name }" yields name once.
        if (field == "_id" || !seen_[entry].insert(field).second) return;
        deps_[entry].fields.push_back(field);
    }

    // Moves the list out, leaving the collector emptied; it is called once, at the end.
    std::vector<RelDep> take() { return std::move(deps_); }

private:
    std::vector<RelDep> deps_;
    std::vector<std::unordered_set<std::string>> seen_;  // fields per entry
    std::unordered_map<std::string, std::size_t> index_;
};

json::Array string_array(const std::vector<std::string>& names) {
    return json::Array(names.begin(), names.end());
}

void erase_fields(json::Value& target, const std::vector<std::string>& fields) {
    json::Object* members = target.if_object();
    if (members == nullptr) return;
    for (const std::string& field : fields) members->erase(field);
}

}  // namespace

std::vector<RelDep> collect_relation_deps(const schema::Schema& schema) {
    DepCollector deps;
    // The computes are ordered by name, as the asynchronous list of the
    // compute plan is.
    for (const schema::ComputeDef& compute : schema.computes) {
        // Synchronous computes are skipped, so their depends never cause injection.
        if (!compute.async_fn) continue;
        for (const std::string& depend : compute.depends) {
            const std::string_view text = text::trim_white_space(depend);
            if (text.empty() || text == "_id") continue;
            if (text.find('{') != std::string_view::npos) {
                // Only the relation and its plain fields count; nested
                // selections and arguments are not needed by the compute.
                const gql::QueryNode node = gql::parse_query(text);
                // A selection whose root is not a relation of this schema is dropped along with
                // its fields.
                if (schema.relation(node.name) == nullptr) continue;
                const std::size_t entry = deps.entry(node.name);
                // Only the node's plain fields are taken; its own relations and params are
                // ignored.
                for (const std::string& field : node.fields) deps.add_field(entry, field);
            } else if (schema.relation(text) != nullptr) {
                // A bare relation name records the relation with no fields; any other bare name is
                // ignored.
                deps.entry(std::string(text));
            }
        }
    }
    return deps.take();
}

InjectInfo inject_relation_deps(gql::QueryNode& root, const schema::Schema& schema) {
    bool has_async = false;
    for (const schema::ComputeDef& compute : schema.computes) has_async = has_async || compute.async_fn;
    // With no asynchronous compute, the result is empty and no depends entry is parsed.
    if (!has_async) return {};
    return inject_relation_deps(root, collect_relation_deps(schema));
}

InjectInfo inject_relation_deps(gql::QueryNode& root, const std::vector<RelDep>& deps) {
    InjectInfo info;
    if (deps.empty()) return info;

    // Children looked up by name; of several with one name the first counts.
    // The keys view the children's names, so `relations` must not reallocate.
    root.relations.reserve(root.relations.size() + deps.size());
    std::unordered_map<std::string_view, std::size_t> children;
    children.reserve(root.relations.size());
    for (std::size_t i = 0; i < root.relations.size(); ++i)
        children.try_emplace(root.relations[i].name, i);

    for (const RelDep& dep : deps) {
        auto found = children.find(dep.name);
        // A relation the query lacks is appended with exactly the dependency's fields and recorded
        // as `all`, so stripping later removes the whole member.
        if (found == children.end()) {
            gql::QueryNode& child = root.relations.emplace_back();
            child.name = dep.name;
            child.fields = dep.fields;
            info.push_back(InjectEntry{dep.name, true, {}});
            continue;
        }
        gql::QueryNode& child = root.relations[found->second];
        // Fields the child already selects are neither appended nor recorded, so stripping never
        // removes a field the caller asked for.
        std::unordered_set<std::string_view> present(child.fields.begin(), child.fields.end());
        std::vector<std::string> appended;
        for (const std::string& field : dep.fields)
            if (present.insert(field).second) appended.push_back(field);
        if (appended.empty()) continue;
        child.fields.insert(child.fields.end(), appended.begin(), appended.end());
        // For example, a query with "author { name }" and a dependency author {name, avatar}
        // appends avatar and records {author, false, [avatar]}; if avatar were already selected,
        // no entry would be made.
        info.push_back(InjectEntry{dep.name, false, std::move(appended)});
    }
    return info;
}

void strip_injected(json::Array& items, const InjectInfo& info) {
    if (info.empty()) return;
    for (json::Value& item : items) {
        json::Object* members = item.if_object();
        if (members == nullptr) continue;
        for (const InjectEntry& entry : info) {
            // A wholly injected relation is erased from the item, whatever its value.
            if (entry.all) {
                members->erase(entry.relation);
                continue;
            }
            json::Value* related = members->find(entry.relation);
            if (related == nullptr) continue;
            // An array value has the fields removed from each element; any other value is treated
            // as one document, and erase_fields leaves it alone unless it is an object.
            if (json::Array* many = related->if_array()) {
                for (json::Value& element : *many) erase_fields(element, entry.fields);
            } else {
                erase_fields(*related, entry.fields);
            }
        }
    }
}

json::Value rel_deps_to_json(const std::vector<RelDep>& deps) {
    json::Array out;
    out.reserve(deps.size());
    for (const RelDep& dep : deps) {
        json::Object entry;
        entry.reserve(2);
        entry.set("fields", string_array(dep.fields));
        entry.set("name", dep.name);
        out.push_back(std::move(entry));
    }
    return out;
}

json::Value inject_info_to_json(const InjectInfo& info) {
    std::vector<json::Object::Member> relations;
    relations.reserve(info.size());
    for (const InjectEntry& entry : info) {
        // Each entry becomes one member keyed by its relation: "__all__" for a whole relation,
        // otherwise its list of appended fields.
        relations.emplace_back(entry.relation, entry.all ? json::Value(kAll)
                                                         : json::Value(string_array(entry.fields)));
    }
    json::Object out;
    out.set("relations", json::Object::from_unsorted(std::move(relations)));
    return out;
}

InjectInfo inject_info_from_json(const json::Value* value) {
    InjectInfo info;
    // A null pointer or a missing "relations" member gives an empty list.
    const json::Value* relations = value != nullptr ? value->get("relations") : nullptr;
    const json::Object* members = relations != nullptr ? relations->if_object() : nullptr;
    if (members == nullptr) return info;
    info.reserve(members->size());
    for (const auto& [name, entry] : *members) {
        // Entries come back in the key order of the object, not necessarily in the order the
        // InjectInfo had when it was written.
        if (const json::Array* fields = entry.if_array()) {
            InjectEntry& added = info.emplace_back(InjectEntry{name, false, {}});
            added.fields.reserve(fields->size());
            for (const json::Value& field : *fields) {
                const std::string* text = field.if_string();
                added.fields.push_back(text != nullptr ? *text : std::string());
            }
        } else if (const std::string* text = entry.if_string(); text != nullptr && *text == kAll) {
            info.push_back(InjectEntry{name, true, {}});
        }
    }
    return info;
}

}  // namespace quillmoor::computes
