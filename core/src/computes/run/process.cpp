#include "computes/run/process.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "computes/defaults.hpp"
#include "computes/run/prepare.hpp"
#include "computes/sync.hpp"
#include "pipeline/build.hpp"
#include "pipeline/util.hpp"

namespace quillmoor::computes {

using json::Object;
using json::Value;

namespace {

constexpr std::string_view kId = "_id";

std::string_view head_of(std::string_view path) { return path.substr(0, path.find('.')); }

void sort_unique(std::vector<std::string_view>& names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
}

bool contains_sorted(const std::vector<std::string_view>& names, std::string_view name) {
    return std::binary_search(names.begin(), names.end(), name);
}

// Finds the members of an object, met in byte order, in a list of names in
// byte order: each is looked for from where the last search stopped (mostly
// it is the very next name), and one that does not come after every name
// passed (an object walked in the given order of a sort) from the start.
class SortedCursor {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    explicit SortedCursor(const std::vector<std::string_view>& names) noexcept : names_(names) {}

    // The index of `key` in the list, or npos.
    std::size_t find(std::string_view key) noexcept {
        if (at_ == names_.size() || !json::same_key(names_[at_], key)) {
            if (at_ > 0 && !json::key_less(names_[at_ - 1], key)) at_ = 0;
            while (at_ < names_.size() && json::key_less(names_[at_], key)) ++at_;
            if (at_ == names_.size() || !json::same_key(names_[at_], key)) return npos;
        }
        return at_++;
    }

private:
    const std::vector<std::string_view>& names_;
    std::size_t at_ = 0;
};

// What to keep of an embedded object selected member by member ("addr.city"
// keeps "city" of "addr"). A dotted member path ("addr.geo.lat") keeps the
// member it passes through ("geo") and prunes that in turn, unless the member
// itself is selected whole. The levels form a tree held in one list, built
// without recursion because a path may have any number of segments.
struct Prune {
    struct Level {
        std::vector<std::string_view> keep;                          // ascending
        std::vector<std::pair<std::string_view, std::size_t>> below;  // member -> level
    };
    std::vector<Level> levels;  // levels[0] is the embedded object itself
};

Prune build_prune(std::vector<std::string_view> tails) {
    Prune prune;
    std::vector<std::vector<std::string_view>> pending;  // the paths of each level
    prune.levels.emplace_back();
    pending.push_back(std::move(tails));
    for (std::size_t i = 0; i < prune.levels.size(); ++i) {
        const std::vector<std::string_view> paths = std::move(pending[i]);
        std::vector<std::string_view> keep = paths;
        sort_unique(keep);
        const std::vector<std::string_view> whole = keep;
        std::vector<std::pair<std::string_view, std::vector<std::string_view>>> deeper;
        for (std::string_view path : paths) {
            const std::size_t dot = path.find('.');
            if (dot == std::string_view::npos) continue;
            const std::string_view member = path.substr(0, dot);
            keep.push_back(member);
            if (contains_sorted(whole, member)) continue;
            auto it = std::find_if(deeper.begin(), deeper.end(),
                                   [&](const auto& d) { return d.first == member; });
            if (it == deeper.end()) it = deeper.insert(deeper.end(), {member, {}});
            it->second.push_back(path.substr(dot + 1));
        }
        sort_unique(keep);
        prune.levels[i].keep = std::move(keep);
        for (auto& [member, rest] : deeper) {
            prune.levels[i].below.emplace_back(member, prune.levels.size());
            prune.levels.emplace_back();
            pending.push_back(std::move(rest));
        }
    }
    return prune;
}

// Descends only as deep as the value is nested.
void apply_prune(Value& value, const Prune& prune, std::size_t level = 0) {
    Object* object = value.if_object();
    if (object == nullptr) return;
    const Prune::Level& rules = prune.levels[level];
    SortedCursor keep(rules.keep);
    object->retain([&](std::string_view key) { return keep.find(key) != SortedCursor::npos; });
    for (const auto& [member, next] : rules.below)
        if (Value* inner = object->find(member)) apply_prune(*inner, prune, next);
}

// A selected field the document lacks (or holds null) gets the schema default.
struct TopDefault {
    std::string_view name;
    const Value* value;  // in the compute plan's defaults
};

// A default inside an embedded object: either all of them (a whole object
// field selected) or the one member of a dotted selection.
struct NestedDefault {
    std::string_view head;
    bool whole;
    const Value* fields = nullptr;  // whole: the field's nested definition
    std::string_view tail;          // otherwise: the member
    Value value;                    // and its default
};

struct Child {
    gql::QueryNode* node;
    const schema::RelationDef* relation;          // null: not descended into
    ResultProcessor::NodeRules* rules = nullptr;  // worked out when first reached
};

// A rule list that decides per document whether some kept members stay.
struct Gate {
    const schema::RoleList* rules;
    std::vector<std::size_t> members;  // indices into NodeRules::keep
};

struct Group {
    std::string_view head;
    Prune prune;
};

}  // namespace

struct ResultProcessor::SchemaRules {
    ComputePlan plan;
    // The caller's readable names; all unrestricted without a context.
    permission::NameSet fields;
    permission::NameSet computes;
    permission::NameSet relations;
    // What computed-field lookups joined: never handed out, even if selected.
    std::vector<std::string> hidden;
};

struct ResultProcessor::NodeRules {
    explicit NodeRules(const SchemaRules& r) : rules(r) {}

