"""A small blog used by the PostgreSQL, MariaDB and document-engine examples:
the models, the tables they need on a SQL database, and a tour of every job
a Host runs. The same tour runs unchanged on each engine."""

import json

from quillmoor_host import Host, WriteRefused

MODELS = [
    {
        "name": "User",
        "collection": "users",
        "idPrefix": "u_",
        "read": ["user", "admin"],
        "write": ["admin"],
        # "_id" is declared so that writers may choose it, and so that SQL
        # joins select it for related documents.
        "fields": {"_id": "string", "name": "string", "email": {"type": "string", "read": ["admin"]}},
        "relations": {"posts": {"model": "Post", "foreignField": "authorId"}},
    },
    {
        "name": "Post",
        "collection": "posts",
        "idPrefix": "p_",
        "read": ["user", "admin"],
        # Any user may write a post; only its creator (or an admin) may
        # change or remove it afterwards.
        "write": ["creator", "admin"],
        "fields": {"_id": "string", "title": "string", "authorId": "string", "createdBy": "string"},
        "relations": {"comments": {"model": "Comment", "foreignField": "postId"}},
    },
    {"name": "Comment", "collection": "comments", "idPrefix": "c_",
     "fields": {"_id": "string", "text": "string", "postId": "string"}},
]

# The columns of each table. Every table is keyed by "_id"; models with
# timestamps (the default) need "createdAt" and "updatedAt"; creator models
# need "createdBy"; a model's archive "<table>_deleted" has its columns plus
# "deletedAt", keyed by nothing (a document may be archived twice).
TABLES = {
    "users": ["name", "email"],
    "posts": ["title", "authorId", "createdBy"],
    "comments": ["text", "postId"],
}

# Text compares and sorts byte by byte, as on the document engine: the C
# collation on PostgreSQL, a binary one on MariaDB.
TYPES = {
    "sqlite": {"key": "TEXT PRIMARY KEY", "text": "TEXT", "time": "INTEGER"},
    "postgres": {"key": 'TEXT COLLATE "C" PRIMARY KEY', "text": 'TEXT COLLATE "C"', "time": "BIGINT"},
    "mysql": {"key": "VARCHAR(64) COLLATE utf8mb4_bin PRIMARY KEY", "text": "VARCHAR(255) COLLATE utf8mb4_bin",
              "time": "BIGINT"},
}


def ddl(dialect: str) -> list[str]:
    """CREATE TABLE statements for the blog's tables and their archives."""
    q = "`" if dialect == "mysql" else '"'
    types = TYPES[dialect]
    statements = []
    for table, columns in TABLES.items():
        body = [f"{q}{c}{q} {types['text']}" for c in columns]
        body += [f"{q}createdAt{q} {types['time']}", f"{q}updatedAt{q} {types['time']}"]
        statements.append(f"CREATE TABLE {q}{table}{q} ({q}_id{q} {types['key']}, {', '.join(body)})")
        statements.append(f"CREATE TABLE {q}{table}_deleted{q} ({q}_id{q} {types['text']}, {', '.join(body)},"
                          f" {q}deletedAt{q} {types['time']})")
    return statements


def show(title: str, value: object) -> None:
    print(f"-- {title}")
    print(json.dumps(value, ensure_ascii=False, indent=2, default=str))


def tour(host: Host) -> None:
    for definition in MODELS:
        host.register(definition)
    admin = {"userId": "u_root", "roles": ["admin"]}
    ada = {"userId": "u_ada", "roles": ["user"]}
    bob = {"userId": "u_bob", "roles": ["user"]}

    host.insert_many("User", [{"_id": "u_ada", "name": "Ada", "email": "ada@example.org"},
                              {"_id": "u_bob", "name": "Bob", "email": "bob@example.org"}], admin)
    written = host.mutate("Post", {"title": "Engines", "authorId": "u_ada",
                                   "comments": [{"text": "First!"}, {"text": "Lovely."}]}, ada)
    show("one mutation, three documents", written)
    post_id = written[0]["_id"]
    host.insert("Post", {"title": "Looms", "authorId": "u_bob"}, bob)

    show("users as Bob sees them (no emails)",
         host.read("User(sort: $s) { name, email, posts { title } }", {"s": {"name": 1}}, bob))
    page = host.read_page("Post(sort: $s, limit: $l) { title, comments { text } }",
                          {"s": {"title": 1}, "pageSize": 1}, bob)
    for post in page["items"]:  # a SQL join returns related rows in no set order
        post["comments"].sort(key=lambda comment: str(comment["text"]))
    show("the first page of posts, with comments", page)

    show("Ada renames her post", host.update("Post", {"_id": post_id}, {"title": "Analytical Engines"}, ada))
    try:
        host.update("Post", {"_id": post_id}, {"title": "Bob's now"}, bob)
    except WriteRefused as refused:  # the guard in the command matched nothing
        print("-- refused by the guard:", refused)
    except RuntimeError as refused:  # the planner refused after the probe
        print("-- refused:", refused)
    show("an upsert", host.upsert("Comment", {"_id": "c_pinned"}, {"text": "Pinned.", "postId": post_id}, admin))
    print("-- comments touched by update_many:",
          host.update_many("Comment", {"postId": post_id}, {"$set": {"text": "(moderated)"}}, admin))
    print("-- posts removed:", host.remove("Post", {"_id": post_id}, ada))
    show("the archive", host.read("PostDeleted { title, deletedAt }"))
