"""Access rules end to end: plans executed on a document engine and on
SQLite, PostgreSQL and MariaDB, post-processed, and the documents each caller
finally gets compared with what the rules let them see."""

import pytest

from conftest import registry_of
from dialect_sql import create_table
from docengine import DocEngine
from quillmoor_host import SqlHost
from sqldb import open_database

DENIED = "无访问权限"

MODELS = [
    {"name": "User", "timestamps": False, "fields": {"name": "string"},
     "relations": {
         "posts": {"model": "Post", "foreignField": "authorId"},
         "secrets": {"model": "Secret", "foreignField": "userId"},
         "notes": {"model": "Note", "foreignField": "authorId"},
     }},
    # Only its creator reads or changes a post; nobody but a boss reads its rating.
    {"name": "Post", "timestamps": False, "read": ["creator"], "write": ["creator"],
     "fields": {"title": "string", "authorId": "string", "rating": {"type": "int", "read": ["boss"]}},
     "relations": {"author": {"model": "User", "type": "one", "localField": "authorId", "foreignField": "_id"}}},
    {"name": "Secret", "timestamps": False, "read": ["boss"], "fields": {"code": "string", "userId": "string"}},
    # Every user reads notes; the private part only on notes they wrote.
    {"name": "Note", "timestamps": False, "read": ["user"], "write": ["user"],
     "fields": {"body": "string", "authorId": "string", "private": {"type": "string", "read": ["creator"]}},
     "relations": {"author": {"model": "User", "type": "one", "localField": "authorId", "foreignField": "_id"}}},
]

DATA = {
    "User": [{"_id": "u1", "name": "Ann"}, {"_id": "u2", "name": "Bob"}],
    "Post": [
        {"_id": "p1", "title": "mine", "authorId": "u1", "rating": 5, "createdBy": "u1"},
        {"_id": "p2", "title": "ghost-written", "authorId": "u1", "rating": 1, "createdBy": "u2"},
        {"_id": "p3", "title": "theirs", "authorId": "u2", "rating": 3, "createdBy": "u2"},
    ],
    "Secret": [{"_id": "s1", "code": "1234", "userId": "u1"}],
    "Note": [
        {"_id": "n1", "body": "a", "authorId": "u1", "private": "mine", "createdBy": "u1"},
        {"_id": "n2", "body": "b", "authorId": "u2", "private": "theirs", "createdBy": "u2"},
    ],
}

COLUMNS = {
    "User": {"_id": "id", "name": "text"},
    "Post": {"_id": "id", "title": "text", "authorId": "key", "rating": "int", "createdBy": "key"},
    "Secret": {"_id": "id", "code": "text", "userId": "key"},
    "Note": {"_id": "id", "body": "text", "authorId": "key", "private": "text", "createdBy": "key"},
}

U1 = {"userId": "u1", "roles": ["user"]}
U2 = {"userId": "u2", "roles": ["user"]}


@pytest.fixture(scope="module")
def reg():
    return registry_of(MODELS)


class SqlEngine:
    """The same data in a SQL database, read as a relational Host reads it
    (translate, execute, restore_rows, post-process)."""

    def __init__(self, db):
        self.db = db
        for table, columns in COLUMNS.items():
            create_table(db, table, columns, DATA[table])

    def query(self, registry, gql, params=None, ctx=None):
        return SqlHost(self.db.connection, self.db.backend, registry).read(gql, params, ctx)


@pytest.fixture(params=["document", "sqlite", "postgres", "mysql"])
def engine(request):
    if request.param == "document":
        engine = DocEngine()
        for collection, docs in DATA.items():
            engine.load(collection, docs)
        yield engine
        return
    for db in open_database(request.param):
        yield SqlEngine(db)


def by_id(docs):
    return {d["_id"]: d for d in docs}


def related(docs, relation, key):
    return {d["_id"]: sorted(item[key] for item in d.get(relation) or []) for d in docs}


# -- who may query at all -------------------------------------------------------

NO_USER_ID = [{}, {"roles": ["guest"]}, {"userId": ""}, {"userId": 5}, {"roles": ["user"]}]


