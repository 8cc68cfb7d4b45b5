// Conversion between Python objects and the planner's JSON values.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "pyref.hpp"

namespace quillmoor::py {

// None, bool, int, float, str, list, tuple and dict (subclasses too), to any
// depth. Throws PythonError with a TypeError (or the exception raised by the
// object itself) set on failure; nothing partial is returned.
//
// Objects keep byte order, and a dict under a "$sort" key also remembers the
// order it was given in, which is the priority of its keys; with
// `members_keep_order` every dict directly inside `obj` does so too, since
// any member of a parameters dict may be a sort.
//
// With `room`, the objects of a list keep room for one more member: for
// documents the planner finishes, which mostly gain a member (a computed
// field, a joined relation), so that adding one does not move the others.
json::Value to_json(PyObject* obj, bool members_keep_order = false, bool room = false);

// The str objects of the short keys built so far, handed out again for each
// repeat: results repeat their keys (every document of a list, every token
// and stage has the same few), so this saves both the decoding and the
// hashing of each repeat. A small hash table (a few probes per key) that
// owns its texts, so one cache may serve every conversion of a call.
class KeyCache {
public:
    KeyCache() noexcept {}  // slots are filled as keys come; `used_` marks them
    ~KeyCache();
    KeyCache(const KeyCache&) = delete;
    KeyCache& operator=(const KeyCache&) = delete;

    // A new reference to the str of `key`.
    Ref get(std::string_view key);

private:
    static constexpr std::size_t kMaxKeySize = 24;
    static constexpr std::size_t kSlots = 128;
    static constexpr std::size_t kProbes = 4;

    bool used(std::size_t i) const noexcept { return (used_[i / 64] >> (i % 64)) & 1u; }

    // A key's bytes held in three words, and its size.
    struct Words {
        std::uint64_t word[3];
        std::uint64_t size;
        friend bool operator==(const Words&, const Words&) = default;
    };
    static inline Words words_of(std::string_view key) noexcept;  // defined where get() is

    // A slot owns its str, released by the cache's destructor. The table is
    // left uninitialised (a call converting a small result touches a few
    // slots only); a slot is read only once its bit in `used_` is set.
    struct Slot {
        PyObject* str;
        Words key;
    };
    std::uint64_t used_[kSlots / 64] = {};
    Slot slots_[kSlots];
};

// Makes `keys` the cache of every conversion on this thread that is not
// handed one, for as long as the scope lives; scopes nest. A Registry keeps
// one cache across its calls, so the keys of its results (the same few in
// every plan and every document) are made once, not once per call. A cache
// is never in use by two threads: calls under the GIL convert one at a time,
// and a free-threaded build opens no scope.
class KeyScope {
public:
    explicit KeyScope(KeyCache& keys) noexcept;
    ~KeyScope();
    KeyScope(const KeyScope&) = delete;
    KeyScope& operator=(const KeyScope&) = delete;

    // The cache of the innermost scope on this thread, if any.
    static KeyCache* current() noexcept;

private:
    KeyCache* previous_;
};

// Builds the Python form of a value. Dicts come in byte order except the
// value of a "$sort" key, which comes in the order it was given. Throws
// PythonError when the interpreter cannot allocate or the nesting is too
// deep. Keys come from the current KeyScope's cache, if any.
Ref from_json(const json::Value& value);
// The same, taking keys from (and adding them to) `keys`.
Ref from_json(const json::Value& value, KeyCache& keys);

// A list of str from UTF-8 texts.
Ref str_list(const std::vector<std::string>& texts);

}  // namespace quillmoor::py
