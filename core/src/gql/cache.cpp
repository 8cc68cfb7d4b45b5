#include "gql/cache.hpp"

#include <utility>

namespace quillmoor::gql {

QueryNode ParseCache::parse(std::string_view text) {
    std::shared_ptr<const QueryNode> tree;
    {
        std::lock_guard lock(mutex_);
        if (auto it = trees_.find(text); it != trees_.end()) tree = it->second;
    }
    if (tree) return *tree;

    // Parsed outside the lock; two threads parsing one new text both store
    // the same tree, the second replacing the first.
    auto parsed = std::make_shared<const QueryNode>(parse_query(text));
    if (capacity_ == 0 || text.size() > kMaxText) return *parsed;
    QueryNode out = *parsed;
    std::lock_guard lock(mutex_);
    auto [it, added] = trees_.insert_or_assign(std::string(text), std::move(parsed));
    if (!added) return out;
    if (order_.size() < capacity_) {
        order_.push_back(it->first);
    } else {
        trees_.erase(order_[next_]);
        order_[next_] = it->first;
        next_ = (next_ + 1) % capacity_;
    }
    return out;
}

std::size_t ParseCache::size() const {
    std::lock_guard lock(mutex_);
    return trees_.size();
}

}  // namespace quillmoor::gql
