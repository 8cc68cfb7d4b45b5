// Unicode helpers: white space, trimming and case mapping equal to Python's
// str.lower() and str.upper().
#pragma once

#include <string>
#include <string_view>

namespace quillmoor::text {

// The White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
constexpr bool is_white_space(char32_t c) noexcept {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85) return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The text without leading and trailing white space.
std::string_view trim_white_space(std::string_view s) noexcept;

// Full case mappings (ß upper-cases to "SS", İ lower-cases to "i̇"), with the
// final form of sigma at the end of a word, exactly as Python does.
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);

}  // namespace quillmoor::text