    const SchemaRules& rules;
    std::vector<TopDefault> defaults;
    std::vector<NestedDefault> nested;
    std::vector<Child> children;
    std::vector<std::string_view> keep;  // ascending; what the caller may see at all
    std::vector<Gate> gates;             // only with a context
    std::vector<Group> groups;
};

namespace {

bool allowed(const permission::NameSet& names, std::string_view name) {
    return !names || names->contains(std::string(name));
}

// Fills in the defaults of the selected fields, then those inside the
// selected embedded objects.
void fill_defaults(Object& doc, const ResultProcessor::NodeRules& rules) {
    std::vector<Object::Member> added;
    for (const TopDefault& d : rules.defaults) {
        Value* current = doc.find(d.name);
        if (current != nullptr && !current->is_null()) continue;
        if (current != nullptr)
            *current = *d.value;
        else
            added.emplace_back(std::string(d.name), *d.value);
    }
    detail::add_new_members(doc, added);

    for (const NestedDefault& n : rules.nested) {
        Value* member = doc.find(n.head);
        if (member == nullptr || !member->is_object()) continue;
        if (n.whole) {
            apply_nested_defaults(*member, *n.fields);
            continue;
        }
        Object& inner = member->as_object();
        Value* current = inner.find(n.tail);
        if (current != nullptr && !current->is_null()) continue;
        if (current != nullptr)
            *current = n.value;
        else
            inner.set(std::string(n.tail), n.value);
    }
}

// Where a kept member name comes from in the query.
struct MemberUse {
    bool selected = false;  // a field of the selection
    bool head = false;      // the member a dotted selection reaches into
    bool child = false;     // a relation item
};

// Decides whether the caller may see a kept member at all, and collects in
// `lists` the rule lists that still decide per document. A selected field or
// computed field is judged by its own rules and a relation item by its
// relation's. The member a dotted selection reaches into is judged by
// whatever it names, field, computed field or relation, and the dotted
// selection by that member as well: the path reads from it, so otherwise the
// caller would get an unreadable member one path at a time.
bool judge_member(std::string_view name, MemberUse use, const schema::Schema& schema,
                  const ResultProcessor::SchemaRules& rules,
                  std::vector<const schema::RoleList*>& lists) {
    bool visible = true;
    const auto by_field = [&](std::string_view subject) {
        if (const schema::FieldDef* field = schema.field(subject)) {
            if (!allowed(rules.fields, subject)) visible = false;
            if (field->read) lists.push_back(&field->read);
        }
    };
    const auto by_compute = [&](std::string_view subject, bool decided_upfront) {
        if (const schema::ComputeDef* compute = pipeline::find_compute(schema, subject)) {
            if (decided_upfront && !allowed(rules.computes, subject)) visible = false;
            if (compute->read) lists.push_back(&compute->read);
        }
    };
    const auto by_relation = [&](std::string_view subject) {
        if (!allowed(rules.relations, subject)) visible = false;
        const schema::RelationDef* relation = schema.relation(subject);
        if (relation != nullptr && relation->read) lists.push_back(&relation->read);
    };

    if (use.selected || use.head) by_field(name);
    by_compute(name, use.selected || use.head);
    if (use.child) by_relation(name);
    if (use.head && schema.relation(name) != nullptr) by_relation(name);
    if (const std::string_view head = head_of(name); use.selected && head.size() != name.size()) {
        by_field(head);
        by_compute(head, true);
        if (schema.relation(head) != nullptr) by_relation(head);
    }
    std::sort(lists.begin(), lists.end());
    lists.erase(std::unique(lists.begin(), lists.end()), lists.end());
    return visible;
}

}  // namespace

ResultProcessor::ResultProcessor(gql::QueryNode& root, const schema::Schema& schema,
                                 const schema::SchemaRegistry& registry,
                                 const permission::RequestContext* ctx, Host* host,
                                 bool keep_async_fields)
    : registry_(registry), ctx_(ctx), host_(host), keep_async_fields_(keep_async_fields) {
    compile(root, schema);
}

ResultProcessor::~ResultProcessor() = default;

const ComputePlan& ResultProcessor::root_plan() const noexcept {
    return nodes_.front()->rules.plan;
}

const ResultProcessor::SchemaRules& ResultProcessor::schema_rules(const schema::Schema& schema) {
    if (auto it = schemas_.find(&schema); it != schemas_.end()) return *it->second;
    auto rules = std::make_unique<SchemaRules>();
    rules->plan = build_compute_plan(schema);
    rules->fields = permission::readable_fields(schema, ctx_);
    rules->computes = permission::readable_computes(schema, ctx_);
    rules->relations = permission::readable_relations(schema, ctx_);
    rules->hidden = pipeline::compute_lookup_outputs(schema);
    return *schemas_.emplace(&schema, std::move(rules)).first->second;
}

ResultProcessor::NodeRules& ResultProcessor::compile(gql::QueryNode& node,
                                                     const schema::Schema& schema) {
    pipeline::flatten_object_fields(node, schema);
    const SchemaRules& schema_rules = this->schema_rules(schema);
    NodeRules& rules = *nodes_.emplace_back(std::make_unique<NodeRules>(schema_rules));

    // The fields the query selected, then those the synchronous computes read.
    std::vector<std::string_view> wanted(node.fields.begin(), node.fields.end());
    {
        std::unordered_set<std::string_view> listed(wanted.begin(), wanted.end());
        for (const ComputeRef& compute : schema_rules.plan.sync)
            for (const std::string& dep : compute.depends)
                if (listed.insert(dep).second) wanted.push_back(dep);
    }

    // Dotted selections, grouped by the member they reach into.
    std::vector<std::pair<std::string_view, std::vector<std::string_view>>> groups;
    for (std::string_view field : node.fields) {
        const std::size_t dot = field.find('.');
        if (dot == std::string_view::npos) continue;
        const std::string_view head = field.substr(0, dot);
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const auto& g) { return g.first == head; });
        if (it == groups.end()) it = groups.insert(groups.end(), {head, {}});
        it->second.push_back(field.substr(dot + 1));
    }

    {
        std::unordered_set<std::string_view> seen;
        const auto add_default = [&](std::string_view name) {
            if (!seen.insert(name).second) return;
            if (const Value* value = schema_rules.plan.defaults.find(name))
                rules.defaults.push_back({name, value});
        };
        for (std::string_view name : wanted) add_default(name);
        for (const auto& group : groups) add_default(group.first);
    }

    {
        std::unordered_set<std::string_view> seen;
        for (std::string_view name : wanted) {
            if (!seen.insert(name).second) continue;
            const std::size_t dot = name.find('.');
            if (dot == std::string_view::npos) {
                const schema::FieldDef* field = schema.field(name);
                if (field != nullptr && field->type == "object" && field->fields &&
                    !field->fields->is_null())
                    rules.nested.push_back({name, true, &*field->fields, {}, {}});
                continue;
            }
            const std::string_view head = name.substr(0, dot);
            const std::string_view tail = name.substr(dot + 1);
            const schema::FieldDef* field = schema.field(head);
            if (field == nullptr || field->type != "object" || !field->fields ||
                !field->fields->is_object())
                continue;
            const Value* entry = field->fields->as_object().find(tail);
            if (entry == nullptr) continue;
            if (std::optional<Value> value = raw_field_default(*entry))
                rules.nested.push_back({head, false, nullptr, tail, std::move(*value)});
        }
    }

    rules.children.reserve(node.relations.size());
    for (gql::QueryNode& item : node.relations) {
        const schema::RelationDef* relation =
            allowed(schema_rules.relations, item.name) ? schema.relation(item.name) : nullptr;
        rules.children.push_back({&item, relation});
    }

    std::vector<std::string_view> keep(node.fields.begin(), node.fields.end());
    for (const auto& group : groups) keep.push_back(group.first);
    for (const gql::QueryNode& item : node.relations) keep.push_back(item.name);
    keep.push_back(kId);

    // Fields the Host's asynchronous computes read stay whole at the root,
    // judged like selected fields; strip_async_fields trims them afterwards.
    std::vector<std::string_view> held;
    if (keep_async_fields_ && nodes_.size() == 1) {
        held = async_field_heads(async_compute_refs(schema_rules.plan, schema, ctx_), schema);
        for (std::string_view head : held) keep.push_back(head);
        std::erase_if(groups, [&](const auto& group) {
            return std::find(held.begin(), held.end(), group.first) != held.end();
        });
    }
    sort_unique(keep);
    std::erase_if(keep, [&](std::string_view name) {
        return std::find(schema_rules.hidden.begin(), schema_rules.hidden.end(), head_of(name)) !=
               schema_rules.hidden.end();
    });

    if (ctx_ == nullptr) {
        rules.keep = std::move(keep);
    } else {
        std::unordered_map<std::string_view, MemberUse> uses;
        for (std::string_view field : node.fields) uses[field].selected = true;
        for (std::string_view head : held) uses[head].selected = true;
        for (const auto& group : groups) uses[group.first].head = true;
        for (const gql::QueryNode& item : node.relations) uses[item.name].child = true;
        std::unordered_map<const schema::RoleList*, std::size_t> gate_of;
        std::vector<const schema::RoleList*> lists;
        for (std::string_view name : keep) {
            lists.clear();
            if (name != kId && !judge_member(name, uses[name], schema, schema_rules, lists))
                continue;
            const std::size_t index = rules.keep.size();
            rules.keep.push_back(name);
            for (const schema::RoleList* list : lists) {
                auto [it, added] = gate_of.try_emplace(list, rules.gates.size());
                if (added) rules.gates.push_back({list, {}});
                rules.gates[it->second].members.push_back(index);
            }
        }
    }

    rules.groups.reserve(groups.size());
    for (auto& [head, tails] : groups)
        rules.groups.push_back({head, build_prune(std::move(tails))});
    return rules;
}