@pytest.mark.parametrize("ctx", NO_USER_ID, ids=repr)
def test_creator_only_model_needs_a_user_id(reg, ctx):
    # can_read answers for a possible creator; a query has to confine the
    # caller to their documents, which takes a user id.
    assert reg.can_read("Post", ctx) is True
    for plan in (lambda: reg.plan_query("Post { title }", None, ctx),
                 lambda: reg.plan_query("Post(condition: $c) { title }", {"c": {}}, ctx),
                 lambda: reg.plan_query_with_count("Post { title }", None, ctx),
                 lambda: reg.plan_federated("Post { title }", None, ctx),
                 lambda: reg.plan_query("User { posts { title } }", None, ctx)):
        with pytest.raises(RuntimeError, match=DENIED):
            plan()


@pytest.mark.parametrize("ctx", [{"roles": ["creator"]}, {"role": "creator"},
                                 {"userId": "u9", "roles": ["creator"]}], ids=repr)
def test_creator_is_never_a_role(reg, engine, ctx):
    assert reg.can_write("Secret", ctx) is True  # no write list: the default
    assert reg.readable_fields("Note", ctx) == ["authorId", "body", "private"]  # Assume
    if "userId" not in ctx:
        with pytest.raises(RuntimeError, match=DENIED):
            reg.plan_query("Post { title }", None, ctx)
        return
    assert engine.query(reg, "Post { title }", None, ctx) == []
    # An update of someone else's post still needs the probe, and the probe
    # finds a document the caller did not create.
    assert "needsProbe" in reg.plan_update("Post", {"_id": "p1"}, {"title": "x"}, None, 1, ctx)
    with pytest.raises(RuntimeError):
        reg.plan_update("Post", {"_id": "p1"}, {"title": "x"}, None, 1, ctx, True, DATA["Post"][0])


def test_creator_role_reads_no_creator_only_field(reg, engine):
    ctx = {"userId": "u9", "roles": ["user", "creator"]}
    notes = by_id(engine.query(reg, "Note { body, private }", None, ctx))
    assert notes == {"n1": {"_id": "n1", "body": "a"}, "n2": {"_id": "n2", "body": "b"}}


# -- relations ------------------------------------------------------------------

def test_relation_to_an_unreadable_model_is_refused(reg):
    with pytest.raises(RuntimeError, match=DENIED):
        reg.plan_query("Secret { code }", None, U1)
    for query in ("User { name, secrets { code } }", "User { secrets {} }",
                  "Note { author { secrets { code } } }", "User(limit: $l) { secrets { code } }"):
        with pytest.raises(RuntimeError, match=DENIED):
            reg.plan_query(query, {"l": 1}, U1)
    # A trusted caller and a boss read them.
    assert reg.plan_query("User { secrets { code } }", None, {"roles": ["boss"]})["mode"] == "aggregate"


@pytest.mark.parametrize("query, params", [
    ("User { name, posts { title, rating } }", None),
    ("User(limit: $l, sort: $s) { name, posts { title, rating } }", {"l": 5, "s": {"name": 1}}),  # two-phase
    ("User { posts(condition: $c) { title } }", {"c": {"rating": {"$gte": 0}}}),
])
def test_relation_items_obey_the_target_rules(reg, engine, query, params):
    docs = engine.query(reg, query, params, U1)
    # Only the posts u1 created, whoever they are written about; no rating.
    assert related(docs, "posts", "title") == {"u1": ["mine"], "u2": []}
    for user in docs:
        for post in user["posts"]:
            assert "rating" not in post and "createdBy" not in post
    assert related(engine.query(reg, query, params, U2), "posts", "title") == {
        "u1": ["ghost-written"], "u2": ["theirs"]}
    # Without a context everything is there.
    assert related(engine.query(reg, query, params), "posts", "title") == {
        "u1": ["ghost-written", "mine"], "u2": ["theirs"]}


