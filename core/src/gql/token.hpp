// Tokens of GQL query text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmoor::gql {

enum class TokenKind : std::uint8_t {
    Punct,  // one of ( ) { } , :
    Ident,  // model, argument, field and relation names, and plain argument values
    Ref,    // "@" followed by a name, usable only as an argument value
};

// The short kind name used in token JSON and in parse error messages:
// "p", "id" or "ref".
constexpr std::string_view kind_name(TokenKind kind) noexcept {
    switch (kind) {
        case TokenKind::Punct: return "p";
        case TokenKind::Ident: return "id";
        case TokenKind::Ref: return "ref";
    }
    return "p";
}

struct Token {
    // The characters exactly as written; a reference keeps its leading "@".
    std::string text;
    TokenKind kind;

    friend bool operator==(const Token&, const Token&) = default;
};

}  // namespace quillmoor::gql
