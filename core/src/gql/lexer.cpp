#include "gql/lexer.hpp"

#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmoor::gql {

namespace {

constexpr bool is_ascii_letter(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }

constexpr bool starts_identifier(char c) noexcept {
    return is_ascii_letter(c) || c == '$' || c == '_';
}

// Identifiers may carry dots and dollars inside: author.name, $p.q, x$y.
constexpr bool continues_identifier(char c) noexcept {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '.' || c == '$';
}

// The name after "@" is narrower: no dots, no dollars.
constexpr bool continues_reference(char c) noexcept {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '_';
}

constexpr bool is_punctuation(char c) noexcept {
    return c == '(' || c == ')' || c == '{' || c == '}' || c == ',' || c == ':';
}

}  // namespace

std::vector<Token> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    const std::size_t n = text.size();
    std::size_t pos = 0;

    // The end of the run starting at `from` of characters accepted by `accept`.
    const auto run_end = [&](std::size_t from, auto accept) {
        while (from < n && accept(text[from])) ++from;
        return from;
    };

    while (pos < n) {
        const char c = text[pos];
        if (static_cast<unsigned char>(c) >= 0x80) {
            // Every token character is ASCII, so a non-ASCII character, white
            // space or not, only ends whatever token stands before it. Decoding
            // steps over the whole UTF-8 sequence (a malformed byte alone), so
            // the scan never resumes inside a multi-byte character.
            text::decode_utf8(text, pos);
            continue;
        }
        if (text::is_white_space(static_cast<unsigned char>(c))) {
            ++pos;
        } else if (is_punctuation(c)) {
            tokens.push_back(Token{std::string(1, c), TokenKind::Punct});
            ++pos;
        } else if (starts_identifier(c)) {
            const std::size_t end = run_end(pos + 1, continues_identifier);
            tokens.push_back(Token{std::string(text.substr(pos, end - pos)), TokenKind::Ident});
            pos = end;
        } else if (c == '@') {
            // A lone "@" is still a reference token.
            const std::size_t end = run_end(pos + 1, continues_reference);
            tokens.push_back(Token{std::string(text.substr(pos, end - pos)), TokenKind::Ref});
            pos = end;
        } else {
            ++pos;  // digits at a token start, quotes, operators, control characters
        }
    }
    return tokens;
}

json::Value tokens_to_json(const std::vector<Token>& tokens) {
    json::Array out;
    out.reserve(tokens.size());
    for (const Token& token : tokens) {
        json::Object entry;
        entry.reserve(2);
        entry.set("t", json::Value(kind_name(token.kind)));
        entry.set("v", json::Value(token.text));
        out.emplace_back(std::move(entry));
    }
    return json::Value(std::move(out));
}

}  // namespace quillmoor::gql
