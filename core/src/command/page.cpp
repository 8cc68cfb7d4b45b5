/*
 * Works out which page a list read asks for and plans a list query together with its count.
 * to_page_number reads page figures leniently from booleans, numbers and strings, and resolve_page
 * prefers explicit "page"/"pageSize" parameters over the root's skip and limit arguments.
 * plan_query_with_count writes the resolved page back into the skip and limit parameters before
 * plan_query sees them, then takes the condition for a countDocuments command and adds hasMore.
 * restore_sort_order and sorts_by_relation serve two-phase plans, whose second phase loses the
 * order of the first.
 */
#include "command/page.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "command/query.hpp"
#include "json/helpers.hpp"
#include "pipeline/util.hpp"
#include "text/unicode.hpp"

namespace quillmoor::command {

namespace {

using json::Object;
using json::Value;

// Above this magnitude a double cannot hold every integer, so normalize_number leaves such figures
// as floats instead of casting them.
constexpr double kMaxExactInteger = 9007199254740992.0;  // 2^53

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// `lower` must already be lower case; only ASCII letters of `text` are folded, so "INF" and
// "Infinity" match.
bool equals_ignoring_case(std::string_view text, std::string_view lower) noexcept {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// "+12", "-3", "007": the integer, or 0 when it does not fit 64 bits.
double integer_text(std::string_view text) noexcept {
    // from_chars accepts a leading '-' but not '+', so '+' is dropped first: "+12" gives 12, while
    // "99999999999999999999" overflows and gives 0.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() ? static_cast<double>(value) : 0.0;
}

// An unsigned float literal: digits with an optional fraction (at least one
// digit in all) and an optional exponent, or inf / infinity / nan in any
// case. Returns nullopt for anything else.
std::optional<double> unsigned_float_text(std::string_view text) noexcept {
    if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity"))
        return std::numeric_limits<double>::infinity();
    // NaN is refused here so that to_page_number turns it into 0.
    if (equals_ignoring_case(text, "nan")) return std::nullopt;

    std::size_t i = 0;
    // These counters locate the first significant digit, needed only when from_chars reports the
    // value out of range.
    std::size_t int_digits = 0;  // after leading zeros
    bool leading = true;
    std::size_t frac_zeros = 0;  // zeros before the first significant digit of the fraction
    bool any_digit = false;
    bool significant = false;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        any_digit = true;
        if (leading && text[i] == '0') continue;
        leading = false;
        significant = true;
        ++int_digits;
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && is_digit(text[i]); ++i) {
            any_digit = true;
            if (!significant && text[i] == '0') ++frac_zeros;
            else significant = true;
        }
    }
    // Rejects text with no digit at all, such as "." or "e5".
    if (!any_digit) return std::nullopt;
    std::int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        // An exponent marker or sign with nothing after it, as in "1e" or "1e-", is refused.
        if (i == text.size()) return std::nullopt;
        for (; i < text.size() && is_digit(text[i]); ++i)
            exponent = std::min<std::int64_t>(exponent * 10 + (text[i] - '0'), 1'000'000'000);
        if (negative) exponent = -exponent;
    }
    if (i != text.size()) return std::nullopt;

    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value,
                                           std::chars_format::general);
    // "1e400": int_digits 1 plus exponent 400 gives magnitude 401, so infinity. "0.0001e-400": no
    // integer digits and three fraction zeros give -400 - 3 = -403, so 0.
    if (ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: which one follows from the
        // decimal exponent of the first significant digit.
        const std::int64_t magnitude = int_digits > 0
                                           ? static_cast<std::int64_t>(int_digits) + exponent
                                           : exponent - static_cast<std::int64_t>(frac_zeros);
        return magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "+" alone passes the all-digits test on an empty rest and reaches integer_text, which fails and
// gives 0. "-2.5" reads 2.5 and negates it to -2.5; "--1" is unreadable and gives 0.
double string_page_number(std::string_view text) noexcept {
    text = text::trim_white_space(text);
    if (text.empty()) return 0;
    const bool has_sign = text.front() == '+' || text.front() == '-';
    const std::string_view digits = has_sign ? text.substr(1) : text;
    if (std::all_of(digits.begin(), digits.end(), is_digit)) return integer_text(text);
    const std::optional<double> value = unsigned_float_text(digits);
    if (!value) return 0;
    return has_sign && text.front() == '-' ? -*value : *value;
}

// The parameter key an argument of the root names, or null without that
// argument.
std::optional<std::string> argument_key(const gql::QueryNode& root, const std::string& name) {
    // The argument text is a placeholder such as "$c"; dropping its first character gives the
    // parameter key "c", and empty text gives an empty key.
    const std::string* text = root.param(name);
    if (text == nullptr) return std::nullopt;
    return text->empty() ? std::string() : text->substr(1);
}

}  // namespace

double to_page_number(const Value* value) noexcept {
    if (value == nullptr) return 0;
    switch (value->kind()) {
        case json::Kind::Bool: return value->as_bool() ? 1 : 0;
        case json::Kind::UInt:
        case json::Kind::Int:
        // Truncation goes toward zero: 2.7 gives 2 and -2.7 gives -2.
        case json::Kind::Float: return std::trunc(value->number_as_double());
        case json::Kind::String: return string_page_number(value->as_string());
        default: return 0;
    }
}

Value normalize_number(double x) {
    // Infinity from a string such as "inf" and NaN both end as 0 here.
    if (!std::isfinite(x)) return 0;
    if (std::trunc(x) != x || std::fabs(x) > kMaxExactInteger) return x;
    // -0.0 is not below zero and so becomes an unsigned 0; 2.5 and 1e300 stay floats.
    if (x < 0) return static_cast<std::int64_t>(x);
    return static_cast<std::uint64_t>(x);
}

Page resolve_page(const gql::QueryNode& root, const Value& params) {
    Page out;
    const Value* page = params.get("page");
    const Value* page_size = params.get("pageSize");
    // Either explicit parameter switches off skip and limit entirely, even when only one of the
    // two is given.
    if (page != nullptr || page_size != nullptr) {
        // A negative page is raised to 0 and a fraction floored, so "-3" gives 0 and "2.7" gives
        // 2.
        if (page != nullptr) out.page = std::floor(std::max(to_page_number(page), 0.0));
        if (pipeline::present(page_size))
            out.page_size = std::min(to_page_number(page_size), kMaxPageSize);
        return out;
    }
    // Without arguments the defaults stand: page 0 of 50 rows.
    if (root.params.empty()) return out;
    const Value* skip = pipeline::resolve_argument(root, "skip", &params);
    const Value* limit = pipeline::resolve_argument(root, "limit", &params);
    // A truthy limit is required so the division never runs with 0. skip 45 with limit 20 gives
    // floor(2.25) = page 2.
    if (pipeline::present(skip) && limit != nullptr && json::is_truthy(*limit))
        out.page = std::floor(to_page_number(skip) / to_page_number(limit));
    if (pipeline::present(limit)) out.page_size = std::min(to_page_number(limit), kMaxPageSize);
    return out;
}

Value page_to_json(const Page& page) {
    Object out;
    out.reserve(2);
    out.set("page", normalize_number(page.page));
    out.set("pageSize", normalize_number(page.page_size));
    return out;
}

Value plan_query_with_count(gql::QueryNode& root, const schema::Schema& schema, Value& params,
                            const schema::SchemaRegistry& registry,
                            const permission::RequestContext* ctx, std::optional<double> total) {
    // A non-object params value is replaced, so members below can be set.
    if (!params.is_object()) params = Object{};
    const Page page = resolve_page(root, params);
    const Value page_number = normalize_number(page.page);
    const Value page_size = normalize_number(page.page_size);

    // The page replaces the query's own skip and limit; a skip between page
    // boundaries is thereby rounded down to one. A skip without a limit to
    // count pages by was never turned into a page, so it stays as given.
    Object& members = params.as_object();
    // Tested again here because a Page does not record whether it came from explicit parameters or
    // from skip and limit.
    const bool page_parameters = members.contains("page") || members.contains("pageSize");
    const Value* limit = pipeline::resolve_argument(root, "limit", &params);
    const bool skip_is_paged = page_parameters || (limit != nullptr && json::is_truthy(*limit));
    std::optional<std::string> skip_key = argument_key(root, "skip");
    // Page 2 of 20 rows writes skip 40; a given skip of 45 with limit 20 therefore becomes 40.
    if (skip_key && skip_is_paged)
        members.set(std::move(*skip_key), normalize_number(page.page * page.page_size));
    // Written whenever the root has a limit argument, so a limit with no value in params gets the
    // resolved size, 50 by default.
    if (std::optional<std::string> key = argument_key(root, "limit"))
        members.set(std::move(*key), page_size);

    // Planning runs before the condition is taken, so plan_query still reads it in params.
    Value plan = plan_query(root, schema, params, registry, ctx);

    // Counted with the list's condition, which planning no longer needs; the
    // owner restriction applies even when the query has no condition argument.
    std::optional<Value> filter;
    if (std::optional<std::string> key = argument_key(root, "condition")) {
        Value* condition = members.find(*key);
        // Only a truthy condition is taken; moving it leaves that parameter moved-from in params.
        if (condition != nullptr && json::is_truthy(*condition)) filter = std::move(*condition);
    }
    if (!filter) filter = Value(Object{});
    // The merge can give nothing, in which case the count below falls back to {}.
    filter = permission::merge_owner_condition(schema, ctx, std::move(filter));

    Object count;
    count.reserve(3);
    count.set("collection", schema.collection);
    count.set("filter", filter ? std::move(*filter) : Value(Object{}));
    count.set("kind", "countDocuments");

    // The figures as reported, so that hasMore describes the page planned.
    const double rows_through_page =
        (page_number.number_as_double() + 1) * page_size.number_as_double();
    Object& out = plan.as_object();
    out.set("countCommand", std::move(count));
    out.set("hasMore", total.value_or(0) > rows_through_page);
    out.set("page", page_number);
    out.set("pageSize", page_size);
    return plan;
}

void restore_sort_order(json::Array& items, const json::Array& ids, const Value* sort) {
    // Without a sort the row order carries no meaning, and one id has nothing to reorder.
    if (sort == nullptr || sort->is_null() || ids.size() < 2) return;
    std::unordered_map<std::string, std::size_t> position;
    position.reserve(ids.size());
    // try_emplace keeps the first position of an id listed twice.
    for (std::size_t i = 0; i < ids.size(); ++i) position.try_emplace(json::id_key(&ids[i]), i);

    std::vector<std::pair<std::size_t, std::size_t>> order;  // (position, index)
    order.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto found = position.find(json::id_key(items[i].get("_id")));
        // ids [b, a] and rows [a, c, b] give pairs (1,0), (2,1), (0,2); c is unlisted and ranks at
        // 2, so sorting yields [b, a, c].
        order.emplace_back(found != position.end() ? found->second : ids.size(), i);
    }
    // Ties keep their index order, which makes the sort stable.
    std::sort(order.begin(), order.end());

    json::Array sorted;
    sorted.reserve(items.size());
    // Each row is moved exactly once into the new array, which then replaces the old one.
    for (const auto& [pos, index] : order) sorted.push_back(std::move(items[index]));
    items = std::move(sorted);
}

bool sorts_by_relation(const Value* sort) noexcept {
    const Value* order = sort != nullptr ? sort->get("$sort") : nullptr;
    const Object* keys = order != nullptr ? order->if_object() : nullptr;
    if (keys == nullptr) return false;
    // {"$sort": {"author.name": 1}} returns true; {"$sort": {"name": 1}} returns false.
    for (const auto& [key, value] : *keys)
        if (key.find('.') != std::string::npos) return true;
    return false;
}

}  // namespace quillmoor::command
