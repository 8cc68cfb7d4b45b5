"""The ready-made Hosts: one behaviour table run on SQLite, PostgreSQL,
MariaDB and the document engine, over the same models and data set.

Every job goes through the Host alone (plan, execute, finish); results are
compared as documents, and the state afterwards is read back through the
Host as well.
"""

import itertools

import pytest

import quillmoor
from quillmoor_host import DocumentHost, SqlHost, WriteRefused
from quillmoor_host.testing import mongomock_database
from sqldb import open_database

ENGINES = ["sqlite", "postgres", "mysql", "mongomock"]
SQL_ENGINES = ENGINES[:3]
NOW = 1000

MODELS = [
    {
        "name": "User",
        "collection": "users",
        "idPrefix": "u_",
        "read": ["user", "admin"],
        "write": ["admin"],
        "fields": {"_id": "string", "name": "string", "email": {"type": "string", "read": ["admin"]}},
        "relations": {"posts": {"model": "Post", "foreignField": "authorId"}},
        "computes": {
            "initials": {"fn": True, "type": "string", "depends": ["name"]},
            "badge": {"asyncFn": True, "type": "string", "depends": ["name"]},
        },
    },
    {
        "name": "Post",
        "collection": "posts",
        "idPrefix": "p_",
        "read": ["user", "admin"],
        "write": ["creator", "admin"],
        "fields": {"_id": "string", "title": "string", "authorId": "string", "votes": "int", "createdBy": "string"},
        "relations": {
            "comments": {"model": "Comment", "foreignField": "postId"},
            "author": {"model": "User", "type": "one", "localField": "authorId", "foreignField": "_id"},
        },
    },
    {
        "name": "Comment",
        "collection": "comments",
        "idPrefix": "c_",
        "fields": {"_id": "string", "text": "string", "postId": "string"},
    },
    # Written only by their creators, who are recorded without a declared
    # "createdBy" field.
    {"name": "Note", "collection": "notes", "idPrefix": "n_", "write": ["creator"], "fields": {"text": "string"}},
]

# Column types per table, archive tables included (an archive keeps every
# field of its model plus deletedAt, and may hold one _id twice).
TABLES = {
    "users": {"_id": "key", "name": "text", "email": "text", "createdAt": "int", "updatedAt": "int"},
    "posts": {"_id": "key", "title": "text", "authorId": "id", "votes": "int", "createdBy": "id",
              "createdAt": "int", "updatedAt": "int"},
    "comments": {"_id": "key", "text": "required", "postId": "id", "createdAt": "int", "updatedAt": "int"},
    "notes": {"_id": "key", "text": "text", "createdBy": "id", "createdAt": "int", "updatedAt": "int"},
}
SQL_TYPES = {
    # Text compares and sorts byte-wise on every engine: C collation on
    # PostgreSQL, a binary one on MariaDB (the default there ignores case).
    "key": {"sqlite": "TEXT PRIMARY KEY", "postgres": "TEXT COLLATE \"C\" PRIMARY KEY",
            "mysql": "VARCHAR(64) COLLATE utf8mb4_bin PRIMARY KEY"},
    "id": {"sqlite": "TEXT", "postgres": "TEXT COLLATE \"C\"", "mysql": "VARCHAR(64) COLLATE utf8mb4_bin"},
    "text": {"sqlite": "TEXT", "postgres": "TEXT COLLATE \"C\"", "mysql": "TEXT COLLATE utf8mb4_bin"},
    "required": {"sqlite": "TEXT NOT NULL", "postgres": "TEXT COLLATE \"C\" NOT NULL",
                 "mysql": "TEXT COLLATE utf8mb4_bin NOT NULL"},
    "int": {"sqlite": "INTEGER", "postgres": "BIGINT", "mysql": "BIGINT"},
}

ADMIN = {"userId": "u_root", "roles": ["admin"]}
ADA = {"userId": "u_ada", "roles": ["user"]}
BOB = {"userId": "u_bob", "roles": ["user"]}
GUEST = {"userId": "g", "roles": ["guest"]}

