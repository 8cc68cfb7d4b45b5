#include "federation/merge.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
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

// A join key that can match: SQL joins match no NULL, and a row or parent
// without the member has nothing to join on either.
const Value* join_key(const Value* member) {
    return member != nullptr && !member->is_null() ? member : nullptr;
}

// The rows of one unit whose foreign member has one id_key: rows[begin, end)
// of the unit's index, in row order.
struct Bucket {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    std::size_t hits = 0;  // parents that take these rows
};

// The text a join key is compared under (json::id_key) when the key holds
// it as a string, or null when it has to be written out.
const std::string* text_held(const Value& key) {
    if (const std::string* text = key.if_string()) return text;
    if (const Value* oid = key.get("$oid"); oid != nullptr && oid->is_string())
        return &oid->as_string();
    return nullptr;
}

// The rows of a unit grouped by the text of their foreign member: one open
// addressing table over the distinct texts, and one list of row numbers
// holding each bucket's rows next to each other. Built in two passes, so it
// costs a few allocations whatever the number of rows.
//
// The distinct texts are copied next to each other, and each slot keeps the
// hash of its text: the rows lie all over the heap, and a lookup that went
// to a row to compare would miss the cache once per parent.
class RowIndex {
public:
    RowIndex(const Array& rows, std::string_view foreign) {
        std::vector<std::uint32_t> bucket_of(rows.size(), kNone);
        slots_.assign(std::bit_ceil(rows.size() * 2 + 2), Slot{});
        std::string written;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Value* key = join_key(rows[i].get(foreign));
            if (key == nullptr) continue;
            const std::string* held = text_held(*key);
            const std::string_view text = held != nullptr ? std::string_view(*held)
                                                          : std::string_view(written = json::id_key(key));
            const std::size_t hash = hash_of(text);
            Slot& slot = slot_of(text, hash);
            if (slot.bucket == kNone) {
                slot.bucket = static_cast<std::uint32_t>(buckets_.size());
                slot.tag = tag_of(hash);
                buckets_.emplace_back();
                text_ends_.push_back(text_ends_.empty() ? 0 : text_ends_.back());
                texts_.append(text);
                text_ends_.back() += text.size();
            }
            bucket_of[i] = slot.bucket;
            ++buckets_[slot.bucket].end;  // a count for now
        }
        std::uint32_t at = 0;
        for (Bucket& bucket : buckets_) {
            bucket.begin = at;
            at += bucket.end;
            bucket.end = bucket.begin;
        }
        rows_.resize(at);
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (bucket_of[i] != kNone) rows_[buckets_[bucket_of[i]].end++] = static_cast<std::uint32_t>(i);
    }

    // The bucket of the rows whose key has the text of `key`, if any.
    Bucket* find(const Value* key) {
        if (key == nullptr || buckets_.empty()) return nullptr;
        std::string written;
        const std::string* held = text_held(*key);
        const std::string_view text = held != nullptr ? std::string_view(*held)
                                                      : std::string_view(written = json::id_key(key));
        const std::uint32_t bucket = slot_of(text, hash_of(text)).bucket;
        return bucket == kNone ? nullptr : &buckets_[bucket];
    }

    std::span<const std::uint32_t> rows(const Bucket& bucket) const {
        return std::span(rows_).subspan(bucket.begin, bucket.end - bucket.begin);
    }

private:
    static constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);

    struct Slot {
        std::uint32_t bucket = kNone;
        std::uint32_t tag = 0;  // high bits of the text's hash
    };

    static std::size_t hash_of(std::string_view text) { return std::hash<std::string_view>{}(text); }
    static std::uint32_t tag_of(std::size_t hash) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32); }

    std::string_view text(std::uint32_t bucket) const {
        const std::size_t begin = bucket == 0 ? 0 : text_ends_[bucket - 1];
        return std::string_view(texts_).substr(begin, text_ends_[bucket] - begin);
    }

    // The slot holding the bucket of `text`, or the empty slot where it goes.
    Slot& slot_of(std::string_view wanted, std::size_t hash) {
        const std::size_t mask = slots_.size() - 1;
        const std::uint32_t tag = tag_of(hash);
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.bucket == kNone || (slot.tag == tag && text(slot.bucket) == wanted)) return slot;
        }
    }

    std::string texts_;                   // the distinct texts, by bucket
    std::vector<std::size_t> text_ends_;  // where each bucket's text ends in texts_
    std::vector<Bucket> buckets_;
    std::vector<Slot> slots_;  // at most half are used
    std::vector<std::uint32_t> rows_;
};

// The string steps of an edge's path, the ones collect_parents follows.
std::vector<std::string_view> path_steps(const Value* path) {
    std::vector<std::string_view> steps;
    if (const Array* items = path != nullptr ? path->if_array() : nullptr)
        for (const Value& step : *items)
            if (const std::string* name = step.if_string()) steps.emplace_back(*name);
    return steps;
}

// The members that consecutive edges on one path have yet to set on their
// parents: per edge its relation name and one value per parent.
struct Gathered {
    std::vector<std::string_view> rels;
    std::vector<std::vector<Value>> values;
    std::unordered_set<std::string_view> names;  // of rels
};

