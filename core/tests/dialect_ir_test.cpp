/*
 * Tests the SQL dialect layer: parsing backend names, quoting identifiers, numbering bound
 * parameters, and rendering document-style filters into SQL conditions against a small schema. A
 * Params object is made for one backend. render_filter appends placeholders to the text and values
 * to Params. Afterwards lossy(), malformed() and take() report what was dropped and what will be
 * bound. render() runs that sequence on fresh Params for each case, while the last test shares one
 * Params across several filters.
 */
#include <gtest/gtest.h>

#include "dialect/condition.hpp"
#include "dialect/ir.hpp"
#include "error.hpp"
#include "json/text.hpp"
#include "schema/schema.hpp"

namespace quillmoor::dialect {
namespace {

// Schema used by every filter test: model Item with int field a, array field tags and object field
// m, normalized anew on each call.
schema::Schema items() {
    return schema::normalize(
        json::parse(R"({"name": "Item", "fields": {"a": "int", "tags": "array", "m": "object"}})")
            .as_object());
}

struct Rendered {
    std::string text;
    std::string params;  // compact JSON
    // Whether rendering left any part of the filter out, read from Params after render_filter
    // returns.
    bool lossy;
};

// The text and params come from the same Params, so the placeholder numbers in text line up with
// positions in the params array.
Rendered render(const char* filter, Backend backend = Backend::Postgres) {
    Params params(backend);
    std::string text = render_filter(json::parse(filter), items(), params);
    const bool lossy = params.lossy();
    return {text, json::to_compact(json::Value(params.take())), lossy};
}

TEST(DialectBackend, ParsesNamesCaseInsensitively) {
    EXPECT_EQ(parse_backend("MySQL"), Backend::MySql);
    EXPECT_EQ(parse_backend("PostgreSQL"), Backend::Postgres);
    EXPECT_EQ(parse_backend("pG"), Backend::Postgres);
    EXPECT_EQ(parse_backend("SQLite"), Backend::Sqlite);
    // Each name must throw Error whose message ends with the rejected text; the empty string and "
    // pg" fail, so names are not trimmed, and "pgsql" fails although "pg" passes.
    for (const char* bad : {"mongo", "", "pgsql", " pg"}) {
        try {
            parse_backend(bad);
            ADD_FAILURE() << bad;
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), std::string("不支持的后端: ") + bad);
        }
    }
}

TEST(DialectBackend, QuotesOneIdentifierDoublingItsQuote) {
    // Only the backend's own quote character is doubled; the other quote character and the dot
    // stay inside, so a dotted name is quoted as one identifier.
    EXPECT_EQ(quote_ident(Backend::MySql, "a`b\"c.d"), "`a``b\"c.d`");
    EXPECT_EQ(quote_ident(Backend::Postgres, "a`b\"c.d"), "\"a`b\"\"c.d\"");
    EXPECT_EQ(quote_ident(Backend::Sqlite, ""), "\"\"");
}

TEST(DialectParams, NumbersFollowBindingsAndRollback) {
    Params params(Backend::Postgres);
    std::string text;
    params.bind(text, 1);
    params.bind(text, 2);
    // Trace: bind 1 writes $1, bind 2 writes $2, rollback(1) takes back the last value, so bind 3
    // is numbered $2 again; the "$2" already written stays in text, giving "$1$2$2" with values
    // [1,3].
    params.rollback(1);
    params.bind(text, 3);
    EXPECT_EQ(text, "$1$2$2");
    EXPECT_EQ(json::to_compact(json::Value(params.take())), "[1,3]");

    Params mysql(Backend::MySql);
    std::string q;
    // MySQL writes "?" for every bound value, and a null value binds like any other.
    mysql.bind(q, nullptr);
    EXPECT_EQ(q, "?");
}

TEST(DialectCondition, CombinesLeftToRight) {
    // Empty conditions are skipped and the rest fold from the left, each pair in parentheses; one
    // survivor comes back bare and none gives "".
    EXPECT_EQ(combine_conditions({"a", "", "b", "c"}, "AND"), "((a AND b) AND c)");
    EXPECT_EQ(combine_conditions({"", "a"}, "OR"), "a");
    EXPECT_EQ(combine_conditions({"", ""}, "OR"), "");
}

TEST(DialectCondition, AlwaysTrueDisjunctionTakesItsValuesBack) {
    // The $or holds {}, which matches everything, so the whole $or is dropped and its values 2, 3
    // and 4 are taken back; 5 then binds as $2, and nothing counts as lost.
    const Rendered r = render(R"({"$and": [{"a": 1}, {"$or": [{"a": 2}, {"a": {"$in": [3, 4]}}, {}]}, {"a": 5}]})");
    EXPECT_EQ(r.text, R"((t."a" = $1 AND t."a" = $2))");
    EXPECT_EQ(r.params, "[1,5]");
    EXPECT_FALSE(r.lossy);
}

TEST(DialectCondition, MarksWhatItLeavesOut) {
    struct Case {
        const char* filter;
        bool lossy;
    };
    const Case cases[] = {
        {"null", false},
        {"{}", false},
        {R"({"$and": [{}, {"a": 1}], "$nor": [{"a": {"$exists": false}}]})", false},
        {R"({"a": {"$not": {"$regex": "x"}}, "_id": {"$nin": []}})", false},
        {"[]", true},
        {R"({"tags": 1})", true},
        {R"({"m.k": 1})", true},
        {R"({"$expr": {}})", true},
        {R"({"$or": {"a": 1}})", true},
        {R"({"a": {"$size": 1}})", true},
        {R"({"a": {"$in": 5}})", true},
        {R"({"a": {"$regex": 5}})", true},
        {R"({"a": {"$not": {}}})", true},
        {R"({"a": {"sub": 1}})", true},
    };
    for (const Case& c : cases) EXPECT_EQ(render(c.filter).lossy, c.lossy) << c.filter;
}

TEST(DialectCondition, MalformedFilterTakesItsValuesBackAndSelectsNothing) {
    // One statement, two filters: the second is malformed; the first keeps
    // its value and the second's are taken back.
    Params params(Backend::Postgres);
    const schema::Schema schema = items();
    // The second filter renders "FALSE" and its value 2 is taken back, so the third filter's 3
    // binds as $2 and the values are [1,3].
    EXPECT_EQ(render_filter(json::parse(R"({"a": 1})"), schema, params), R"(t."a" = $1)");
    EXPECT_EQ(render_filter(json::parse(R"({"a": 2, "$or": []})"), schema, params), "FALSE");
    EXPECT_EQ(render_filter(json::parse(R"({"a": 3})"), schema, params), R"(t."a" = $2)");
    EXPECT_EQ(json::to_compact(json::Value(params.take())), "[1,3]");
    EXPECT_TRUE(params.lossy());
    EXPECT_EQ(params.malformed(), 1u);

    // These shapes count as malformed, while the next list, though some of it is lossy, does not.
    for (const char* filter : {R"({"a": {"$not": {"$in": 1}}})", R"({"$nor": [{"a": 1}, 2]})", R"({"m": {}})"})
        EXPECT_TRUE(is_malformed_filter(json::parse(filter), schema)) << filter;
    for (const char* filter : {"null", "[]", R"({"a": {"$size": 1}})", R"({"$or": [{}]})", R"({"tags": {"$in": 1}})"})
        EXPECT_FALSE(is_malformed_filter(json::parse(filter), schema)) << filter;
}

}  // namespace
}  // namespace quillmoor::dialect