USERS = [{"_id": "u_ada", "name": "Ada Lovelace", "email": "ada@example.org"},
         {"_id": "u_bob", "name": "Bob Babbage", "email": "bob@example.org"}]
POSTS = [{"_id": "p_1", "title": "Alpha", "authorId": "u_ada", "votes": 3, "createdBy": "u_ada"},
         {"_id": "p_2", "title": "Beta", "authorId": "u_ada", "votes": 1, "createdBy": "u_ada"},
         {"_id": "p_3", "title": "Gamma", "authorId": "u_bob", "votes": 5, "createdBy": "u_bob"},
         {"_id": "p_4", "title": "Delta", "authorId": "u_bob", "votes": 0, "createdBy": "u_bob"}]
COMMENTS = [{"_id": "c_1", "text": "nice", "postId": "p_1"},
            {"_id": "c_2", "text": "more", "postId": "p_1"},
            {"_id": "c_3", "text": "ok", "postId": "p_3"}]

def _create_tables(database):
    b = database.backend
    q = "`" if b == "mysql" else '"'
    for table, columns in TABLES.items():
        for name, cols in ((table, columns), (table + "_deleted", {**columns, "_id": "id", "deletedAt": "int"})):
            body = ", ".join(f"{q}{c}{q} {SQL_TYPES[kind][b]}" for c, kind in cols.items())
            database.execute(f"CREATE TABLE {q}{name}{q} ({body})")


@pytest.fixture(params=ENGINES)
def engine(request):
    """A function making a Host on an empty database of each engine in turn."""
    if request.param == "mongomock":
        yield lambda **options: DocumentHost(mongomock_database(), quillmoor.Registry(), **options)
        return
    generator = open_database(request.param)
    database = next(generator)
    _create_tables(database)
    yield lambda **options: SqlHost(database.connection, request.param, **options)
    generator.close()


@pytest.fixture
def host(engine):
    """A Host with the models and the data set; fixed time, and identifiers
    "<initial>_n1", "<initial>_n2", ... counted from after the data set."""
    counter = itertools.count(1)
    h = engine(clock=lambda: NOW, new_id=lambda model: f"{model[0].lower()}_n{next(counter)}")
    for definition in MODELS:
        h.register(definition)
    h.set_fn("initials", lambda user: "".join(w[0] for w in user.get("name", "").split()))
    h.insert_many("User", USERS)
    h.insert_many("Post", POSTS)
    h.insert_many("Comment", COMMENTS)
    counter = itertools.count(1)  # new_id reads the name when called
    return h


def posts(host):
    return host.read("Post(sort: $s) { title, votes, createdBy }", {"s": {"title": 1}})


def titles(docs):
    return [d["title"] for d in docs]


# -- reads ---------------------------------------------------------------------


def test_read_with_relation(host):
    docs = host.read("User(sort: $s) { name, posts { title } }", {"s": {"name": 1}}, ADA)
    for doc in docs:  # SQL joins keep no order among related rows
        doc["posts"].sort(key=lambda p: p["title"])
    assert docs == [
        {"_id": "u_ada", "name": "Ada Lovelace",
         "posts": [{"_id": "p_1", "title": "Alpha"}, {"_id": "p_2", "title": "Beta"}]},
        {"_id": "u_bob", "name": "Bob Babbage",
         "posts": [{"_id": "p_4", "title": "Delta"}, {"_id": "p_3", "title": "Gamma"}]},
    ]


@pytest.mark.parametrize("engine", ENGINES, indirect=True)
def test_read_to_one_relation(host):
    docs = host.read("Post(sort: $s) { title, author { name } }", {"s": {"title": 1}}, BOB)
    ada, bob = {"_id": "u_ada", "name": "Ada Lovelace"}, {"_id": "u_bob", "name": "Bob Babbage"}
    assert [(d["title"], d["author"]) for d in docs] == [("Alpha", ada), ("Beta", ada), ("Delta", bob),
                                                         ("Gamma", bob)]