// The member each parent takes from the rows of `unit_rows`, in the order
// of `parents`. Parents reached by the path are distinct objects none of
// which holds another. Rows that exactly one parent takes are moved there
// when no other edge reads the unit; all others are copied.
//
// A parent whose local member holds an array takes the rows whose foreign
// key is any of its elements, as a lookup on an array of keys does; the rows
// keep their order in the unit's result.
std::vector<Value> join_edge(const std::vector<Object*>& parents, Array& unit_rows,
                             bool rows_shared, std::string_view local, std::string_view foreign,
                             bool to_one) {
    RowIndex index(unit_rows, foreign);

    // The buckets of parent p are matches[starts[p]] up to matches[starts[p + 1]].
    std::vector<Bucket*> matches;
    std::vector<std::size_t> starts;
    matches.reserve(parents.size());
    starts.reserve(parents.size() + 1);
    const auto match = [&](const Value* member) {
        if (Bucket* bucket = index.find(join_key(member))) matches.push_back(bucket);
    };
    for (Object* parent : parents) {
        const std::size_t start = matches.size();
        starts.push_back(start);
        const Value* key = parent->find(local);
        if (const Array* keys = key != nullptr ? key->if_array() : nullptr) {
            for (const Value& element : *keys) match(&element);
            const auto first = matches.begin() + static_cast<std::ptrdiff_t>(start);
            std::sort(first, matches.end());
            matches.erase(std::unique(first, matches.end()), matches.end());
        } else {
            match(key);
        }
        for (std::size_t m = start; m < matches.size(); ++m) ++matches[m]->hits;
    }
    starts.push_back(matches.size());

    std::vector<Value> out;
    out.reserve(parents.size());
    std::vector<std::pair<std::uint32_t, const Bucket*>> taken;
    for (std::size_t p = 0; p < parents.size(); ++p) {
        taken.clear();
        for (std::size_t m = starts[p]; m < starts[p + 1]; ++m)
            for (std::uint32_t row : index.rows(*matches[m])) taken.emplace_back(row, matches[m]);
        if (starts[p + 1] - starts[p] > 1) std::sort(taken.begin(), taken.end());
        auto take = [&](const std::pair<std::uint32_t, const Bucket*>& row) {
            const bool move = !rows_shared && row.second->hits == 1;
            return move ? std::move(unit_rows[row.first]) : Value(unit_rows[row.first]);
        };
        if (to_one) {
            out.push_back(taken.empty() ? Value() : take(taken.front()));
            continue;
        }
        Array rows;
        rows.reserve(taken.size());
        for (const auto& row : taken) rows.push_back(take(row));
        out.emplace_back(std::move(rows));
    }
    return out;
}

// Sets the gathered members on their parents and forgets them. A few are set
// one by one; more are merged with each parent's members and sorted once,
// since inserting them one by one in the plan's order would shift the
// members for each. Either way, of members with one name the later wins.
void attach(const std::vector<Object*>& parents, Gathered& gathered) {
    constexpr std::size_t kSetOneByOne = 8;
    const std::size_t edges = gathered.rels.size();
    for (std::size_t p = 0; p < parents.size(); ++p) {
        if (edges <= kSetOneByOne) {
            for (std::size_t e = 0; e < edges; ++e)
                parents[p]->set(std::string(gathered.rels[e]), std::move(gathered.values[e][p]));
            continue;
        }
        std::vector<Object::Member> members;
        members.reserve(parents[p]->size() + edges);
        for (Object::Member& member : *parents[p]) members.push_back(std::move(member));
        for (std::size_t e = 0; e < edges; ++e)
            members.emplace_back(std::string(gathered.rels[e]), std::move(gathered.values[e][p]));
        *parents[p] = Object::from_unsorted(std::move(members));
    }
    gathered.rels.clear();
    gathered.values.clear();
    gathered.names.clear();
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

    // Consecutive edges with one path attach to the same parents: their
    // members are gathered and set together before an edge reads them, that
    // is once the path changes (a later edge may walk into them) or an edge
    // joins on a member gathered so far. Setting members on the parents
    // moves none of them, so the list of parents stays valid.
    std::vector<Object*> parents;
    std::vector<std::string_view> parents_path;
    Gathered gathered;
    bool collected = false;
    for (const Value& edge : *edges) {
        const std::string_view rel = string_member(edge, "rel");
        const std::string_view cardinality = string_member(edge, "cardinality");
        if (rel.empty() || cardinality.empty()) fail("非法 join 边：缺少 rel / cardinality");
        const std::string_view key = string_member(edge, "key");
        const std::size_t* unit = units.find(key);
        if (unit == nullptr) fail("join 边引用了不存在的取数单元 key: {}", {key});
        const std::string_view local = string_member(edge, "local");
        std::vector<std::string_view> path = path_steps(edge.get("path"));
        if (!collected || path != parents_path) {
            attach(parents, gathered);
            parents = collect_parents(documents, edge.get("path"));
            parents_path = std::move(path);
            collected = true;
        } else if (gathered.names.contains(local)) {
            attach(parents, gathered);
        }
        gathered.values.push_back(join_edge(parents, results[*unit].as_array(),
                                            units.readers[*unit] > 1, local,
                                            string_member(edge, "foreign"), cardinality == "one"));
        gathered.rels.push_back(rel);
        gathered.names.insert(rel);
    }
    attach(parents, gathered);
    return documents;
}

}  // namespace quillmoor::federation
