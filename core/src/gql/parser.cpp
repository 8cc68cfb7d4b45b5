#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error.hpp"
#include "gql/lexer.hpp"
#include "gql/query_node.hpp"

namespace quillmoor::gql {

namespace {

// Tokens from a list already at hand.
class ListSource {
public:
    explicit ListSource(const std::vector<Token>& tokens) noexcept : tokens_(tokens) {}

    bool next(TokenView& token) noexcept {
        if (next_ == tokens_.size()) return false;
        token = {tokens_[next_].text, tokens_[next_].kind};
        ++next_;
        return true;
    }

private:
    const std::vector<Token>& tokens_;
    std::size_t next_ = 0;
};

// Recursive descent with one token of look-ahead, read from `Source` (a Lexer
// or a ListSource) only as the parse advances: text after the query is never
// read. The recursion is one level per relation, bounded by kMaxQueryDepth.
template <class Source>
class Parser {
public:
    explicit Parser(Source source) : source_(std::move(source)) {
        has_current_ = source_.next(current_);
    }

    QueryNode parse_root() {
        QueryNode root;
        root.name = expect(TokenKind::Ident);
        parse_node_body(root, 0);
        return root;
    }

private:
    // The token under the cursor, or null past the last one.
    const TokenView* current() const noexcept { return has_current_ ? &current_ : nullptr; }

    // Moves the cursor on; past the last token it stays at the end.
    void advance() noexcept {
        ++pos_;
        if (has_current_) has_current_ = source_.next(current_);
    }

    bool at_punct(char c) const noexcept {
        const TokenView* t = current();
        return t != nullptr && t->kind == TokenKind::Punct && t->text.size() == 1 &&
               t->text[0] == c;
    }

    // Consumes the token under the cursor if it is of `kind` and, when `text`
    // is given, exactly that character; returns its text. Fails otherwise.
    std::string expect(TokenKind kind, std::optional<char> text = std::nullopt) {
        const std::string expected_text = text ? std::string(1, *text) : "undefined";
        const TokenView* t = current();
        if (t == nullptr) fail("期望 {}({}) 但已到达末尾", {kind_name(kind), expected_text});
        if (t->kind != kind || (text && (t->text.size() != 1 || t->text[0] != *text))) {
            fail("期望 {}({}) 实际 {}({}) 位置 {}",
                 {kind_name(kind), expected_text, kind_name(t->kind), t->text,
                  std::to_string(pos_)});
        }
        std::string consumed(t->text);
        advance();
        return consumed;
    }

    // What may follow a node's name: an argument list, then a selection.
    void parse_node_body(QueryNode& node, std::size_t depth) {
        if (at_punct('(')) parse_arguments(node);
        if (at_punct('{')) parse_selection(node, depth);
    }

    // "(" [name ":" value ("," name ":" value)* [","]] ")"
    void parse_arguments(QueryNode& node) {
        expect(TokenKind::Punct, '(');
        while (!at_punct(')')) {
            std::string name = expect(TokenKind::Ident);
            name.erase(0, name.find_first_not_of('$'));
            expect(TokenKind::Punct, ':');
            // The value is whatever token comes next. Punctuation in that place
            // drops the argument silently; running out of tokens moves the
            // cursor past the end, where the next expectation reports it.
            if (const TokenView* value = current();
                value != nullptr && value->kind != TokenKind::Punct) {
                node.params.insert_or_assign(std::move(name), std::string(value->text));
            }
            advance();
            if (at_punct(',')) advance();
        }
        advance();  // the ")"
    }

    // "{" items "}" where commas anywhere between items are skipped.
    void parse_selection(QueryNode& node, std::size_t depth) {
        expect(TokenKind::Punct, '{');
        while (current() != nullptr && !at_punct('}')) {
            if (at_punct(',')) {
                advance();
                continue;
            }
            parse_item(node, depth);
            if (at_punct(',')) advance();
        }
        expect(TokenKind::Punct, '}');
    }

    // A name, which is a relation when an argument list or a selection follows
    // it and a plain field otherwise.
    void parse_item(QueryNode& node, std::size_t depth) {
        const std::size_t name_pos = pos_;
        std::string name = expect(TokenKind::Ident);
        if (!at_punct('(') && !at_punct('{')) {
            node.fields.push_back(std::move(name));
            return;
        }
        if (depth + 1 > kMaxQueryDepth) {
            fail("查询嵌套过深（超过 {} 层） 位置 {}",
                 {std::to_string(kMaxQueryDepth), std::to_string(name_pos)});
        }
        QueryNode& relation = node.relations.emplace_back();
        relation.name = std::move(name);
        parse_node_body(relation, depth + 1);
    }

    Source source_;
    TokenView current_{};
    bool has_current_ = false;
    std::size_t pos_ = 0;  // the index of the current token
};

json::Object node_members(const QueryNode& node) {
    json::Array fields(node.fields.begin(), node.fields.end());

    std::vector<json::Object::Member> params;
    params.reserve(node.params.size());
    for (const auto& [key, value] : node.params) params.emplace_back(key, json::Value(value));

    // In order of appearance, so that of two relations with one name the
    // later one is kept.
    std::vector<json::Object::Member> relations;
    relations.reserve(node.relations.size());
    for (const QueryNode& relation : node.relations)
        relations.emplace_back(relation.name, relation_to_json(relation));

    json::Object out;
    out.set("fields", json::Value(std::move(fields)));
    out.set("params", json::Value(json::Object::from_unsorted(std::move(params))));
    out.set("relations", json::Value(json::Object::from_unsorted(std::move(relations))));
    return out;
}

}  // namespace

QueryNode parse_query(std::string_view text) { return Parser<Lexer>(Lexer(text)).parse_root(); }

QueryNode parse_tokens(const std::vector<Token>& tokens) {
    return Parser<ListSource>(ListSource(tokens)).parse_root();
}

json::Value query_to_json(const QueryNode& root) {
    json::Object out = node_members(root);
    out.set("model", json::Value(root.name));
    return json::Value(std::move(out));
}

json::Value relation_to_json(const QueryNode& node) {
    return json::Value(node_members(node));
}

}  // namespace quillmoor::gql
