// The non-blocking reader/writer guard of one Registry. Any number of shared
// holders or exactly one exclusive holder; a conflicting request fails at
// once instead of waiting.
#pragma once

#include <atomic>

namespace quillmoor::py {

enum class Access { Shared, Exclusive };

class AccessGuard {
public:
    // Returns the message of the conflict, or nullptr when acquired.
    const char* acquire(Access access) noexcept {
        if (access == Access::Exclusive) {
            int expected = 0;
            return state_.compare_exchange_strong(expected, kExclusive, std::memory_order_acquire)
                       ? nullptr
                       : "Already borrowed";
        }
        int current = state_.load(std::memory_order_relaxed);
        do {
            if (current == kExclusive) return "Already mutably borrowed";
        } while (!state_.compare_exchange_weak(current, current + 1, std::memory_order_acquire));
        return nullptr;
    }

    void release(Access access) noexcept {
        if (access == Access::Exclusive)
            state_.store(0, std::memory_order_release);
        else
            state_.fetch_sub(1, std::memory_order_release);
    }

private:
    static constexpr int kExclusive = -1;
    std::atomic<int> state_{0};  // number of shared holders, or kExclusive
};

}  // namespace quillmoor::py
