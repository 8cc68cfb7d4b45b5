"""An end-to-end tour of quillmoor on SQLite.

The planner does no I/O; `SqlHost` is the Host that runs its commands on a
database. This program lets the planner derive model definitions from the
database catalogue, lays access rules and computed fields over them, writes
documents and reads them back as two different users.
"""

import json
import sqlite3

from quillmoor_host import Document, SqlHost

db = sqlite3.connect(":memory:", autocommit=True)
db.executescript(
    """
    CREATE TABLE users (_id TEXT PRIMARY KEY, name TEXT NOT NULL, email TEXT,
                        createdBy TEXT, createdAt INTEGER, updatedAt INTEGER);
    CREATE TABLE posts (_id TEXT PRIMARY KEY, title TEXT NOT NULL, body TEXT,
                        authorId TEXT REFERENCES users (_id), createdBy TEXT,
                        createdAt INTEGER, updatedAt INTEGER);
    -- Removed documents are copied to <table>_deleted first.
    CREATE TABLE posts_deleted (_id TEXT, title TEXT, body TEXT, authorId TEXT, createdBy TEXT,
                                createdAt INTEGER, updatedAt INTEGER, deletedAt INTEGER);
    """
)


def show(title: str, value: object) -> None:
    print(f"-- {title}")
    print(json.dumps(value, ensure_ascii=False, indent=2))


host = SqlHost(db, "sqlite")

# 1. Model definitions from the catalogue, with a hand-written overlay on top.
catalogue = {
    "tables": [{"name": n} for (n,) in db.execute("SELECT name FROM sqlite_master WHERE type = 'table'")],
    "columns": [
        dict(zip(["table", "name", "type", "notnull", "pk"], row))
        for row in db.execute(
            'SELECT m.name, c.name, c.type, c."notnull", c.pk FROM sqlite_master m'
            " JOIN pragma_table_info(m.name) c WHERE m.type = 'table' ORDER BY m.name, c.cid"
        )
    ],
    "fks": [
        dict(zip(["table", "column", "refTable", "refColumn"], row))
        for row in db.execute(
            'SELECT m.name, f."from", f."table", f."to" FROM sqlite_master m'
            " JOIN pragma_foreign_key_list(m.name) f WHERE m.type = 'table'"
        )
    ],
}
derived = host.registry.schema_from_rows(catalogue, "sqlite")
overlay = [
    {
        "name": "users",
        "idPrefix": "u_",
        # Readers with the role "user" see every user; the creator rule makes
        # the planner record who created each document.
        "read": ["user", "creator"],
        "fields": {"email": {"type": "string", "read": ["admin", "creator"]}},
        "computes": {
            "initials": {"fn": True, "type": "string", "depends": ["name"]},
            "greeting": {"asyncFn": True, "type": "string", "depends": ["name"]},
        },
    },
    # Only a post's creator (or an admin) may change or remove it.
    {"name": "posts", "idPrefix": "p_", "read": ["user"], "write": ["creator", "admin"]},
]
for definition in host.registry.merge_schema(derived, overlay):
    if not definition["name"].endswith("_deleted"):
        host.register(definition)
print("registered:", host.registry.list())


# Computed fields: synchronous ones run inside the planner, asynchronous ones
# are awaited by the Host after the read.
def initials(user: Document) -> str:
    return "".join(word[0] for word in str(user.get("name", "")).split())


async def greeting(user: Document) -> str:
    return f"Hello, {user.get('name')}!"


host.set_fn("initials", initials)
host.set_async_fn("greeting", greeting)

# 2. Writes. Identifiers and time come from the Host.
ada = {"userId": "u_ada", "roles": ["user"]}
charles = {"userId": "u_cb", "roles": ["user"]}
show("the new user as it will read",
     host.insert("users", {"_id": "u_ada", "name": "Ada Lovelace", "email": "ada@example.org"}, ada))
host.insert("users", {"_id": "u_cb", "name": "Charles Babbage", "email": "cb@example.org"}, charles)
host.mutate("users", {"_id": "u_ada", "name": "Ada Lovelace",
                      "posts": [{"title": "Notes on the Engine"}, {"title": "Bernoulli numbers"}]}, ada)
post = host.insert("posts", {"title": "On the Economy of Machinery", "authorId": "u_cb"}, charles)
try:
    host.update("posts", {"_id": post["_id"]}, {"title": "Mine now"}, ada)
except RuntimeError as refusal:
    print("-- Ada may not change Charles's post:", refusal)
host.update("posts", {"_id": post["_id"]}, {"body": "Division of labour."}, charles)

# 3. Reads in GQL. createdBy is selected so that the per-document creator
# rule on email can be judged: each reader sees the email of the users they
# created only.
gql = "users(sort: $s) { name, email, createdBy, initials, greeting, posts { title } }"
show("users as Ada sees them", host.read(gql, {"s": {"name": 1}}, ada))
page = host.read_page("posts(sort: $s, limit: $l) { title, authorId }", {"s": {"title": 1}, "pageSize": 2}, ada)
show("the first page of posts", page)

# 4. Removal: the post is archived, then deleted.
print("-- removed:", host.remove("posts", {"_id": post["_id"]}, charles))
show("archive", db.execute("SELECT _id, title, deletedAt IS NOT NULL FROM posts_deleted").fetchall())
