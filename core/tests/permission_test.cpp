// The decisions the Registry methods do not expose: creator entries judged
// without granting (Deny) or against a document (Document), and the readable
// computed fields.
#include <gtest/gtest.h>

#include "json/text.hpp"
#include "permission/access.hpp"

using namespace quillmoor;
using permission::CreatorMode;
using permission::RequestContext;

namespace {

// Builds a RequestContext from JSON text. Every text passed in here is an object, so parse_context
// has a value to dereference.
RequestContext context(const char* text) {
    const json::Value value = json::parse(text);
    return *permission::parse_context(&value);
}

// One check_rules call: the caller context as JSON, the role list, how a "creator" entry is
// judged, the document if any, and the expected answer.
struct RuleCase {
    const char* ctx;
    std::vector<std::string> rules;
    CreatorMode mode;
    const char* document;  // nullptr: none at hand
    bool allowed;
};

TEST(CheckRules, CreatorEntryByMode) {
    const std::vector<std::string> creator{"creator"};
    const std::vector<std::string> shared{"editor", "creator"};
    // In Document mode the creator entry grants only when the document is an object whose
    // createdBy is a string equal to the userId string, compared case-sensitively. Deny never
    // grants it, even on a match. Assume grants it for a caller with a user id even without a
    // document.
    const RuleCase cases[] = {
        {R"({"userId": "u1"})", creator, CreatorMode::Assume, nullptr, true},
        {R"({"userId": "u1"})", creator, CreatorMode::Deny, nullptr, false},
        {R"({"userId": "u1"})", creator, CreatorMode::Deny, R"({"createdBy": "u1"})", false},
        {R"({"userId": "u1"})", creator, CreatorMode::Document, R"({"createdBy": "u1"})", true},
        {R"({"userId": "u1"})", creator, CreatorMode::Document, R"({"createdBy": "u2"})", false},
        {R"({"userId": "u1"})", creator, CreatorMode::Document, R"({"createdBy": "U1"})", false},
        {R"({"userId": "u1"})", creator, CreatorMode::Document, R"({"title": "u1"})", false},
        {R"({"userId": "u1"})", creator, CreatorMode::Document, R"({"createdBy": ["u1"]})", false},
        {R"({"userId": "1"})", creator, CreatorMode::Document, R"({"createdBy": 1})", false},
        {R"({"userId": "u1"})", creator, CreatorMode::Document, R"("u1")", false},
        {R"({"userId": "u1"})", creator, CreatorMode::Document, nullptr, false},
        // An empty or missing user id never owns a document.
        {R"({"userId": ""})", creator, CreatorMode::Document, R"({"createdBy": ""})", false},
        {R"({"userId": 5})", creator, CreatorMode::Document, R"({"createdBy": "5"})", false},
        {R"({})", creator, CreatorMode::Document, R"({"createdBy": null})", false},
        // A role the list names, admin and internal grant whatever the mode.
        {R"({"roles": ["editor"]})", shared, CreatorMode::Deny, nullptr, true},
        {R"({"role": "editor"})", shared, CreatorMode::Document, R"({"createdBy": "u2"})", true},
        {R"({"roles": ["admin"]})", creator, CreatorMode::Deny, nullptr, true},
        {R"({"internal": true})", creator, CreatorMode::Deny, nullptr, true},
        // "creator" is no role a caller can hold.
        {R"({"userId": "u1", "roles": ["creator"]})", creator, CreatorMode::Deny, nullptr, false},
        {R"({"userId": "u1", "role": "creator"})", creator, CreatorMode::Document,
         R"({"createdBy": "u2"})", false},
        {R"({"roles": ["creator"]})", shared, CreatorMode::Deny, nullptr, false},
        // A guest who created the document still owns it.
        {R"({"userId": "u1", "roles": ["guest"]})", creator, CreatorMode::Document,
         R"({"createdBy": "u1"})", true},
    };
    for (const RuleCase& c : cases) {
        const RequestContext ctx = context(c.ctx);
        // When no document is given, check_rules receives nullptr, not a pointer to the empty
        // value built here.
        const json::Value doc = c.document ? json::parse(c.document) : json::Value();
        const schema::RoleList rules = c.rules;
        // The context text and the document are printed on failure, since many cases share one
        // rule list.
        EXPECT_EQ(permission::check_rules(&ctx, rules, c.mode, c.document ? &doc : nullptr), c.allowed)
            << c.ctx << " " << (c.document ? c.document : "(no document)");
    }
}

// With no context every check passes, whatever the rules, even when no rule list is given at all.
TEST(CheckRules, NoContextAllowsEverything) {
    const schema::RoleList rules = std::vector<std::string>{"creator"};
    EXPECT_TRUE(permission::check_rules(nullptr, rules, CreatorMode::Deny));
    EXPECT_TRUE(permission::check_rules(nullptr, std::nullopt, CreatorMode::Document));
}

TEST(ParseContext, ReadsOnlyWellTypedMembers) {
    const json::Value none = json::parse("[1]");
    EXPECT_FALSE(permission::parse_context(nullptr));
    EXPECT_FALSE(permission::parse_context(&none));

    // roles keeps its string entries in order and drops the rest. A numeric role leaves role
    // unset, and an empty object still makes internal true.
    const RequestContext ctx = context(R"({"userId": "u", "roles": [1, "a", null, "b"], "role": 3, "internal": {}})");
    EXPECT_EQ(ctx.user_id, "u");
    EXPECT_EQ(ctx.roles, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(ctx.role);
    EXPECT_TRUE(ctx.internal);

    // Members absent from the object leave every field unset.
    const RequestContext empty = context("{}");
    EXPECT_FALSE(empty.user_id || empty.roles || empty.role || empty.internal);
}

TEST(ReadableComputes, ListsComputesTheCallerMaySee) {
    const schema::Schema s = schema::normalize(json::parse(R"({"name": "M", "computes": {
        "open": {"fn": true},
        "staff": {"read": ["staff"]},
        "own": {"read": ["creator"]},
        "none": {"read": []}
    }})").as_object());
    using Names = std::unordered_set<std::string>;

    // Without a context the result tests false. With one, open has no read list and is listed for
    // each caller, and own (creator only) is listed for all three. staff appears only for the
    // staff role, and the empty read list is listed for user and staff but not for the guest.
    EXPECT_FALSE(permission::readable_computes(s, nullptr));
    const RequestContext user = context(R"({"roles": ["user"]})");
    EXPECT_EQ(permission::readable_computes(s, &user), (Names{"open", "own", "none"}));
    const RequestContext staff = context(R"({"role": "staff"})");
    EXPECT_EQ(permission::readable_computes(s, &staff), (Names{"open", "staff", "own", "none"}));
    const RequestContext guest = context(R"({"roles": ["guest"]})");
    EXPECT_EQ(permission::readable_computes(s, &guest), (Names{"open", "own"}));
}

TEST(MergeOwnerCondition, AbsentConditionStaysAbsentWithoutOwner) {
    const schema::Schema s = schema::normalize(json::parse(R"({"name": "M", "read": ["creator"]})").as_object());
    const RequestContext admin = context(R"({"userId": "u1", "roles": ["admin"]})");
    // A read list naming creator adds a createdBy condition only for a caller who reads as
    // creator. Admin and a missing context get no condition, while user u1 gets createdBy equal to
    // u1.
    EXPECT_FALSE(permission::merge_owner_condition(s, &admin, std::nullopt));
    EXPECT_FALSE(permission::merge_owner_condition(s, nullptr, std::nullopt));
    const RequestContext user = context(R"({"userId": "u1"})");
    EXPECT_EQ(permission::merge_owner_condition(s, &user, std::nullopt),
              json::parse(R"({"createdBy": "u1"})"));
}

// A caller who reads only as a creator is confined to their documents, which
// takes a user id; every other reader is decided by can_read alone.
TEST(CanQuery, CreatorOnlyReadersNeedAUserId) {
    const schema::Schema s = schema::normalize(
        json::parse(R"({"name": "M", "read": ["creator", "editor"]})").as_object());
    struct Case {
        const char* ctx;
        bool only_as_creator;
        bool may_query;
    };
    // Holding "creator" as a role counts for nothing, so the second case still reads only as
    // creator. A missing, empty or non-string userId leaves such a caller unable to query,
    // although can_read stays true.
    const Case cases[] = {
        {R"({"userId": "u1"})", true, true},
        {R"({"userId": "u1", "roles": ["creator"]})", true, true},
        {R"({})", true, false},
        {R"({"userId": ""})", true, false},
        {R"({"userId": 5, "roles": ["guest"]})", true, false},
        {R"({"role": "editor"})", false, true},
        {R"({"roles": ["admin"]})", false, true},
        {R"({"internal": true})", false, true},
    };
    for (const Case& c : cases) {
        const RequestContext ctx = context(c.ctx);
        EXPECT_EQ(permission::reads_only_as_creator(s.read, &ctx), c.only_as_creator) << c.ctx;
        EXPECT_EQ(permission::can_query(s, &ctx), c.may_query) << c.ctx;
        EXPECT_TRUE(permission::can_read(s, &ctx)) << c.ctx;
    }
    // A missing context may always query.
    EXPECT_TRUE(permission::can_query(s, nullptr));
}

}  // namespace
