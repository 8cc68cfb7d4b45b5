"""An end-to-end tour of quillmoor on SQLite.

The planner does no I/O: this program is the Host. It reads a database
catalogue and lets the planner derive model definitions from it, writes and
reads documents through the planner's commands translated to SQL, and hands
the rows back to the planner to rebuild and finish the documents.
"""

import json
import sqlite3

import quillmoor

db = sqlite3.connect(":memory:")
db.executescript(
    """
    CREATE TABLE users (_id TEXT PRIMARY KEY, name TEXT NOT NULL, email TEXT,
                        createdBy TEXT, createdAt INTEGER, updatedAt INTEGER);
    CREATE TABLE posts (_id TEXT PRIMARY KEY, title TEXT NOT NULL, body TEXT,
                        authorId TEXT REFERENCES users (_id), createdAt INTEGER, updatedAt INTEGER);
    """
)


def show(title, value):
    print(f"-- {title}")
    print(json.dumps(value, ensure_ascii=False, indent=2))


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
registry = quillmoor.Registry()
derived = registry.schema_from_rows(catalogue, "sqlite")
overlay = [
    {
        "name": "users",
        "idPrefix": "u_",
        # Readers with the role "user" see every user; a creator rule makes
        # the planner record who created each document.
        "read": ["user", "creator"],
        "fields": {"createdBy": "string", "email": {"type": "string", "read": ["admin", "creator"]}},
        "computes": {"initials": {"fn": True, "type": "string", "depends": ["name"]}},
    },
    {"name": "posts", "idPrefix": "p_"},
]
for definition in registry.merge_schema(derived, overlay):
    registry.register(definition)
print("registered:", registry.list())

# Synchronous computed fields are Python callbacks.
registry.set_fn("initials", lambda user: "".join(w[0] for w in user.get("name", "").split()))


def execute(command):
    """Runs one planner command on SQLite; returns the rebuilt documents."""
    docs = []
    for stmt in registry.dialect_translate("sqlite", command)["stmts"]:
        cursor = db.execute(stmt["text"], stmt["params"])
        if stmt.get("rowShape"):
            # Rows keyed by the result column names the SELECT gives them.
            names = [d[0] for d in cursor.description]
            rows = [dict(zip(names, row)) for row in cursor.fetchall()]
            docs = registry.restore_rows(stmt["rowShape"], rows)
    return docs


# 2. Writes: time and identifiers come from the Host.
ada = {"userId": "u_ada", "roles": ["user"]}
insert = registry.plan_insert("users", {"name": "Ada Lovelace", "email": "ada@example.org"},
                              now=1700000000000, new_id="u_ada", ctx=ada)
show("insert command", insert["command"])
show("the new user as it will read", insert["returns"])
execute(insert["command"])
execute(registry.plan_insert("users", {"name": "Charles Babbage", "email": "cb@example.org"},
                             now=1700000000001, new_id="u_cb", ctx={"userId": "u_cb"})["command"])
for i, title in enumerate(["Notes on the Engine", "Bernoulli numbers"]):
    cmd = registry.plan_insert("posts", {"title": title, "authorId": "u_ada"}, now=1700000000002 + i,
                               new_id=f"p_{i}", ctx=ada)["command"]
    execute(cmd)

# 3. A read in GQL: plan, translate, run, rebuild, finish.
# createdBy is selected so that the per-document creator rule on email can
# be judged: each reader sees only the emails of the users they created.
gql = "users(sort: $s) { name, email, createdBy, initials, posts { title } }"
params = {"s": {"name": 1}}
plan = registry.plan_query(gql, params, ada)
print("-- plan mode:", plan["mode"])
(command,) = plan["commands"]
translation = registry.dialect_translate("sqlite", command)
show("SQL", translation["stmts"][0]["text"])
show("what SQL could not express", {"warnings": translation["warnings"], "unsupported": translation["unsupported"]})
docs = execute(command)
finished = registry.prepare_query(plan["postprocess"], docs, ada)
# Ada sees the email of the user she created; Charles's stays hidden from her.
show("documents as Ada sees them", finished["items"])
