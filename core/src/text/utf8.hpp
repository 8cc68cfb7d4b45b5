// UTF-8 decoding and encoding of single code points.
#pragma once

#include <string>
#include <string_view>

namespace quillmoor::text {

// Decodes the code point starting at s[pos] and advances pos past it.
// A malformed or truncated sequence yields U+FFFD and advances by one byte,
// so no caller can be led into the middle of a sequence.
char32_t decode_utf8(std::string_view s, std::size_t& pos) noexcept;

void append_utf8(std::string& out, char32_t cp);

}  // namespace quillmoor::text
