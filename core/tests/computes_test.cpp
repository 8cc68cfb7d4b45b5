/*
 * Tests field defaults and compute columns. They cover the zero value of each type name and the
 * default read from a raw field definition. They also cover write-side defaulting of whole
 * documents, including nested objects, the compute plan derived from a schema, and synchronous
 * computes run on the write side and on the read side. Schemas are built from JSON text by
 * schema::normalize. Results are compared as compact JSON text, whose members come out in key
 * order, as the expected strings show. Computes call out through a fake host that records every
 * call.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "computes/defaults.hpp"
#include "computes/plan.hpp"
#include "computes/sync.hpp"
#include "error.hpp"
#include "json/text.hpp"
#include "schema/schema.hpp"
#include "support.hpp"

namespace quillmoor::computes {
namespace {

using json::Value;
using test_support::error_of;

schema::Schema make_schema(const char* defn) { return schema::normalize(json::parse(defn).as_object()); }

std::string compact(const Value& v) { return json::to_compact(v); }

// Records every call; answers from a table of results by fn_ref, and fails
// like the binding does for a reference it does not know.
class FakeHost final : public Host {
public:
    // Each call keeps the reference and the compact text of the document as the compute saw it at
    // that moment. Tests can then check which earlier results and defaults were already in place.
    struct Call {
        std::string fn_ref;
        std::string doc;  // compact text of the value seen
    };

    explicit FakeHost(std::map<std::string, Value, std::less<>> results = {})
        : results_(std::move(results)) {}

    // The call is recorded before the lookup, so a call that fails on an unknown reference still
    // counts in `calls`.
    Value call_sync(std::string_view fn_ref, const Value& value) override {
        calls.push_back({std::string(fn_ref), compact(value)});
        auto it = results_.find(fn_ref);
        if (it == results_.end()) fail("计算列 {} 未注册同步实现", {fn_ref});
        return it->second;
    }
    // Every asynchronous call fails, so a test would break if a synchronous path ever reached
    // this.
    Value call_async(std::string_view fn_ref, const Value&) override {
        fail("async {}", {fn_ref});
    }

    std::vector<Call> calls;

private:
    std::map<std::string, Value, std::less<>> results_;
};

// Only the exact lower-case names listed get a zero. Names like "number", "any", "date", the empty
// name, a capitalised name or a padded one give none.
TEST(Defaults, ZeroForType) {
    const std::pair<const char*, const char*> cases[] = {
        {"int", "0"},   {"long", "0"},     {"float", "0"},   {"double", "0"},   {"string", "\"\""},
        {"boolean", "false"}, {"array", "[]"}, {"object", "{}"}, {"number", ""}, {"any", ""},
        {"date", ""},   {"", ""},          {"Int", ""},      {"int ", ""},
    };
    // An empty expected string stands for no value, since no compact JSON text is empty.
    for (const auto& [type, expected] : cases) {
        SCOPED_TRACE(type);
        std::optional<Value> zero = zero_for_type(type);
        EXPECT_EQ(zero ? compact(*zero) : "", expected);
    }
    // "float" and "double" give the integer 0, not 0.0.
    EXPECT_TRUE(zero_for_type("double")->is_integer());
}

// A string definition is a type name. For an object, a non-null "default" wins, even over the
// type: {"default": 0, "type": "string"} gives 0. Otherwise the object gives the zero of its
// "type", so a null default on "int" gives 0. A non-string type, an empty object, a number, null
// or an array give nothing.
TEST(Defaults, RawFieldDefault) {
    const std::pair<const char*, const char*> cases[] = {
        {R"("int")", "0"},
        {R"("number")", ""},
        {R"({"type": "string"})", "\"\""},
        {R"({"type": "string", "default": "x"})", "\"x\""},
        {R"({"type": "int", "default": null})", "0"},
        {R"({"default": false})", "false"},
        {R"({"default": 0, "type": "string"})", "0"},
        {R"({"type": 5})", ""},
        {R"({})", ""},
        {"7", ""},
        {"null", ""},
        {R"(["int"])", ""},
    };
    for (const auto& [definition, expected] : cases) {
        SCOPED_TRACE(definition);
        std::optional<Value> d = raw_field_default(json::parse(definition));
        EXPECT_EQ(d ? compact(*d) : "", expected);
    }
}

// Each case is wrapped into a model named "M" with these fields. The input document is run through
// apply_defaults_and_computes and compared with the expected text.
struct DocCase {
    const char* fields;  // the "fields" member of the definition
    const char* doc;
    const char* expected;
};

// The write-side defaults; no computes are declared, so no host is needed.
TEST(Defaults, WriteSideFieldDefaults) {
    const DocCase cases[] = {
        {R"({"n": "int"})", "{}", R"({"n":0})"},
        {R"({"n": "number"})", "{}", "{}"},
        {R"({"n": {"type": "date"}})", R"({"n":null})", R"({"n":null})"},
        {R"({"tags": "array"})", R"({"tags":null})", R"({"tags":[]})"},
        {R"({"s": "string", "b": "boolean", "o": "object", "d": "double"})", "{}",
         R"({"b":false,"d":0,"o":{},"s":""})"},
        // Explicit defaults of false and 0 count; only null or missing is absent.
        {R"({"on": {"type": "boolean", "default": true}, "off": {"type": "boolean", "default": false},
            "z": {"type": "int", "default": 0}})",
         "{}", R"({"off":false,"on":true,"z":0})"},
        // Existing false, 0 and "" are kept.
        {R"({"on": {"type": "boolean", "default": true}, "n": {"type": "int", "default": 5},
            "s": {"type": "string", "default": "x"}})",
         R"({"n":0,"on":false,"s":""})", R"({"n":0,"on":false,"s":""})"},
        {R"({"s": {"type": "string", "default": null}})", "{}", R"({"s":""})"},
        // The timestamps are numbers: no default.
        {"{}", R"({"x":1})", R"({"x":1})"},
        // Defaults merge with members already there, in key order.
        {R"({"a": "int", "m": "int", "z": "int"})", R"({"b":1,"n":null,"y":2})",
         R"({"a":0,"b":1,"m":0,"n":null,"y":2,"z":0})"},
        // Embedded objects.
        {R"({"addr": {"type": "object", "fields": {"city": {"type": "string"}, "zip": "int"}}})", "{}",
         R"({"addr":{"city":"","zip":0}})"},
        {R"({"addr": {"type": "object", "fields": {"city": {"type": "string"}, "zip": "int"}}})",
         R"({"addr":{"city":"X"}})", R"({"addr":{"city":"X","zip":0}})"},
        {R"({"addr": {"type": "object", "fields": {"city": "string", "zip": "int"}}})",
         R"({"addr":{"city":null,"extra":true}})", R"({"addr":{"city":"","extra":true,"zip":0}})"},
        // A nested object with a default of its own is still descended into.
        {R"({"o": {"type": "object", "default": {"k": 1}, "fields": {"a": "int", "k": "string"}}})", "{}",
         R"({"o":{"a":0,"k":1}})"},
        // Two levels deep, created from nothing and filled around what exists.
        {R"({"p": {"type": "object", "fields": {"q": {"type": "object", "fields": {"r": "boolean"}},
            "t": {"type": "array"}}}})",
         "{}", R"({"p":{"q":{"r":false},"t":[]}})"},
        {R"({"p": {"type": "object", "fields": {"q": {"type": "object", "fields": {"r": "boolean"}}}}})",
         R"({"p":{"q":{"r":true,"s":1}}})", R"({"p":{"q":{"r":true,"s":1}}})"},
        // A nested entry that is no object definition only gets its zero.
        {R"({"p": {"type": "object", "fields": {"q": {"type": "object", "fields": null}, "u": "object"}}})",
         "{}", R"({"p":{"q":{},"u":{}}})"},
        // A member that is not an object is left alone.
        {R"({"addr": {"type": "object", "fields": {"zip": "int"}}})", R"({"addr":"street 1"})",
         R"({"addr":"street 1"})"},
        // Nested fields on a type other than "object" are ignored, as is a
        // nested "fields" that is not an object.
        {R"({"m": {"type": "any", "fields": {"zip": "int"}}})", R"({"m":{}})", R"({"m":{}})"},
        {R"({"addr": {"type": "object", "fields": ["zip"]}})", "{}", R"({"addr":{}})"},
        {R"({"addr": {"type": "object", "fields": {"zip": 3, "k": {"type": 1}}}})", "{}", R"({"addr":{}})"},
    };
    for (const DocCase& c : cases) {
        SCOPED_TRACE(std::string(c.fields) + " " + c.doc);
        // For fields {"n": "int"} this builds {"name": "M", "fields": {"n": "int"}}.
        schema::Schema s = make_schema((std::string(R"({"name": "M", "fields": )") + c.fields + "}").c_str());
        EXPECT_EQ(compact(apply_defaults_and_computes(json::parse(c.doc), s, nullptr)), c.expected);
    }
}

// Nested defaults apply only when both the value and the field definitions are objects. A null,
// number, array or string value, or an array of field names, leaves the value exactly as it was.
TEST(Defaults, NestedDefaultsNeedTwoObjects) {
    Value fields = json::parse(R"({"a": "int"})");
    for (const char* doc : {"null", "5", "[]", R"("x")"}) {
        Value v = json::parse(doc);
        apply_nested_defaults(v, fields);
        EXPECT_EQ(compact(v), doc);
    }
    Value obj = json::parse(R"({"b":1})");
    apply_nested_defaults(obj, json::parse(R"(["a"])"));
    EXPECT_EQ(compact(obj), R"({"b":1})");
}

// Defaults come only from fields with an explicit default or a typed zero, so "x" ("number") is
// absent, and compute "d" does not displace field "d". Zeros have one entry per compute: "a" has
// no type and "d" is "number", so both are null. A truthy "fn" such as 1 makes a compute
// synchronous, and "a" is both synchronous and asynchronous. A missing or empty fnRef falls back
// to the compute's name. Non-string depends such as 3 are dropped.
TEST(ComputePlan, FromSchema) {
    schema::Schema s = make_schema(R"({"name": "M",
        "fields": {"n": "int", "x": "number", "d": {"type": "string", "default": "v"}},
        "computes": {
            "b": {"fn": true, "type": "boolean", "fnRef": "calcB", "depends": ["n", 3, "x"]},
            "a": {"fn": 1, "asyncFn": true},
            "c": {"asyncFn": true, "type": "int", "fnRef": ""},
            "d": {"type": "number"}}})");
    ComputePlan plan = build_compute_plan(s);
    EXPECT_EQ(compact(Value(plan.defaults)), R"({"d":"v","n":0})");
    EXPECT_EQ(compact(Value(plan.zeros)), R"({"a":null,"b":false,"c":0,"d":null})");

    // Renders each reference as name=fnRef(dep,dep,) so order, fallbacks and filtered dependencies
    // show in one string.
    auto describe = [](const std::vector<ComputeRef>& refs) {
        std::string out;
        for (const ComputeRef& r : refs) {
            out += r.name + "=" + r.fn_ref + "(";
            for (const std::string& d : r.depends) out += d + ",";
            out += ") ";
        }
        return out;
    };
    EXPECT_EQ(describe(plan.sync), "a=a() b=calcB(n,x,) ");
    EXPECT_EQ(describe(plan.async), "a=a() c=c() ");
}

// Computes run in name order a, b (as "calcB"), z, each on the document with defaults already
// applied and earlier results already written. The asynchronous "c" is never called.
TEST(WriteComputes, RunInNameOrderOnTheDocumentAsItStands) {
    schema::Schema s = make_schema(R"({"name": "M",
        "fields": {"n": "int", "t": {"type": "string", "default": "x"}},
        "computes": {"b": {"fn": true, "fnRef": "calcB"}, "a": {"fn": true},
                     "c": {"asyncFn": true}, "z": {"fn": true, "type": "boolean"}}})");
    FakeHost host({{"a", Value(1)}, {"calcB", Value("B")}, {"z", Value()}});
    Value out = apply_defaults_and_computes(json::parse(R"({"b":"old","z":true,"k":1})"), s, &host);

    ASSERT_EQ(host.calls.size(), 3u);
    EXPECT_EQ(host.calls[0].fn_ref, "a");
    // Existing members are left as they are until their own compute replaces them: "b" is still
    // "old" and "z" still true when "a" runs.
    EXPECT_EQ(host.calls[0].doc, R"({"b":"old","k":1,"n":0,"t":"x","z":true})");
    EXPECT_EQ(host.calls[1].fn_ref, "calcB");
    // The second call sees "a": 1, the result of the first.
    EXPECT_EQ(host.calls[1].doc, R"({"a":1,"b":"old","k":1,"n":0,"t":"x","z":true})");
    EXPECT_EQ(host.calls[2].fn_ref, "z");
    EXPECT_EQ(host.calls[2].doc, R"({"a":1,"b":"B","k":1,"n":0,"t":"x","z":true})");
    // Results replace what was there; a null result stays null on this side.
    EXPECT_EQ(compact(out), R"({"a":1,"b":"B","k":1,"n":0,"t":"x","z":null})");
}

// A document that is not an object gets no defaults and triggers no compute call, whether or not a
// host is given.
TEST(WriteComputes, NonObjectDocumentsPassUnchanged) {
    schema::Schema s = make_schema(R"({"name": "M", "fields": {"n": "int"}, "computes": {"a": {"fn": true}}})");
    for (const char* doc : {"5", "null", "[1]", R"("s")"}) {
        FakeHost host({{"a", Value(1)}});
        EXPECT_EQ(compact(apply_defaults_and_computes(json::parse(doc), s, &host)), doc);
        EXPECT_TRUE(host.calls.empty());
        EXPECT_EQ(compact(apply_defaults_and_computes(json::parse(doc), s, nullptr)), doc);
    }
}

TEST(WriteComputes, Failures) {
    schema::Schema s = make_schema(R"({"name": "M",
        "computes": {"a": {"fn": true}, "b": {"fn": true, "fnRef": "calc"}, "c": {"fn": true}}})");
    // Without a host the compute's own name is reported.
    EXPECT_EQ(error_of([&] { apply_defaults_and_computes(json::parse("{}"), s, nullptr); }),
              "计算列 a 未注册同步实现");
    // The host's error ends the operation at that compute.
    FakeHost host({{"a", Value(1)}, {"c", Value(3)}});
    // "a" succeeds; "b" calls "calc", which the host does not know, and that error is what
    // surfaces.
    EXPECT_EQ(error_of([&] { apply_defaults_and_computes(json::parse("{}"), s, &host); }),
              "计算列 calc 未注册同步实现");
    // Two calls: "a" and the failing "calc". "c", next in name order, never runs.
    EXPECT_EQ(host.calls.size(), 2u);
    // Only asynchronous computes: nothing to run, no host needed.
    schema::Schema only_async = make_schema(R"({"name": "M", "computes": {"a": {"asyncFn": true}}})");
    // Asynchronous computes are skipped on the write side, so no host is needed and nothing is
    // added.
    EXPECT_EQ(compact(apply_defaults_and_computes(json::parse("{}"), only_async, nullptr)), "{}");
}

// On the read side a null result becomes the zero of the compute's type. "number" has no zero, so
// "n" stays null, and a result of 7 is kept.
TEST(ReadComputes, NullResultsTakeTheZeroOfTheirType) {
    schema::Schema s = make_schema(R"({"name": "M", "computes": {
        "b": {"fn": true, "type": "boolean"}, "i": {"fn": true, "type": "int"},
        "n": {"fn": true, "type": "number"}, "s": {"fn": true, "type": "string"},
        "v": {"fn": true, "type": "int"}, "w": {"asyncFn": true, "type": "int"}}})");
    const ComputePlan plan = build_compute_plan(s);
    FakeHost host({{"b", Value()}, {"i", Value()}, {"n", Value()}, {"s", Value()}, {"v", Value(7)}});

    Value read = json::parse(R"({"b":true})");
    run_sync_computes(read, plan, &host);
    // The asynchronous compute is not touched.
    EXPECT_EQ(compact(read), R"({"b":false,"i":0,"n":null,"s":"","v":7})");
    // The second call ("i") sees "b" as null, not false. Zeros therefore replace null results only
    // after that call, not as soon as each result arrives.
    EXPECT_EQ(host.calls[1].doc, R"({"b":null})");

    // The same callbacks on the write side leave null.
    FakeHost write_host({{"b", Value()}, {"i", Value()}, {"n", Value()}, {"s", Value()}, {"v", Value(7)}});
    EXPECT_EQ(compact(apply_defaults_and_computes(json::parse("{}"), s, &write_host)),
              R"({"b":null,"i":null,"n":null,"s":null,"v":7})");
}

// Read-side computes are called even on a document that is not an object; both computes receive 5,
// and the value itself is left unchanged.
TEST(ReadComputes, CallbacksRunOnNonObjectsAndFailuresStop) {
    schema::Schema s = make_schema(R"({"name": "M", "computes": {"a": {"fn": true, "type": "int"},
        "b": {"fn": true, "fnRef": "calc"}}})");
    const ComputePlan plan = build_compute_plan(s);

    FakeHost host({{"a", Value(1)}, {"calc", Value(2)}});
    Value doc = json::parse("5");
    run_sync_computes(doc, plan, &host);
    EXPECT_EQ(compact(doc), "5");
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[0].doc, "5");

    Value obj = json::parse("{}");
    // Without a host the first compute in name order, "a", fails. With a host that knows only "a",
    // the failure moves on to "calc".
    EXPECT_EQ(error_of([&] { run_sync_computes(obj, plan, nullptr); }), "计算列 a 未注册同步实现");
    FakeHost missing({{"a", Value()}});
    EXPECT_EQ(error_of([&] { run_sync_computes(obj, plan, &missing); }), "计算列 calc 未注册同步实现");

    // A plan without synchronous computes needs no host.
    Value untouched = json::parse(R"({"x":null})");
    // An empty plan makes no calls, so a null host is never used.
    run_sync_computes(untouched, ComputePlan{}, nullptr);
    EXPECT_EQ(compact(untouched), R"({"x":null})");
}

}  // namespace
}  // namespace quillmoor::computes