@pytest.mark.parametrize("ctx, expected", [
    (U1, {"u1": ["mine"], "u2": []}),
    (U2, {"u1": ["ghost-written"], "u2": ["theirs"]}),
    (None, {"u1": ["ghost-written"], "u2": ["theirs"]}),
])
def test_relation_pages_count_only_readable_items(reg, engine, ctx, expected):
    # The owner condition narrows the items before the page is cut.
    query = "User { posts(sort: $ps, limit: $n) { title } }"
    docs = engine.query(reg, query, {"ps": {"title": 1}, "n": 1}, ctx)
    assert related(docs, "posts", "title") == expected


def test_whole_related_documents_obey_the_target_rules(reg):
    engine = DocEngine()
    for collection, docs in DATA.items():
        engine.load(collection, docs)
    docs = engine.query(reg, "User { name, posts {} }", None, U1)
    assert related(docs, "posts", "_id") == {"u1": ["p1"], "u2": []}
    assert docs[0]["posts"] == [{"_id": "p1"}]


def test_nested_relation_items_obey_the_target_rules(reg, engine):
    docs = engine.query(reg, "Note { body, author { name, posts { title, rating } } }", None, U2)
    authors = {d["_id"]: sorted(p["_id"] for p in d["author"]["posts"]) for d in docs}
    assert authors == {"n1": ["p2"], "n2": ["p3"]}
    assert all(set(p) == {"_id", "title"} for d in docs for p in d["author"]["posts"])


def post_lookups(stages):
    """Every $lookup of the Post collection, at any depth."""
    for stage in stages:
        lookup = stage.get("$lookup")
        if lookup:
            if lookup["from"] == "Post":
                yield lookup
            yield from post_lookups(lookup["pipeline"])


def test_joins_past_the_depth_limit_keep_the_owner_condition(reg):
    # Eleven nested items: the deepest is past the depth limit and becomes
    # the bare join, which still carries the owner condition.
    query = "User { " + "posts { author { " * 5 + "posts { title }" + " } }" * 5 + " }"
    pipeline = reg.plan_query(query, None, U2)["commands"][0]["pipeline"]
    lookups = list(post_lookups(pipeline))
    assert len(lookups) == 6
    assert len(lookups[-1]["pipeline"]) == 1  # the bare join
    for lookup in lookups:
        match = lookup["pipeline"][0]["$match"]
        assert {"createdBy": "u2"} in match["$and"]


def test_relation_lookup_carries_the_owner_condition(reg):
    lookup = reg.plan_query("User { posts { title, rating } }", None, U1)["commands"][0]["pipeline"][0]["$lookup"]
    assert lookup["pipeline"][0] == {"$match": {"$and": [
        {"$expr": {"$eq": ["$authorId", "$$rel__id"]}}, {"createdBy": "u1"}]}}
    assert lookup["pipeline"][-1] == {"$project": {"_id": 1, "title": 1}}


# -- fields visible to their creator --------------------------------------------

def test_creator_only_fields_show_to_the_creator(reg, engine):
    notes = by_id(engine.query(reg, "Note { body, private }", None, U1))
    assert notes == {"n1": {"_id": "n1", "body": "a", "private": "mine"}, "n2": {"_id": "n2", "body": "b"}}
    # The same through a relation.
    users = by_id(engine.query(reg, "User { notes { body, private } }", None, U2))
    assert [{k: v for k, v in n.items() if k != "_id"} for n in users["u2"]["notes"]] == [
        {"body": "b", "private": "theirs"}]
    assert [{k: v for k, v in n.items() if k != "_id"} for n in users["u1"]["notes"]] == [{"body": "a"}]
    # Selected, "createdBy" stays.
    notes = by_id(engine.query(reg, "Note { private, createdBy }", None, U1))
    assert notes["n2"] == {"_id": "n2", "createdBy": "u2"}


# -- archives ---------------------------------------------------------------------

def test_archives_keep_their_model_rules(reg):
    for ctx in ({"userId": "u1", "roles": ["user"]}, {"roles": ["guest"]}):
        assert reg.can_read("SecretDeleted", ctx) is False
        with pytest.raises(RuntimeError, match=DENIED):
            reg.plan_query("SecretDeleted { code }", None, ctx)
    plan = reg.plan_query("PostDeleted { title }", None, U1)
    assert plan["commands"][0]["filter"] == {"createdBy": "u1"}
    assert reg.can_write("NoteDeleted", {"roles": ["visitor"]}) is False
    assert reg.can_write("NoteDeleted", U1) is True


