/*
 * Builds error messages by filling "{}" placeholders left to right with the given texts, and
 * raises them as Error through fail.
 */
#include "error.hpp"

namespace quillmoor {

std::string format_message(std::string_view pattern,
                           std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(pattern.size() + 32);
    auto next = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' &&
            next != args.end()) {
            out += *next++;
            // Skips the closing brace as well; e.g. "a {} b" with {"x"} gives "a x b".
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

void fail(std::string_view pattern, std::initializer_list<std::string_view> args) {
    throw Error(format_message(pattern, args));
}

}  // namespace quillmoor