void ResultProcessor::process(Value& doc) { process(doc, *nodes_.front()); }

void ResultProcessor::process(Value& doc, NodeRules& rules) {
    if (doc.is_null()) return;
    if (Object* object = doc.if_object()) fill_defaults(*object, rules);

    // Every synchronous compute runs, selected or not: its value may be
    // what a selected field is made of, and it is pruned below if unselected.
    run_sync_computes(doc, rules.rules.plan, host_);

    for (Child& child : rules.children) {
        if (child.relation == nullptr) continue;
        if (child.rules == nullptr)
            child.rules = &compile(*child.node, registry_.get(child.relation->model));
        Object* object = doc.if_object();
        Value* member = object != nullptr ? object->find(child.node->name) : nullptr;
        if (member == nullptr) continue;
        if (member->is_object()) {
            process(*member, *child.rules);
        } else if (json::Array* items = member->if_array()) {
            for (Value& item : *items) process(item, *child.rules);
        }
    }

    Object* object = doc.if_object();
    if (object == nullptr) return;

    // Rule lists with a "creator" entry, and any others, judged on this document.
    std::vector<char> denied;
    for (const Gate& gate : rules.gates) {
        if (permission::check_rules(ctx_, *gate.rules, permission::CreatorMode::Document, &doc))
            continue;
        if (denied.empty()) denied.assign(rules.keep.size(), 0);
        for (std::size_t index : gate.members) denied[index] = 1;
    }
    SortedCursor keep(rules.keep);
    object->retain([&](std::string_view key) {
        const std::size_t found = keep.find(key);
        return found != SortedCursor::npos && (denied.empty() || denied[found] == 0);
    });

    for (const Group& group : rules.groups)
        if (Value* member = object->find(group.head)) apply_prune(*member, group.prune);
}