# -- custom pipelines -------------------------------------------------------------

BOSS_U1 = {"userId": "u1", "roles": ["boss"]}  # reads every member of Post, and only the posts of u1


def test_custom_pipeline_runs_behind_the_owner_condition(reg):
    engine = DocEngine()
    engine.load("Post", DATA["Post"])
    forged = [{"$addFields": {"createdBy": "u1"}}, {"$match": {}}]
    for params in ({"p": forged}, {"p": forged, "c": {"title": {"$ne": "x"}}}):
        query = "Post(pipeline: $p, condition: $c) { title }" if "c" in params else "Post(pipeline: $p) { title }"
        plan = reg.plan_query(query, params, BOSS_U1)
        assert plan["mode"] == "custom_pipeline"
        assert plan["commands"][0]["pipeline"][0] == {"$match": {"createdBy": "u1"}}
        assert sorted(d["_id"] for d in engine.run_plan(reg, plan)) == ["p1"]


@pytest.mark.parametrize("model, stages, allowed", [
    ("Note", [{"$match": {}}], False),  # "private" is only its creator's
    ("User", [{"$match": {}}], True),
    ("User", [{"$lookup": {"from": "Secret", "localField": "_id", "foreignField": "userId", "as": "s"}}], False),
    ("User", [{"$facet": {"a": [{"$match": {}}, {"$unionWith": "Secret"}]}}], False),
    ("User", [{"$match": {}}, {"$out": "Copy"}], False),
    ("User", [{"$graphLookup": {"from": "User"}}], False),
    ("User", [{"$merge": {"into": "User"}}], False),
    ("Note", {"not": "an array"}, False),  # still planned without projection or post-processing
])
def test_custom_pipeline_of_an_untrusted_caller(reg, model, stages, allowed):
    query = model + "(pipeline: $p) { _id }"
    if allowed:
        assert reg.plan_query(query, {"p": stages}, U1)["mode"] == "custom_pipeline"
    else:
        with pytest.raises(RuntimeError, match=DENIED):
            reg.plan_query(query, {"p": stages}, U1)
    # Trusted callers bring any pipeline.
    for ctx in (None, {"internal": True}, {"roles": ["admin"]}, {"roles": ["super_admin", "x"]}):
        plan = reg.plan_query(query, {"p": stages}, ctx)
        assert plan["mode"] == "custom_pipeline"
        if isinstance(stages, list):
            assert plan["commands"][0]["pipeline"] == stages


def test_custom_pipeline_on_an_owner_confined_model():
    # Members readable by their creator count as readable: every row is theirs.
    reg = registry_of([{"name": "Diary", "read": ["creator"], "fields": {
        "text": {"type": "string", "read": ["creator"]}}}])
    stages = [{"$match": {}}]
    plan = reg.plan_query("Diary(pipeline: $p) { _id }", {"p": stages}, U1)
    assert plan["commands"][0]["pipeline"] == [{"$match": {"createdBy": "u1"}}, *stages]
    # Post has a member only a boss reads.
    with pytest.raises(RuntimeError, match=DENIED):
        registry_of(MODELS).plan_query("Post(pipeline: $p) { _id }", {"p": stages}, U1)


# -- federated units --------------------------------------------------------------

FEDERATED = [
    {"name": "Author", "timestamps": False, "fields": {"name": "string"},
     "relations": {"posts": {"model": "Entry", "foreignField": "authorId"},
                   "vault": {"model": "Vault", "foreignField": "authorId"}}},
    {"name": "Entry", "datasource": "other", "timestamps": False, "read": ["creator"],
     "fields": {"title": "string", "authorId": "string", "score": {"type": "int", "read": ["boss"]}}},
    {"name": "Vault", "datasource": "other", "timestamps": False, "read": ["boss"], "fields": {"code": "string"}},
]