@pytest.mark.parametrize(
    "params, expected",
    [
        ({"page": 0, "pageSize": 2}, {"titles": ["Alpha", "Beta"], "page": 0, "hasMore": True}),
        ({"page": 1, "pageSize": 2}, {"titles": ["Delta", "Gamma"], "page": 1, "hasMore": False}),
        ({"page": 1, "pageSize": 3}, {"titles": ["Gamma"], "page": 1, "hasMore": False}),
        ({"page": 5, "pageSize": 3}, {"titles": [], "page": 5, "hasMore": False}),
    ],
)
def test_read_page_runs_both_phases_and_counts(host, params, expected):
    # A relation with a limit plans two phases: the page of ids, then the
    # documents with their comments, restored to page order.
    page = host.read_page("Post(sort: $s, skip: $k, limit: $l) { title, comments { text } }",
                          {"s": {"title": 1}, **params}, ADA)
    assert titles(page["items"]) == expected["titles"]
    assert (page["total"], page["page"], page["hasMore"]) == (4, expected["page"], expected["hasMore"])
    comments = {d["title"]: sorted(c["text"] for c in d["comments"]) for d in page["items"]}
    assert comments == {t: {"Alpha": ["more", "nice"], "Gamma": ["ok"]}.get(t, []) for t in expected["titles"]}


def test_read_page_counts_with_the_condition(host):
    page = host.read_page("Post(condition: $c, sort: $s, limit: $l) { title }",
                          {"c": {"authorId": "u_bob"}, "s": {"title": 1}, "pageSize": 1})
    assert (titles(page["items"]), page["total"], page["hasMore"]) == (["Delta"], 2, True)


@pytest.mark.parametrize(
    "ctx, expected",
    [
        (ADA, [{"_id": "u_ada", "name": "Ada Lovelace"}]),
        (ADMIN, [{"_id": "u_ada", "name": "Ada Lovelace", "email": "ada@example.org"}]),
        (None, [{"_id": "u_ada", "name": "Ada Lovelace", "email": "ada@example.org"}]),
    ],
    ids=["reader", "admin", "trusted"],
)
def test_read_hides_unreadable_fields(host, ctx, expected):
    assert host.read("User(condition: $c) { name, email }", {"c": {"_id": "u_ada"}}, ctx) == expected


def test_computed_fields_sync_and_async(host):
    calls = []

    async def badge(user):
        calls.append(user["_id"])
        return "★ " + user["name"]

    host.set_async_fn("badge", badge)
    docs = host.read("User(sort: $s) { name, initials, badge }", {"s": {"name": 1}}, ADA)
    assert docs == [
        {"_id": "u_ada", "name": "Ada Lovelace", "initials": "AL", "badge": "★ Ada Lovelace"},
        {"_id": "u_bob", "name": "Bob Babbage", "initials": "BB", "badge": "★ Bob Babbage"},
    ]
    # Not selected, not computed.
    host.read("User { name }", None, ADA)
    assert calls == ["u_ada", "u_bob"]


def test_async_computed_field_without_implementation(host):
    with pytest.raises(RuntimeError, match="^计算列 badge 未注册异步实现$"):
        host.read("User { badge }")


# -- writes --------------------------------------------------------------------


def test_insert_returns_the_document_as_it_reads(host):
    doc = host.insert("Post", {"title": "Epsilon", "authorId": "u_ada"}, ADA)
    assert doc == {"_id": "p_n1", "title": "Epsilon", "authorId": "u_ada", "votes": 0, "createdBy": "u_ada",
                   "createdAt": NOW, "updatedAt": NOW}
    assert host.read("Post(condition: $c) { title, createdBy }", {"c": {"_id": "p_n1"}}) == [
        {"_id": "p_n1", "title": "Epsilon", "createdBy": "u_ada"}]