std::vector<std::string_view> async_field_heads(const std::vector<const ComputeRef*>& computes,
                                                const schema::Schema& schema) {
    std::vector<std::string_view> heads;
    for (const ComputeRef* compute : computes) {
        for (const std::string& dep : compute->depends) {
            const std::string_view head = head_of(dep);
            if (head == kId || schema.field(head) == nullptr) continue;
            if (std::find(heads.begin(), heads.end(), head) == heads.end()) heads.push_back(head);
        }
    }
    return heads;
}

void strip_async_fields(json::Array& items, gql::QueryNode& root, const schema::Schema& schema) {
    const ComputePlan plan = build_compute_plan(schema);
    std::vector<const ComputeRef*> computes;
    for (const ComputeRef& ref : plan.async) computes.push_back(&ref);
    const std::vector<std::string_view> heads = async_field_heads(computes, schema);
    if (heads.empty()) return;

    pipeline::flatten_object_fields(root, schema);
    std::vector<std::string_view> selected{kId};
    std::vector<std::pair<std::string_view, Prune>> pruned;
    for (std::string_view head : heads) {
        std::vector<std::string_view> tails;
        bool whole = false;
        for (std::string_view field : root.fields) {
            if (field == head) whole = true;
            else if (head_of(field) == head) tails.push_back(field.substr(head.size() + 1));
        }
        for (const gql::QueryNode& item : root.relations) whole = whole || item.name == head;
        if (whole) selected.push_back(head);
        else if (!tails.empty()) pruned.emplace_back(head, build_prune(std::move(tails)));
    }
    for (Value& item : items) {
        Object* object = item.if_object();
        if (object == nullptr) continue;
        for (std::string_view head : heads) {
            if (std::find(selected.begin(), selected.end(), head) != selected.end()) continue;
            auto it = std::find_if(pruned.begin(), pruned.end(),
                                   [&](const auto& p) { return p.first == head; });
            if (it == pruned.end()) {
                object->erase(head);
            } else if (Value* member = object->find(head)) {
                apply_prune(*member, it->second);
            }
        }
    }
}

void process_document(Value& doc, gql::QueryNode& node, const schema::Schema& schema,
                      const schema::SchemaRegistry& registry,
                      const permission::RequestContext* ctx, Host* host) {
    ResultProcessor processor(node, schema, registry, ctx, host);
    processor.process(doc);
}

}  // namespace quillmoor::computes