def test_federated_units_read_under_the_caller_rules():
    reg = registry_of(FEDERATED)
    with pytest.raises(RuntimeError, match=DENIED):
        reg.plan_federated("Author { name, vault { code } }", None, U1)
    with pytest.raises(RuntimeError, match=DENIED):
        reg.plan_federated("Author { name, posts { title } }", None, {"roles": ["user"]})

    plan = reg.plan_federated("Author { name, posts { title, score } }", None, U1)
    unit = plan["sources"][1]
    engines = {"0": DocEngine(), "1": DocEngine()}
    engines["0"].load("Author", [{"_id": "a1", "name": "Ann"}])
    engines["1"].load("Entry", [
        {"_id": "e1", "title": "mine", "authorId": "a1", "score": 1, "createdBy": "u1"},
        {"_id": "e2", "title": "theirs", "authorId": "a1", "score": 2, "createdBy": "u2"}])
    results = [engines[s["key"]].run_plan(reg, s) for s in plan["sources"]]
    assert unit["model"] == "Entry"
    merged = reg.merge_federated(plan, results)
    docs = reg.prepare_query(plan["postprocess"], merged, U1)["items"]
    assert [[p["_id"] for p in d["posts"]] for d in docs] == [["e1"]]
    assert all("score" not in p for p in docs[0]["posts"])


# -- writes -----------------------------------------------------------------------

WRITE_MODELS = [
    {"name": "Account", "timestamps": False, "write": ["creator"], "read": ["user"],
     "fields": {"code": "string", "owner": "string", "secret": {"type": "int", "write": ["boss"]}},
     "indexes": [{"keys": {"code": 1}, "options": {"unique": True}}]},
]


@pytest.mark.parametrize("data, field", [
    ({"code": {"$ne": None}, "owner": "me"}, "code"),
    ({"code": {"$gt": ""}}, "code"),
    ({"_id": {"$exists": True}, "owner": "me"}, "_id"),
    ({"_id": {"$in": ["a1"]}, "code": "c1"}, "_id"),
])
def test_operator_values_never_identify_a_mutation_target(data, field):
    reg = registry_of(WRITE_MODELS)
    for ctx in (None, U1):
        with pytest.raises(RuntimeError) as info:
            reg.plan_mutation("Account", data, 1, None, ctx)
        assert field in str(info.value.args[0])
    # A document embedded as a value is data, not a condition.
    steps = reg.plan_mutation("Account", {"code": {"k": 1}}, 1)["steps"]
    assert steps[0]["command"]["filter"] == {"$or": [{"code": {"k": 1}}]}


def test_mutation_updates_the_document_named_by_its_id():
    reg = registry_of(WRITE_MODELS)
    engine = DocEngine()
    engine.load("Account", [{"_id": "a1", "code": "c1", "owner": "old", "createdBy": "u1"},
                            {"_id": "a2", "code": "c2", "owner": "other", "createdBy": "u2"}])
    for step in reg.plan_mutation("Account", {"_id": "a1", "owner": "new", "secret": 9}, 1, None, U1)["steps"]:
        engine.write(step["command"])
    # Narrowed to the caller's own document: a2 cannot be reached by its id.
    for step in reg.plan_mutation("Account", {"_id": "a2", "owner": "mine now"}, 1, None, U1)["steps"]:
        assert step["command"]["filter"] == {"$and": [{"$or": [{"_id": "a2"}]}, {"createdBy": "u1"}]}
    docs = engine.all("Account")
    assert [(d["_id"], d["owner"], d.get("secret")) for d in docs] == [("a1", "new", None), ("a2", "other", None)]


