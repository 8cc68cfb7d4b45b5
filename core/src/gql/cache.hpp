// A bounded store of parsed query texts: a Host sends the same few texts
// over and over, and a parse depends on nothing but its text.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gql/query_node.hpp"

namespace quillmoor::gql {

// Holds the trees of up to `capacity` texts of at most kMaxText bytes; when it is full, the text held
// longest makes room for the new one. Only successful parses are kept, and
// only the tree: everything derived from the schemas is worked out per call,
// so registering more models never leaves a stale entry behind. Safe to use
// from several threads at once.
class ParseCache {
public:
    static constexpr std::size_t kMaxText = 8192;

    explicit ParseCache(std::size_t capacity = 64) : capacity_(capacity) {}
    ParseCache(const ParseCache&) = delete;
    ParseCache& operator=(const ParseCache&) = delete;

    // A copy of the tree of `text` (the caller may change it), parsed on the
    // first request. Throws the errors of parse_query.
    QueryNode parse(std::string_view text);

    std::size_t size() const;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
    };

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const QueryNode>, Hash, std::equal_to<>>
        trees_;
    std::vector<std::string> order_;  // the texts held, oldest first from `next_`
    std::size_t next_ = 0;
};

}  // namespace quillmoor::gql
