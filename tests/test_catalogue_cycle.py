"""A database keyed the way real ones are (integer keys the database assigns,
a text key, foreign keys into them) read through its own catalogue, and then
written and read through the planner: catalogue rows -> schema_from_rows ->
merge_schema -> register -> plan_* -> dialect_translate -> execute ->
restore_rows -> prepare_query."""

import pytest

from conftest import registry_of
from dialect_sql import result_columns
from test_introspect import catalogue

KEY = {
    "sqlite": "INTEGER PRIMARY KEY",
    "postgres": "BIGSERIAL PRIMARY KEY",
    "mysql": "BIGINT AUTO_INCREMENT PRIMARY KEY",
}
TEXT = {"sqlite": "TEXT", "postgres": 'TEXT COLLATE "C"', "mysql": "VARCHAR(40)"}
INT = {"sqlite": "INTEGER", "postgres": "BIGINT", "mysql": "BIGINT"}


def create_tables(database):
    b = database.backend
    key, text, num = KEY[b], TEXT[b], INT[b]
    options = " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin" if b == "mysql" else ""
    database.script(
        f"CREATE TABLE teams (code {text} PRIMARY KEY, name {text} NOT NULL){options}",
        f"CREATE TABLE users (id {key}, name {text} NOT NULL, age {num}, team_code {text},"
        f" FOREIGN KEY (team_code) REFERENCES teams (code)){options}",
        # Two keys into users: each keeps a relation of its own.
        f"CREATE TABLE posts (id {key}, title {text}, author_id {num}, editor_id {num},"
        f" FOREIGN KEY (author_id) REFERENCES users (id), FOREIGN KEY (editor_id) REFERENCES users (id)){options}",
        f"CREATE TABLE tags (id {key}, label {text}, post_id {num}, FOREIGN KEY (post_id) REFERENCES posts (id)){options}",
    )


def rel(model, type_, local, foreign):
    return {"foreignField": foreign, "localField": local, "model": model, "type": type_}


class Host:
    def __init__(self, registry, database):
        self.registry = registry
        self.database = database

    def run(self, command):
        """Executes every statement of a command; the documents of the last
        one that returns rows."""
        docs = None
        for stmt in self.registry.dialect_translate(self.database.backend, command)["stmts"]:
            rows = self.database.execute(stmt["text"], stmt["params"])
            if stmt["rowShape"] is not None:
                names = result_columns(stmt["rowShape"])
                docs = self.registry.restore_rows(stmt["rowShape"], [dict(zip(names, r)) for r in rows])
        return docs

    def query(self, gql, params=None):
        plan = self.registry.plan_query(gql, params)
        (command,) = plan["commands"]
        return self.registry.prepare_query(plan["postprocess"], self.run(command))["items"]


@pytest.fixture
def host(database):
    create_tables(database)
    derived = registry_of([]).schema_from_rows(catalogue(database), database.backend)
    by_name = {d["name"]: d for d in derived}
    # The key column is "_id" to documents, and so is every reference to it.
    assert by_name["users"]["fields"]["__pk_col"] == "id" and "id" not in by_name["users"]["fields"]
    assert by_name["teams"]["fields"]["__pk_col"] == "code"
    assert by_name["teams"]["relations"] == {"users": rel("users", "many", "_id", "team_code")}
    assert by_name["users"]["relations"] == {
        "teams": rel("teams", "one", "team_code", "_id"),
        "posts_author": rel("posts", "many", "_id", "author_id"),
        "posts_editor": rel("posts", "many", "_id", "editor_id"),
    }
    assert by_name["posts"]["relations"] == {
        "author": rel("users", "one", "author_id", "_id"),
        "editor": rel("users", "one", "editor_id", "_id"),
        "tags": rel("tags", "many", "_id", "post_id"),
    }
    overlay = [{"name": "users", "computes": {"shout": {"fn": True, "depends": ["name"]}}}]
    registry = registry_of(registry_of([]).merge_schema(derived, overlay))
    registry.set_fn("shout", lambda doc: doc.get("name", "").upper())
    # "__pk_col" describes the table; it is no field of the documents.
    assert registry.readable_fields("users", {"userId": "u", "roles": []}) == ["_id", "age", "name", "team_code"]
    return Host(registry, database)