def test_insert_many(host):
    docs = host.insert_many("Comment", [{"text": "x", "postId": "p_2"}, {"_id": "c_9", "text": "y", "postId": "p_2"}])
    assert [d["_id"] for d in docs] == ["c_n1", "c_9"]
    assert host.read("Post(condition: $c) { comments { text } }", {"c": {"_id": "p_2"}})[0]["comments"] in (
        [{"_id": "c_n1", "text": "x"}, {"_id": "c_9", "text": "y"}],
        [{"_id": "c_9", "text": "y"}, {"_id": "c_n1", "text": "x"}])


def test_update_by_the_creator_after_the_probe(host):
    doc = host.update("Post", {"_id": "p_1"}, {"title": "Alpha 2"}, ADA)
    assert (doc["_id"], doc["title"], doc["updatedAt"]) == ("p_1", "Alpha 2", NOW)
    assert titles(posts(host)) == ["Alpha 2", "Beta", "Delta", "Gamma"]


def test_creator_may_change_what_they_inserted(host):
    note = host.insert("Note", {"text": "draft"}, ADA)
    assert host.update("Note", {"_id": note["_id"]}, {"text": "final"}, ADA)["text"] == "final"
    with pytest.raises(RuntimeError, match="^无写入权限$"):
        host.update("Note", {"_id": note["_id"]}, {"text": "mine"}, BOB)
    assert host.read("Note { text }") == [{"_id": note["_id"], "text": "final"}]


def test_update_without_match_returns_none(host):
    assert host.update("Post", {"_id": "p_missing"}, {"title": "x"}, ADMIN) is None


@pytest.mark.parametrize(
    "job, message",
    [
        (lambda h: h.update("Post", {"_id": "p_1"}, {"title": "stolen"}, BOB), "无写入权限"),
        (lambda h: h.update("Post", {"_id": "p_missing"}, {"title": "x"}, BOB), "无写入权限"),
        (lambda h: h.remove("Post", {"_id": "p_1"}, BOB), "无删除权限"),
        (lambda h: h.insert("Post", {"title": "x"}, GUEST), "无写入权限"),
        (lambda h: h.insert("User", {"name": "x"}, ADA), "无写入权限"),
        (lambda h: h.update_many("Post", {"title": "Alpha"}, {"votes": 9}, GUEST), "无批量写入权限"),
        (lambda h: h.upsert("User", {"_id": "u_x"}, {"name": "x"}, BOB), "无写入权限"),
        (lambda h: h.mutate("Post", {"title": "x", "comments": [{"text": "y"}]}, GUEST), "无写入权限"),
        (lambda h: h.read("User { name }", None, {"userId": "x", "roles": []}), "无访问权限"),
    ],
    ids=["update-other-creator", "update-probe-not-found", "remove-other-creator", "guest-insert",
         "insert-no-role", "guest-update-many", "upsert-no-role", "guest-mutation", "read-no-role"],
)
def test_refusals_leave_the_data_unchanged(host, job, message):
    before = posts(host), host.read("PostDeleted { title }"), host.read("User { name }")
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        job(host)
    assert (posts(host), host.read("PostDeleted { title }"), host.read("User { name }")) == before


@pytest.mark.parametrize(
    "job, message",
    [
        (lambda h: h.update("Post", {"_id": "p_1"}, {"title": "stolen"}, BOB), "无写入权限"),
        (lambda h: h.remove("Post", {"_id": "p_1"}, BOB), "无删除权限"),
    ],
    ids=["update", "remove"],
)
def test_a_guard_that_matches_nothing_is_a_refusal(host, monkeypatch, job, message):
    # The probe sees Bob as the creator (as if the post changed hands between
    # probe and write); the write itself is narrowed to Bob's documents and
    # matches none.
    read = host._read
    monkeypatch.setattr(host, "_read", lambda command: (
        [{**doc, "createdBy": "u_bob"} for doc in read(command)] if command["kind"] == "findOne" else read(command)))
    before = posts(host)
    with pytest.raises(WriteRefused, match=f"^{message}$"):
        job(host)
    assert (posts(host), host.read("PostDeleted { title }")) == (before, [])


