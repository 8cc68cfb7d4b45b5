#include "gql/lexer.hpp"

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

bool Lexer::next(TokenView& token) noexcept {
    const std::string_view text = text_;
    const std::size_t n = text.size();

    // The end of the run starting at `from` of characters accepted by `accept`.
    const auto run_end = [&](std::size_t from, auto accept) {
        while (from < n && accept(text[from])) ++from;
        return from;
    };

    while (pos_ < n) {
        const std::size_t pos = pos_;
        const char c = text[pos];
        if (static_cast<unsigned char>(c) >= 0x80) {
            // Every token character is ASCII, so a non-ASCII character, white
            // space or not, only ends whatever token stands before it. Decoding
            // steps over the whole UTF-8 sequence (a malformed byte alone), so
            // the scan never resumes inside a multi-byte character.
            text::decode_utf8(text, pos_);
            continue;
        }
        if (is_punctuation(c)) {
            token = {text.substr(pos, 1), TokenKind::Punct};
            pos_ = pos + 1;
            return true;
        }
        if (starts_identifier(c)) {
            pos_ = run_end(pos + 1, continues_identifier);
            token = {text.substr(pos, pos_ - pos), TokenKind::Ident};
            return true;
        }
        if (c == '@') {
            // A lone "@" is still a reference token.
            pos_ = run_end(pos + 1, continues_reference);
            token = {text.substr(pos, pos_ - pos), TokenKind::Ref};
            return true;
        }
        // White space, digits at a token start, quotes, operators, control
        // characters.
        ++pos_;
    }
    return false;
}

std::vector<Token> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    Lexer lexer(text);
    TokenView token;
    while (lexer.next(token)) tokens.push_back(Token{std::string(token.text), token.kind});
    return tokens;
}

namespace {

json::Value token_json(std::string_view text, TokenKind kind) {
    json::Object entry;
    entry.reserve(2);
    entry.set("t", json::Value(kind_name(kind)));
    entry.set("v", json::Value(text));
    return entry;
}

}  // namespace

json::Value tokens_to_json(const std::vector<Token>& tokens) {
    json::Array out;
    out.reserve(tokens.size());
    for (const Token& token : tokens) out.push_back(token_json(token.text, token.kind));
    return json::Value(std::move(out));
}

json::Value tokens_to_json(std::string_view text) {
    json::Array out;
    Lexer lexer(text);
    TokenView token;
    while (lexer.next(token)) out.push_back(token_json(token.text, token.kind));
    return json::Value(std::move(out));
}

}  // namespace quillmoor::gql
