#include "federation/merge.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "error.hpp"
#include "json/helpers.hpp"
#include "schema/schema.hpp"

namespace quillmoor::federation {

namespace {

using json::Array;
using json::Object;
using json::Value;

std::string_view string_member(const Value& object, std::string_view name) {
    const Value* member = object.get(name);
    const std::string* text = member != nullptr ? member->if_string() : nullptr;
    return text != nullptr ? std::string_view(*text) : std::string_view();
}

// The unit each edge's key names, and how many edges read each unit.
struct UnitIndex {
    schema::NameMap<std::size_t> by_key;
    std::vector<std::size_t> readers;

    const std::size_t* find(std::string_view key) const {
        auto it = by_key.find(key);
        return it == by_key.end() ? nullptr : &it->second;
    }
};

UnitIndex index_units(const Array& sources, const Array* edges) {
    UnitIndex index;
    index.by_key.reserve(sources.size());
    for (std::size_t j = 0; j < sources.size(); ++j) {
        const Value* key = sources[j].get("key");
        if (key != nullptr && key->is_string())
            index.by_key.insert_or_assign(key->as_string(), j);  // a later equal key wins
    }
    index.readers.assign(sources.size(), 0);
    if (edges != nullptr)
        for (const Value& edge : *edges)
            if (const std::size_t* unit = index.find(string_member(edge, "key")))
                ++index.readers[*unit];
    return index;
}

// The objects an edge attaches rows to: the documents reached from the root
// documents by following the path's members, stepping into the elements of
// an array member.
std::vector<Object*> collect_parents(Array& documents, const Value* path) {
    std::vector<Value*> level;
    level.reserve(documents.size());
    for (Value& document : documents) level.push_back(&document);
    if (const Array* steps = path != nullptr ? path->if_array() : nullptr) {
        std::vector<Value*> next;
        for (const Value& step : *steps) {
            const std::string* name = step.if_string();
            if (name == nullptr) continue;
            next.clear();
            for (Value* item : level) {
                Object* object = item->if_object();
                Value* member = object != nullptr ? object->find(*name) : nullptr;
                if (member == nullptr) continue;
                if (Array* elements = member->if_array()) {
                    for (Value& element : *elements) next.push_back(&element);
                } else {
                    next.push_back(member);
                }
            }
            level.swap(next);
        }
    }
    std::vector<Object*> parents;
    parents.reserve(level.size());
    for (Value* item : level)
        if (Object* object = item->if_object()) parents.push_back(object);
    return parents;
}

// The rows of one unit under the id_key of their foreign member, in row order.
struct Bucket {
    std::vector<std::uint32_t> rows;
    std::size_t hits = 0;  // parents that take these rows
};

// Attaches the rows of `unit_rows` to the parents. Parents reached by the
// path are distinct objects none of which holds another, so setting a member
// on one leaves the others in place. Rows that exactly one parent takes are
// moved there when no other edge reads the unit; all others are copied.
//
// A parent whose local member holds an array takes the rows whose foreign
// key is any of its elements, as a lookup on an array of keys does; the rows
// keep their order in the unit's result.
void apply_edge(std::vector<Object*> parents, Array& unit_rows, bool rows_shared,
                std::string_view rel, std::string_view local, std::string_view foreign,
                bool to_one) {
    std::unordered_map<std::string, Bucket> index;
    index.reserve(unit_rows.size());
    for (std::size_t i = 0; i < unit_rows.size(); ++i)
        index[json::id_key(unit_rows[i].get(foreign))].rows.push_back(static_cast<std::uint32_t>(i));

    // The buckets of parent p are matches[starts[p]] up to matches[starts[p + 1]].
    std::vector<Bucket*> matches;
    std::vector<std::size_t> starts;
    matches.reserve(parents.size());
    starts.reserve(parents.size() + 1);
    const auto match = [&](const Value* key) {
        auto it = index.find(json::id_key(key));
        if (it != index.end()) matches.push_back(&it->second);
    };
    for (Object* parent : parents) {
        const std::size_t start = matches.size();
        starts.push_back(start);
        const Value* key = parent->find(local);
        if (const Array* keys = key != nullptr ? key->if_array() : nullptr) {
            for (const Value& element : *keys) match(&element);
            std::sort(matches.begin() + static_cast<std::ptrdiff_t>(start), matches.end());
            matches.erase(std::unique(matches.begin() + static_cast<std::ptrdiff_t>(start),
                                      matches.end()),
                          matches.end());
        } else {
            match(key);
        }
        for (std::size_t m = start; m < matches.size(); ++m) ++matches[m]->hits;
    }
    starts.push_back(matches.size());

    const std::string member(rel);
    std::vector<std::pair<std::uint32_t, const Bucket*>> taken;
    for (std::size_t p = 0; p < parents.size(); ++p) {
        taken.clear();
        for (std::size_t m = starts[p]; m < starts[p + 1]; ++m)
            for (std::uint32_t row : matches[m]->rows) taken.emplace_back(row, matches[m]);
        if (starts[p + 1] - starts[p] > 1) std::sort(taken.begin(), taken.end());
        auto take = [&](const std::pair<std::uint32_t, const Bucket*>& row) {
            const bool move = !rows_shared && row.second->hits == 1;
            return move ? std::move(unit_rows[row.first]) : Value(unit_rows[row.first]);
        };
        if (to_one) {
            parents[p]->set(member, taken.empty() ? Value() : take(taken.front()));
            continue;
        }
        Array attached;
        attached.reserve(taken.size());
        for (const auto& row : taken) attached.push_back(take(row));
        parents[p]->set(member, std::move(attached));
    }
}

}  // namespace

Array merge_federated(const Value& plan, Array& results) {
    const Value* sources_value = plan.get("sources");
    const Array* sources = sources_value != nullptr ? sources_value->if_array() : nullptr;
    if (sources == nullptr) fail("联邦计划缺少 sources");
    if (results.size() != sources->size())
        fail("联邦结果数与取数单元数不一致: results = {}, sources = {}",
             {std::to_string(results.size()), std::to_string(sources->size())});
    for (std::size_t i = 0; i < results.size(); ++i) {
        const Array* rows = results[i].if_array();
        if (rows == nullptr) fail("第 {} 个取数单元的结果必须是数组", {std::to_string(i)});
        if (rows->size() > kMaxUnitRows)
            fail("第 {} 个取数单元返回 {} 行，超过联邦内存 join 上限 {}（拒绝静默全表拉取）",
                 {std::to_string(i), std::to_string(rows->size()), std::to_string(kMaxUnitRows)});
    }

    const Value* join = plan.get("join");
    const Value* edges_value = join != nullptr ? join->get("edges") : nullptr;
    const Array* edges = edges_value != nullptr ? edges_value->if_array() : nullptr;
    const UnitIndex units = index_units(*sources, edges);

    // The root rows become the documents; they are copied only when an edge
    // attaches the root unit's own rows.
    Array documents;
    if (!results.empty()) {
        Array& root_rows = results.front().as_array();
        if (units.readers.front() == 0)
            documents = std::move(root_rows);
        else
            documents = root_rows;
    }
    if (edges == nullptr) return documents;

    for (const Value& edge : *edges) {
        const std::string_view rel = string_member(edge, "rel");
        const std::string_view cardinality = string_member(edge, "cardinality");
        if (rel.empty() || cardinality.empty()) fail("非法 join 边：缺少 rel / cardinality");
        const std::string_view key = string_member(edge, "key");
        const std::size_t* unit = units.find(key);
        if (unit == nullptr) fail("join 边引用了不存在的取数单元 key: {}", {key});
        apply_edge(collect_parents(documents, edge.get("path")), results[*unit].as_array(),
                   units.readers[*unit] > 1, rel, string_member(edge, "local"),
                   string_member(edge, "foreign"), cardinality == "one");
    }
    return documents;
}

}  // namespace quillmoor::federation