def test_update_many_touches_only_the_callers_documents(host):
    assert host.update_many("Post", {"votes": {"$gte": 1}}, {"$inc": {"votes": 10}}, ADA) == 2
    assert [(d["title"], d["votes"]) for d in posts(host)] == [("Alpha", 13), ("Beta", 11), ("Delta", 0),
                                                                ("Gamma", 5)]


def test_remove_archives_first(host):
    assert host.remove("Post", {"_id": "p_2"}, ADA) == 1
    assert titles(posts(host)) == ["Alpha", "Delta", "Gamma"]
    assert host.read("PostDeleted { title, createdBy, deletedAt }") == [
        {"_id": "p_2", "title": "Beta", "createdBy": "u_ada", "deletedAt": NOW}]


def test_remove_without_match(host):
    assert host.remove("Comment", {"postId": "p_4"}) == 0
    assert host.read("CommentDeleted { text }") == []


@pytest.mark.parametrize(
    "condition, data, expected",
    [
        ({"_id": "c_1"}, {"text": "edited", "postId": "p_1"}, {"_id": "c_1", "text": "edited", "postId": "p_1"}),
        ({"_id": "c_new"}, {"text": "fresh", "postId": "p_2"}, {"_id": "c_new", "text": "fresh", "postId": "p_2"}),
    ],
    ids=["update-path", "insert-path"],
)
def test_upsert(host, condition, data, expected):
    doc = host.upsert("Comment", condition, data, ADMIN)
    assert {k: doc[k] for k in expected} == expected
    assert host.read("Comment(condition: $c) { text, postId }", {"c": condition}) == [expected]


# mongomock builds no document from the equality conditions of an `$and`:
# its upsert inserts a second post where the real engine refuses the
# duplicate key.
@pytest.mark.parametrize("engine", SQL_ENGINES, indirect=True)
def test_upsert_over_another_creators_document_is_refused(host):
    with pytest.raises(WriteRefused, match="^无写入权限$"):
        host.upsert("Post", {"_id": "p_3"}, {"title": "mine now"}, ADA)
    assert titles(posts(host)) == ["Alpha", "Beta", "Delta", "Gamma"]


def test_mutation_fills_step_placeholders(host):
    written = host.mutate("Post", {"title": "Epsilon", "authorId": "u_bob",
                                   "comments": [{"text": "first"}, {"text": "second"}]}, ADMIN)
    assert written == [{"model": "Post", "_id": "p_n1"}, {"model": "Comment", "_id": "c_n2"},
                       {"model": "Comment", "_id": "c_n3"}]
    (doc,) = host.read("Post(condition: $c) { title, comments { text, postId } }", {"c": {"_id": "p_n1"}})
    assert sorted(doc["comments"], key=lambda c: c["_id"]) == [
        {"_id": "c_n2", "text": "first", "postId": "p_n1"}, {"_id": "c_n3", "text": "second", "postId": "p_n1"}]


def test_mutation_upserts_a_known_document(host):
    written = host.mutate("Post", {"_id": "p_2", "title": "Beta 2", "comments": [{"text": "again"}]}, ADMIN)
    assert written == [{"model": "Post", "_id": "p_2"}, {"model": "Comment", "_id": "c_n1"}]
    assert titles(posts(host)) == ["Alpha", "Beta 2", "Delta", "Gamma"]


@pytest.mark.parametrize("engine", SQL_ENGINES, indirect=True)
def test_mutation_steps_roll_back_together(host):
    # The second comment breaks the table's NOT NULL: the post and the first
    # comment written before it go too.
    with pytest.raises(Exception) as failure:
        host.mutate("Post", {"title": "Epsilon", "comments": [{"text": "ok"}, {"postId": "x"}]}, ADMIN)
    assert not isinstance(failure.value, RuntimeError)  # the driver's error, as raised
    assert titles(posts(host)) == ["Alpha", "Beta", "Delta", "Gamma"]
    assert len(host.read("Comment { text }")) == 3
