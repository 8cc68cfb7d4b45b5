// The table of Python callables behind synchronous computed fields.
#pragma once

#include <Python.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "computes/host.hpp"
#include "convert.hpp"
#include "pyref.hpp"

namespace quillmoor::py {

class CallbackTable {
public:
    void set(std::string fn_ref, Ref callback);
    void clear() noexcept;
    int traverse(visitproc visit, void* arg) const;

    // The host the planner calls computed fields through, for one call.
    class Host final : public computes::Host {
    public:
        explicit Host(const CallbackTable& table) : table_(table) {}
        json::Value call_sync(std::string_view fn_ref, const json::Value& value) override;
        json::Value call_async(std::string_view fn_ref, const json::Value& value) override;

    private:
        const CallbackTable& table_;
        // Every document handed to a callback has the same keys: they come
        // from the call's KeyScope, or without one from this cache, made on
        // the first callback.
        std::unique_ptr<KeyCache> keys_;
    };

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
    };
    std::unordered_map<std::string, Ref, Hash, std::equal_to<>> fns_;
};

}  // namespace quillmoor::py