@pytest.mark.parametrize("data, update", [
    ({"$set": {"owner": "x"}, "secret": 5}, {"$set": {"owner": "x"}}),
    ({"$set": {"owner": "x"}, "owner": "y"}, {"$set": {"owner": "x"}, "owner": "y"}),
    ({"$set": {"secret": 1}, "$inc": {"secret": 1}, "$unset": {"owner": ""}}, {"$unset": {"owner": ""}}),
    ({"$set": {"owner": "x"}, "secret.deep": 1}, {"$set": {"owner": "x"}}),
])
def test_plain_keys_beside_operators_are_filtered(data, update):
    reg = registry_of(WRITE_MODELS)
    ctx = {"userId": "u1", "roles": ["user"]}
    command = reg.plan_update_many("Account", {"code": "c1"}, data, 1, ctx)["command"]
    assert command["update"] == update
    # Without a context nothing is filtered.
    assert reg.plan_update_many("Account", {"code": "c1"}, data, 1)["command"]["update"] == data


# -- computed-field lookups -------------------------------------------------------

def lookup_models(mb_read, cl_read=None):
    cl = {"lookup": {"from": "Mb", "pipeline": [{"$match": {}}], "as": "_cl",
                     "addFields": {"$size": "$_cl"}}}
    if cl_read is not None:
        cl["read"] = cl_read
    return [
        {"name": "Ma", "timestamps": False, "read": ["creator"], "fields": {"name": "string"},
         "computes": {"cl": cl}},
        {"name": "Mb", "timestamps": False, "read": mb_read, "fields": {"f0": {"type": "string", "read": ["r9"]}}},
    ]


@pytest.mark.parametrize("mb_read", [["r9"], ["creator"]], ids=["unreadable", "owner-only"])
@pytest.mark.parametrize("cl_read, sees_cl", [(None, True), (["r1"], False), (["creator"], True)],
                         ids=["cl-open", "cl-denied", "cl-creator"])
@pytest.mark.parametrize("query", ["Ma { _cl }", "Ma { _cl, cl }", "Ma { name, _cl, cl }", "Ma { cl }"])
def test_computed_lookup_output_never_reaches_the_caller(mb_read, cl_read, sees_cl, query):
    reg = registry_of(lookup_models(mb_read, cl_read))
    engine = DocEngine()
    engine.load("Ma", [{"_id": "a1", "name": "x", "createdBy": "u1"}])
    engine.load("Mb", [{"_id": "b1", "createdBy": "u2", "f0": "secret"},
                       {"_id": "b2", "createdBy": "u1", "f0": "other"}])
    ctx = {"userId": "u1"}
    docs = engine.query(reg, query, {}, ctx)
    assert len(docs) == 1
    assert "_cl" not in docs[0]
    expected = {"_id": "a1"}
    if "name" in query:
        expected["name"] = "x"
    if ("{ cl }" in query or ", cl }" in query) and sees_cl:
        expected["cl"] = 2
    assert docs[0] == expected
    # The raw rows never carry it either: it is dropped in the pipeline.
    assert all("_cl" not in d for d in engine.run_plan(reg, reg.plan_query(query, {}, ctx)))


def test_computed_lookup_is_not_joined_in_sql(database):
    models = lookup_models(["r9"])
    models[0]["relations"] = {"bs": {"model": "Mb", "foreignField": "aId"}}
    models[1]["fields"]["aId"] = "string"
    reg = registry_of(models)
    db = database
    create_table(db, "Ma", {"_id": "id", "name": "text", "createdBy": "key"},
                 [{"_id": "a1", "name": "x", "createdBy": "u1"}])
    create_table(db, "Mb", {"_id": "id", "f0": "text", "aId": "key", "createdBy": "key"},
                 [{"_id": "b1", "f0": "secret", "aId": "a1", "createdBy": "u2"}])
    plan = reg.plan_query("Ma { name, _cl }", {}, {"userId": "u1"})
    translation = reg.dialect_translate(db.backend, plan["commands"][0])
    # The lookup is not joined, and the value computed from it is reported too.
    assert [u["code"] for u in translation["unsupported"]] == ["computeLookup", "addFields"]
    stmt = translation["stmts"][0]
    assert "JOIN" not in stmt["text"]
    aliases = [c["alias"] for c in stmt["rowShape"]["columns"]]
    rows = [dict(zip(aliases, r)) for r in db.execute(stmt["text"], stmt["params"])]
    assert reg.restore_rows(stmt["rowShape"], rows) == [{"_id": "a1", "name": "x"}]
