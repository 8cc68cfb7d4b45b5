"""Times what the ready-made SQL Host adds around the planner: one read of
users with their posts on in-memory SQLite, through `SqlHost.read` and
through the same calls made by hand (plan, translate, execute, restore,
prepare). Prints microseconds per read.

    make bench
"""

import pathlib
import sqlite3
import sys
import timeit

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "python"))

from quillmoor_host import SqlHost, result_columns  # noqa: E402

GQL = "User(sort: $s) { name, posts { title } }"
PARAMS = {"s": {"name": 1}}
CTX = {"userId": "u_1", "roles": ["user"]}


def setup(users):
    db = sqlite3.connect(":memory:", autocommit=True)
    db.executescript(
        "CREATE TABLE users (_id TEXT PRIMARY KEY, name TEXT, createdAt INTEGER, updatedAt INTEGER);"
        "CREATE TABLE posts (_id TEXT PRIMARY KEY, title TEXT, authorId TEXT, createdAt INTEGER, updatedAt INTEGER);"
    )
    host = SqlHost(db, "sqlite")
    host.register({"name": "User", "collection": "users", "idPrefix": "u_", "read": ["user"],
                   "fields": {"_id": "string", "name": "string"},
                   "relations": {"posts": {"model": "Post", "foreignField": "authorId"}}})
    host.register({"name": "Post", "collection": "posts", "idPrefix": "p_",
                   "fields": {"_id": "string", "title": "string", "authorId": "string"}})
    host.insert_many("User", [{"_id": f"u_{i}", "name": f"user {i}"} for i in range(users)])
    host.insert_many("Post", [{"title": f"post {i}", "authorId": f"u_{i % users}"} for i in range(users * 3)])
    return db, host


def by_hand(db, registry):
    plan = registry.plan_query(GQL, PARAMS, CTX)
    (stmt,) = registry.dialect_translate("sqlite", plan["commands"][0])["stmts"]
    aliases = result_columns(stmt["rowShape"])
    rows = [dict(zip(aliases, row)) for row in db.execute(stmt["text"], stmt["params"])]
    docs = registry.restore_rows(stmt["rowShape"], rows)
    return registry.strip_query(plan["postprocess"], registry.prepare_query(plan["postprocess"], docs, CTX)["items"])


def main():
    for users in (10, 1000):
        db, host = setup(users)
        assert by_hand(db, host.registry)["items"] == host.read(GQL, PARAMS, CTX)
        number = 2000 // users + 5
        for name, run in (("SqlHost.read", lambda: host.read(GQL, PARAMS, CTX)),
                          ("by hand", lambda: by_hand(db, host.registry))):
            best = min(timeit.repeat(run, number=number, repeat=5)) / number
            print(f"read {users:>5} users x 3 posts  {name:<13} {best * 1e6:10.1f} us")


if __name__ == "__main__":
    main()
