#include "dialect/schema_merge.hpp"

#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quillmoor::dialect {

namespace {

using json::Value;

// The overlay definitions with the number of places that still use each, so
// that the last use takes the value itself and only earlier ones copy it.
class Overlays {
public:
    explicit Overlays(json::Array items) : items_(std::move(items)), uses_(items_.size(), 0) {}

    std::size_t size() const noexcept { return items_.size(); }
    const Value& operator[](std::size_t i) const noexcept { return items_[i]; }
    void add_use(std::size_t i) noexcept { ++uses_[i]; }

    // Overlay `i` for one of its uses; `last` tells whether its members may be
    // moved out.
    Value& use(std::size_t i, bool& last) noexcept {
        last = --uses_[i] == 0;
        return items_[i];
    }

private:
    json::Array items_;
    std::vector<std::size_t> uses_;
};

Value give(Value& value, bool last) { return last ? std::move(value) : Value(value); }

std::string_view name_of(const Value& definition) {
    const Value* name = definition.get("name");
    return name && name->is_string() ? std::string_view(name->as_string()) : std::string_view();
}

// Lays the entries of the overlay's map member `key` ("fields" or
// "relations") over the base's, entry by entry; an entry replaces the base
// entry of its name whole.
void merge_entries(json::Object& base, json::Object& overlay, std::string_view key, bool last) {
    Value* from = overlay.find(key);
    json::Object* entries = from ? from->if_object() : nullptr;
    Value* into = base.find(key);
    if (!into) {
        // A base without the member takes the overlay's entries as they are
        // rather than dropping them.
        if (entries) base.set(std::string(key), give(*from, last));
        return;
    }
    if (!into->is_object()) *into = json::Object();
    if (!entries) return;
    json::Object& target = into->as_object();
    for (auto& [name, entry] : *entries) target.set(name, give(entry, last));
}

Value merge_one(Value base, Overlays& overlays, std::size_t index) {
    bool last = false;
    Value& overlay = overlays.use(index, last);
    if (!base.is_object() || !overlay.is_object()) return base;
    json::Object& out = base.as_object();
    json::Object& over = overlay.as_object();
    merge_entries(out, over, "fields", last);
    merge_entries(out, over, "relations", last);
    for (std::string_view key : {"read", "write", "idPrefix", "collection", "computes", "indexes"})
        if (Value* value = over.find(key)) out.set(std::string(key), give(*value, last));
    return base;
}

}  // namespace

json::Array merge_schema(json::Array base, json::Array overlay) {
    Overlays overlays(std::move(overlay));

    // Everything that depends on names is settled before any value moves.
    std::unordered_map<std::string_view, std::size_t> first_overlay;
    for (std::size_t i = 0; i < overlays.size(); ++i) {
        const Value* name = overlays[i].get("name");
        if (name && name->is_string()) first_overlay.try_emplace(name->as_string(), i);
    }
    std::unordered_set<std::string_view> base_names;
    std::vector<std::optional<std::size_t>> match(base.size());
    for (std::size_t i = 0; i < base.size(); ++i) {
        const Value* name = base[i].get("name");
        if (name && name->is_string()) base_names.insert(name->as_string());
        auto it = first_overlay.find(name_of(base[i]));
        if (it != first_overlay.end()) {
            match[i] = it->second;
            overlays.add_use(it->second);
        }
    }
    std::vector<std::size_t> appended;
    for (std::size_t i = 0; i < overlays.size(); ++i) {
        if (base_names.contains(name_of(overlays[i]))) continue;
        appended.push_back(i);
        overlays.add_use(i);
    }

    json::Array out;
    out.reserve(base.size() + appended.size());
    for (std::size_t i = 0; i < base.size(); ++i)
        out.push_back(match[i] ? merge_one(std::move(base[i]), overlays, *match[i])
                               : std::move(base[i]));
    for (std::size_t i : appended) {
        bool last = false;
        Value& overlay = overlays.use(i, last);
        out.push_back(give(overlay, last));
    }
    return out;
}

}  // namespace quillmoor::dialect