def load(host):
    r = host.registry
    # A text key comes with the document; integer keys are the database's.
    for code, name in [("red", "Red"), ("blue", "Blu")]:
        host.run(r.plan_insert("teams", {"_id": code, "name": name})["command"])
    for name, age, team in [("Ann", 30, "red"), ("Bob", 40, "red"), ("Cy", 25, None)]:
        host.run(r.plan_insert("users", {"name": name, "age": age, "team_code": team})["command"])
    posts = [("intro", 1, 2), ("more", 1, 3), ("solo", 2, 1)]
    host.run(r.plan_insert_many("posts", [{"title": t, "author_id": a, "editor_id": e} for t, a, e in posts])["command"])
    for label, post in [("x", 1), ("y", 1), ("z", 3), ("gone", 2)]:
        host.run(r.plan_insert("tags", {"label": label, "post_id": post})["command"])


def test_writes_and_reads_through_the_key_columns(host):
    load(host)
    r = host.registry

    # Updates, upserts and removals find rows by "_id", and hand rows back
    # with it.
    updated = host.run(r.plan_update("users", {"_id": 2}, {"age": 41})["command"])
    assert updated == [{"_id": 2, "age": 41, "name": "Bob", "team_code": "red"}]
    upsert = r.plan_upsert("teams", {"_id": "blue"}, {"name": "Blue"})["command"]
    assert host.run(upsert) == [{"_id": "blue", "name": "Blue"}]
    upsert = r.plan_upsert("teams", {"_id": "green"}, {"name": "Green"})["command"]
    assert host.run(upsert) == [{"_id": "green", "name": "Green"}]
    host.run(r.plan_remove("tags", {"_id": 4})["deleteCommand"])

    # Relations both ways, to any depth, through the derived relations.
    users = host.query(
        "users(sort: $s) { name, shout, teams { name }, posts_author(sort: $ps) { title, tags { label } }, posts_editor { title } }",
        {"s": {"_id": 1}, "ps": {"title": -1}},
    )
    assert users == [
        {"_id": 1, "name": "Ann", "shout": "ANN", "teams": {"_id": "red", "name": "Red"},
         "posts_author": [{"_id": 2, "title": "more", "tags": []},
                          {"_id": 1, "title": "intro", "tags": [{"_id": 1, "label": "x"}, {"_id": 2, "label": "y"}]}],
         "posts_editor": [{"_id": 3, "title": "solo"}]},
        {"_id": 2, "name": "Bob", "shout": "BOB", "teams": {"_id": "red", "name": "Red"},
         "posts_author": [{"_id": 3, "title": "solo", "tags": [{"_id": 3, "label": "z"}]}],
         "posts_editor": [{"_id": 1, "title": "intro"}]},
        {"_id": 3, "name": "Cy", "shout": "CY", "posts_author": [], "posts_editor": [{"_id": 2, "title": "more"}]},
    ]

    # Filters and sorts on "_id", through a to-one relation, with paging.
    posts = host.query(
        "posts(condition: $c, sort: $s, limit: $l) { title, author { name }, tags(limit: $tl) { label } }",
        {"c": {"_id": {"$in": [1, 2, 3]}}, "s": {"author.name": -1}, "l": 2, "tl": 1},
    )
    assert posts == [
        {"_id": 3, "title": "solo", "author": {"_id": 2, "name": "Bob"}, "tags": [{"_id": 3, "label": "z"}]},
        {"_id": 1, "title": "intro", "author": {"_id": 1, "name": "Ann"}, "tags": [{"_id": 1, "label": "x"}]},
    ]

    teams = host.query("teams(sort: $s) { name, users(sort: $us) { name } }", {"s": {"_id": 1}, "us": {"age": -1}})
    assert teams == [
        {"_id": "blue", "name": "Blue", "users": []},
        {"_id": "green", "name": "Green", "users": []},
        {"_id": "red", "name": "Red", "users": [{"_id": 2, "name": "Bob"}, {"_id": 1, "name": "Ann"}]},
    ]
    plan = r.plan_query("users(condition: $c) { name }", {"c": {"_id": {"$ne": 2}}})
    assert plan["mode"] == "find"
    assert host.query("users(condition: $c) { name }", {"c": {"_id": {"$ne": 2}}}) == [
        {"_id": 1, "name": "Ann"}, {"_id": 3, "name": "Cy"}]
    count = r.plan_count("users", {"_id": {"$gte": 2}})
    assert host.database.execute(*_text_params(r.dialect_translate(host.database.backend, count))) == [(2,)]


def _text_params(translation):
    (stmt,) = translation["stmts"]
    return stmt["text"], stmt["params"]
