"""schema_from_rows and merge_schema: model definitions from catalogue rows,
and hand-written overlays laid over definitions."""

import pytest

from conftest import registry_of
from dialect_sql import documents, only_statement


def derive(registry, rows, backend="sqlite"):
    return registry.schema_from_rows(rows, backend)


def one_table(columns=(), fks=(), name="t"):
    return {"tables": [{"name": name}], "columns": [{"table": name, **c} for c in columns], "fks": list(fks)}


def field(required, type_):
    return {"required": required, "type": type_}


def rel(model, type_, local, foreign):
    return {"foreignField": foreign, "localField": local, "model": model, "type": type_}


KEY = field(True, "string")


# schema_from_rows: back ends.


@pytest.mark.parametrize("backend", ["oracle", "mongo", "", "sqlite3"])
def test_unknown_backend(registry, backend):
    with pytest.raises(RuntimeError) as err:
        registry.schema_from_rows(one_table([{"name": "a"}]), backend)
    assert err.value.args == (f"不支持的后端: {backend}",)


def test_backend_is_judged_before_the_rows(registry):
    # Unconvertible rows would raise TypeError; the back end fails first.
    with pytest.raises(RuntimeError, match="不支持的后端: oracle"):
        registry.schema_from_rows({"tables": [object()]}, "oracle")
    with pytest.raises(TypeError):
        registry.schema_from_rows({"tables": [object()]}, "sqlite")


def test_backend_names_do_not_change_the_result(registry):
    rows = one_table([{"name": "id", "type": "int", "pk": 1}, {"name": "n", "type": "text"}])
    results = [derive(registry, rows, b) for b in ["sqlite", "PG", "postgresql", "Postgres", "MySQL"]]
    assert all(r == results[0] for r in results)
    assert results[0][0]["fields"]["n"] == field(False, "string")


# schema_from_rows: tables and columns.


@pytest.mark.parametrize(
    "rows",
    [
        None,
        {},
        [],
        "tables",
        {"tables": "users"},
        {"tables": [None, 3, "users", {}, {"name": ""}, {"name": 7}], "columns": [{"table": "users", "name": "a"}]},
        {"columns": [{"table": "users", "name": "a"}], "fks": [{"table": "users", "column": "a", "refTable": "b"}]},
    ],
)
def test_nothing_to_derive(registry, rows):
    assert derive(registry, rows) == []


def test_plain_table_definition(registry):
    rows = {
        "tables": [{"name": "users"}],
        "columns": [
            {"table": "users", "name": "id", "type": "INTEGER", "notnull": 1, "pk": 1},
            {"table": "users", "name": "email", "type": "VARCHAR(255)", "notnull": 1, "pk": 0},
        ],
        "fks": [],
        "indexes": [{"table": "users", "name": "users_email", "columns": ["email"], "unique": 1}],
    }
    assert derive(registry, rows) == [
        {
            "collection": "users",
            "fields": {"__pk_col": "id", "_id": KEY, "email": field(True, "string")},
            "idPrefix": "",
            "name": "users",
            "relations": {},
            "timestamps": False,
        }
    ]
    # Indexes take no part in the result.
    del rows["indexes"]
    assert derive(registry, rows)[0]["fields"]["email"] == field(True, "string")


@pytest.mark.parametrize(
    "name, type_, expected",
    [
        ("n", "bigint", "number"),
        ("n", "TINYINT(1)", "number"),
        ("n", "boolean", "boolean"),
        ("n", "POINT", "number"),
        ("n", "numeric(10,2)", "number"),
        ("n", "Decimal", "number"),
        ("n", "double precision", "number"),
        ("n", "real", "number"),
        ("n", "float8", "number"),
        ("n", "datetime", "date"),
        ("n", "TIMESTAMP WITH TIME ZONE", "date"),
        ("n", "time", "date"),
        ("n", "jsonb", "object"),
        ("n", "my_object_type", "object"),
        ("n", "ARRAY", "array"),
        ("n", "VARCHAR(255)", "string"),
        ("n", "", "string"),
        ("n", None, "string"),
        ("n", 5, "string"),
        ("tags_list", "TEXT", "array"),
        ("tags_list", "JSON", "object"),
        ("tags_list", "INT", "array"),
        ("meta_object", "INT", "object"),
        ("meta_object", "text[]", "object"),
        # Names are compared as given, types after full Unicode upper-casing.
        ("tags_LIST", "TEXT", "string"),
        ("n", "ınteger", "number"),  # dotless i upper-cases to I
        ("n", "ﬂoat", "number"),  # the fl ligature upper-cases to FL
        ("n", "ʙool", "string"),  # small capital B has no upper case
    ],
)
def test_column_types(registry, name, type_, expected):
    column = {"name": name} if type_ is None else {"name": name, "type": type_}
    assert derive(registry, one_table([column]))[0]["fields"] == {name: field(False, expected)}


@pytest.mark.parametrize(
    "value, is_set",
    [
        (1, True),
        (2, True),
        (-1, True),
        (2**63 - 1, True),
        (0, False),
        (2**63, False),
        (True, False),
        (1.0, False),
        ("1", False),
        (None, False),
        ([1], False),
    ],
)
def test_flags_are_nonzero_signed_integers(registry, value, is_set):
    fields = derive(registry, one_table([{"name": "a", "type": "text", "notnull": value}]))[0]["fields"]
    assert fields == {"a": field(is_set, "string")}
    fields = derive(registry, one_table([{"name": "a", "type": "text", "pk": value}]))[0]["fields"]
    assert fields == ({"_id": KEY, "__pk_col": "a"} if is_set else {"a": field(False, "string")})


@pytest.mark.parametrize(
    "columns, fields",
    [
        # The key column's own type and flag do not matter.
        ([{"name": "_id", "type": "int", "pk": 1}], {"_id": KEY}),
        ([{"name": "id", "type": "bigint", "notnull": 0, "pk": 1}], {"_id": KEY, "__pk_col": "id"}),
        # Several key columns: "_id" once, "__pk_col" names the last one not named "_id".
        (
            [{"name": "a", "pk": 1}, {"name": "b", "pk": 2}, {"name": "_id", "pk": 3}, {"name": "c"}],
            {"_id": KEY, "__pk_col": "b", "c": field(False, "string")},
        ),
        # A later column of the same name replaces the earlier one.
        ([{"name": "a", "type": "int"}, {"name": "a", "type": "date", "notnull": 1}], {"a": field(True, "date")}),
        ([{"name": "_id", "type": "int"}, {"name": "id", "pk": 1}], {"_id": KEY, "__pk_col": "id"}),
        # Columns without a usable name or table.
        ([{"type": "int"}, {"name": 3, "type": "date"}], {"": field(False, "date")}),
    ],
)
def test_keys_and_repeated_columns(registry, columns, fields):
    assert derive(registry, one_table(columns))[0]["fields"] == fields


def test_columns_are_matched_to_their_table(registry):
    rows = {
        "tables": [{"name": "b"}, {"name": "a"}, {"name": "c", "extra": 1}, {"name": "a"}],
        "columns": [
            {"table": "a", "name": "x", "type": "int"},
            {"table": "b", "name": "y"},
            {"table": "A", "name": "upper"},
            {"table": None, "name": "none"},
            "not a column",
            {"table": "a", "name": "z", "type": "bool"},
        ],
    }
    derived = derive(registry, rows)
    # Sorted by name; the repeated table appears once.
    assert [d["name"] for d in derived] == ["a", "b", "c"]
    assert [d["fields"] for d in derived] == [
        {"x": field(False, "number"), "z": field(False, "boolean")},
        {"y": field(False, "string")},
        {},
    ]


# schema_from_rows: relations from foreign keys.

USERS_POSTS = {
    "tables": [{"name": "users"}, {"name": "posts"}],
    "columns": [
        {"table": "users", "name": "id", "type": "int", "pk": 1},
        {"table": "posts", "name": "id", "type": "int", "pk": 1},
        {"table": "posts", "name": "author_id", "type": "int", "notnull": 1},
    ],
    "fks": [{"table": "posts", "column": "author_id", "refTable": "users", "refColumn": "id"}],
}


def test_foreign_key_gives_both_relations(registry):
    posts, users = derive(registry, USERS_POSTS)
    assert posts == {
        "collection": "posts",
        "fields": {"__pk_col": "id", "_id": KEY, "author_id": field(True, "number")},
        "idPrefix": "",
        "name": "posts",
        # The referenced key column is the document's "_id".
        "relations": {"users": rel("users", "one", "author_id", "_id")},
        "timestamps": False,
    }
    assert users["relations"] == {"posts": rel("posts", "many", "_id", "author_id")}


def relations_of(registry, tables, fks):
    """fks: (table, column, refTable, refColumn) tuples; ... leaves a member out."""
    keys = ["table", "column", "refTable", "refColumn"]
    rows = {"tables": [{"name": t} for t in tables], "fks": [{k: v for k, v in zip(keys, fk) if v is not ...} for fk in fks]}
    return {d["name"]: d["relations"] for d in derive(registry, rows)}


@pytest.mark.parametrize(
    "tables, fks, relations",
    [
        # Without "refColumn" the key is "_id"; an empty one is kept.
        (["a", "b"], [("a", "b_id", "b", ...)], {"a": {"b": rel("b", "one", "b_id", "_id")}, "b": {"a": rel("a", "many", "_id", "b_id")}}),
        (["a", "b"], [("a", "b_id", "b", None)], {"a": {"b": rel("b", "one", "b_id", "_id")}, "b": {"a": rel("a", "many", "_id", "b_id")}}),
        (["a", "b"], [("a", "b_id", "b", "")], {"a": {"b": rel("b", "one", "b_id", "")}, "b": {"a": rel("a", "many", "", "b_id")}}),
        # Without a column or a referenced table the key is skipped.
        (["a", "b"], [("a", ..., "b", "id"), ("a", "", "b", "id"), ("a", "b_id", ..., "id"), ("a", "b_id", "", "id"), ("a", 1, "b", "id")], {"a": {}, "b": {}}),
        # A key of an unknown table is ignored; one to an unknown table keeps its forward relation.
        (["a"], [("z", "a_id", "a", "id"), ("a", "x_id", "x", "id")], {"a": {"x": rel("x", "one", "x_id", "id")}}),
        # A table referencing itself keeps only the reverse relation.
        (["node"], [("node", "parent", "node", "id")], {"node": {"node": rel("node", "many", "id", "parent")}}),
        # Two tables referencing each other each keep only the reverse relation.
        (
            ["a", "b"],
            [("a", "b_id", "b", "id"), ("b", "a_id", "a", "id")],
            {"a": {"b": rel("b", "many", "id", "a_id")}, "b": {"a": rel("a", "many", "id", "b_id")}},
        ),
        # Several keys to the same table name their relations after their
        # columns, so none replaces another.
        (
            ["a", "b"],
            [("a", "author_id", "b", "id"), ("a", "editorId", "b", "id"), ("a", "second", "b", "code")],
            {
                "a": {
                    "author": rel("b", "one", "author_id", "id"),
                    "editor": rel("b", "one", "editorId", "id"),
                    "second": rel("b", "one", "second", "code"),
                },
                "b": {
                    "a_author": rel("a", "many", "id", "author_id"),
                    "a_editor": rel("a", "many", "id", "editorId"),
                    "a_second": rel("a", "many", "code", "second"),
                },
            },
        ),
        # Relations of several tables meet in one.
        (
            ["tags", "posts", "users"],
            [("posts", "author", "users", "id"), ("tags", "owner", "users", "id"), ("posts", "tag", "tags", "id")],
            {
                "posts": {"tags": rel("tags", "one", "tag", "id"), "users": rel("users", "one", "author", "id")},
                "tags": {"posts": rel("posts", "many", "id", "tag"), "users": rel("users", "one", "owner", "id")},
                "users": {"posts": rel("posts", "many", "id", "author"), "tags": rel("tags", "many", "id", "owner")},
            },
        ),
    ],
)
def test_relations(registry, tables, fks, relations):
    assert relations_of(registry, tables, fks) == relations


def test_interim_reverse_names_never_leak(registry):
    # A table whose name looks like an internal marker is an ordinary table.
    relations = relations_of(registry, ["__rev_a", "a"], [("a", "r", "__rev_a", "id")])
    assert relations == {"__rev_a": {"a": rel("a", "many", "id", "r")}, "a": {"__rev_a": rel("__rev_a", "one", "r", "id")}}


def test_derived_definitions_register(registry):
    derived = derive(registry, USERS_POSTS)
    registry = registry_of(derived)
    assert registry.list() == ["posts", "postsDeleted", "users", "usersDeleted"]


# merge_schema.

USERS = {"name": "users", "fields": {"a": "string", "b": "string"}}


@pytest.mark.parametrize(
    "base, overlay, expected",
    [
        # Field entries replace whole; other overlay members are ignored; new names are appended.
        (
            [USERS],
            [{"name": "users", "fields": {"b": {"type": "number"}, "c": "date"}, "timestamps": False}, {"name": "tags"}],
            [{"fields": {"a": "string", "b": {"type": "number"}, "c": "date"}, "name": "users"}, {"name": "tags"}],
        ),
        ([USERS], [], [USERS]),
        ([], [USERS, {"x": 1}], [USERS, {"x": 1}]),
        (None, None, []),
        ({"name": "users"}, "overlay", []),
        # Only the first overlay of a name is used; later ones are neither merged nor appended.
        (
            [USERS],
            [{"name": "users", "fields": {"c": "int"}}, {"name": "users", "fields": {"d": "int"}}],
            [{"name": "users", "fields": {"a": "string", "b": "string", "c": "int"}}],
        ),
        # Every base definition of a name merges with the same overlay.
        (
            [USERS, {"name": "users", "fields": {}}],
            [{"name": "users", "fields": {"c": {"type": "int", "required": True}}, "computes": {"x": {"fn": True}}}],
            [
                {"name": "users", "fields": {"a": "string", "b": "string", "c": {"type": "int", "required": True}}, "computes": {"x": {"fn": True}}},
                {"name": "users", "fields": {"c": {"type": "int", "required": True}}, "computes": {"x": {"fn": True}}},
            ],
        ),
        # Relations merge entry by entry too.
        (
            [{"name": "p", "relations": {"users": {"model": "users"}, "tags": {"model": "tags"}}}],
            [{"name": "p", "relations": {"users": {"model": "people", "type": "one"}}}],
            [{"name": "p", "relations": {"users": {"model": "people", "type": "one"}, "tags": {"model": "tags"}}}],
        ),
        # A mistyped base member starts empty; a mistyped overlay member adds nothing.
        (
            [{"name": "p", "fields": None, "relations": "none"}],
            [{"name": "p", "fields": {"a": "int"}}],
            [{"name": "p", "fields": {"a": "int"}, "relations": {}}],
        ),
        (
            [{"name": "p", "fields": {"a": "int"}, "relations": {"r": {}}}],
            [{"name": "p", "fields": ["b"], "relations": None}],
            [{"name": "p", "fields": {"a": "int"}, "relations": {"r": {}}}],
        ),
        # These members replace the base's whole, whatever their value.
        (
            [{"name": "p", "read": ["admin"], "idPrefix": "P", "collection": "p", "computes": {"a": {}, "b": {}}, "indexes": [{"key": 1}], "datasource": "main"}],
            [{"name": "p", "read": None, "write": ["user"], "idPrefix": "", "collection": "people", "computes": {"c": {}}, "indexes": [], "datasource": "other", "_isArchive": True}],
            [{"name": "p", "read": None, "write": ["user"], "idPrefix": "", "collection": "people", "computes": {"c": {}}, "indexes": [], "datasource": "main"}],
        ),
        # Definitions that are no objects are kept as they are and have no name.
        (["users", 3], [{"name": "users", "fields": {"a": "int"}}], ["users", 3, {"name": "users", "fields": {"a": "int"}}]),
        ([USERS], [{"name": "users", "fields": {"a": "int"}}, "x"], [{"name": "users", "fields": {"a": "int", "b": "string"}}, "x"]),
        # A nameless base definition matches an overlay named "", which is appended as well.
        ([{"fields": {}}], [{"name": "", "fields": {"a": "int"}}], [{"fields": {"a": "int"}}, {"name": "", "fields": {"a": "int"}}]),
        ([{"name": "", "fields": {}}], [{"fields": {"a": "int"}}], [{"name": "", "fields": {}}]),
    ],
)
def test_merge_schema(registry, base, overlay, expected):
    assert registry.merge_schema(base, overlay) == expected


def test_merge_base_without_fields_takes_the_overlay_entries(registry):
    # Dropping them would silently lose what the overlay was written to add.
    merged = registry.merge_schema(
        [{"name": "tags", "collection": "t"}],
        [{"name": "tags", "fields": {"label": {"type": "string", "required": True}}, "relations": {"posts": {"model": "posts"}}}],
    )
    assert merged == [
        {"collection": "t", "fields": {"label": {"type": "string", "required": True}}, "name": "tags", "relations": {"posts": {"model": "posts"}}}
    ]
    assert registry.merge_schema([{"name": "tags"}], [{"name": "tags", "fields": "x"}]) == [{"name": "tags"}]


# Real catalogues.

CATALOGUE = {
    "sqlite": {
        "tables": "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'",
        "columns": 'SELECT m.name, c.name, c.type, c."notnull", c.pk FROM sqlite_master m'
        " JOIN pragma_table_info(m.name) c WHERE m.type = 'table' ORDER BY m.name, c.cid",
        "fks": 'SELECT m.name, f."from", f."table", f."to" FROM sqlite_master m'
        " JOIN pragma_foreign_key_list(m.name) f WHERE m.type = 'table'",
        "indexes": 'SELECT m.name, i.name, i."unique" FROM sqlite_master m JOIN pragma_index_list(m.name) i',
    },
    "postgres": {
        "tables": "SELECT table_name FROM information_schema.tables"
        " WHERE table_schema = current_schema() AND table_type = 'BASE TABLE'",
        "columns": "SELECT c.table_name, c.column_name, c.data_type,"
        " CASE WHEN c.is_nullable = 'NO' THEN 1 ELSE 0 END,"
        " CASE WHEN EXISTS (SELECT 1 FROM information_schema.table_constraints t"
        " JOIN information_schema.key_column_usage k ON k.constraint_name = t.constraint_name"
        " AND k.table_schema = t.table_schema AND k.table_name = t.table_name"
        " WHERE t.constraint_type = 'PRIMARY KEY' AND t.table_schema = c.table_schema"
        " AND t.table_name = c.table_name AND k.column_name = c.column_name) THEN 1 ELSE 0 END"
        " FROM information_schema.columns c WHERE c.table_schema = current_schema()"
        " ORDER BY c.table_name, c.ordinal_position",
        "fks": "SELECT t.relname, a.attname, rt.relname, ra.attname FROM pg_constraint c"
        " JOIN pg_class t ON t.oid = c.conrelid JOIN pg_class rt ON rt.oid = c.confrelid"
        " JOIN pg_attribute a ON a.attrelid = c.conrelid AND a.attnum = c.conkey[1]"
        " JOIN pg_attribute ra ON ra.attrelid = c.confrelid AND ra.attnum = c.confkey[1]"
        " WHERE c.contype = 'f' AND c.connamespace = current_schema()::regnamespace AND cardinality(c.conkey) = 1",
        "indexes": "SELECT tablename, indexname FROM pg_indexes WHERE schemaname = current_schema()",
    },
    "mysql": {
        "tables": "SELECT table_name FROM information_schema.tables"
        " WHERE table_schema = DATABASE() AND table_type = 'BASE TABLE'",
        "columns": "SELECT table_name, column_name, column_type, is_nullable = 'NO', column_key = 'PRI'"
        " FROM information_schema.columns WHERE table_schema = DATABASE() ORDER BY table_name, ordinal_position",
        "fks": "SELECT table_name, column_name, referenced_table_name, referenced_column_name"
        " FROM information_schema.key_column_usage WHERE table_schema = DATABASE() AND referenced_table_name IS NOT NULL",
        "indexes": "SELECT table_name, index_name, non_unique FROM information_schema.statistics WHERE table_schema = DATABASE()",
    },
}
MEMBERS = {
    "tables": ["name"],
    "columns": ["table", "name", "type", "notnull", "pk"],
    "fks": ["table", "column", "refTable", "refColumn"],
    "indexes": ["table", "name", "unique"],
}


def catalogue(database):
    """The catalogue rows of the database, read as a Host would."""
    return {
        member: [dict(zip(MEMBERS[member], row)) for row in database.execute(sql)]
        for member, sql in CATALOGUE[database.backend].items()
    }


TYPES = {
    # sqlite, postgres, mysql
    "key": ("INTEGER PRIMARY KEY", "INTEGER PRIMARY KEY", "INT PRIMARY KEY"),
    "double": ("REAL", "DOUBLE PRECISION", "DOUBLE"),
    "stamp": ("DATETIME", "TIMESTAMP WITH TIME ZONE", "DATETIME"),
    "json": ("JSON", "JSONB", "JSON"),
}


def ddl(database, text):
    i = ["sqlite", "postgres", "mysql"].index(database.backend)
    for kind, types in TYPES.items():
        text = text.replace("{" + kind + "}", types[i])
    database.script(*[s for s in text.split(";") if s.strip()])


def test_definitions_from_a_real_catalogue(database):
    ddl(
        database,
        """
        CREATE TABLE users (id {key}, name VARCHAR(80) NOT NULL, born DATE, active BOOLEAN,
            score {double}, created {stamp}, meta {json}, tags_list TEXT);
        CREATE TABLE posts (id {key}, title VARCHAR(80), author_id INTEGER NOT NULL,
            FOREIGN KEY (author_id) REFERENCES users (id));
        CREATE INDEX posts_title ON posts (title);
        CREATE TABLE categories (id {key}, parent_id INTEGER,
            FOREIGN KEY (parent_id) REFERENCES categories (id))
        """,
    )
    registry = registry_of([])
    derived = registry.schema_from_rows(catalogue(database), database.backend)
    assert [d["name"] for d in derived] == ["categories", "posts", "users"]
    categories, posts, users = derived
    mysql = database.backend == "mysql"
    assert users["fields"] == {
        "_id": KEY,
        "__pk_col": "id",
        "name": field(True, "string"),
        "born": field(False, "date"),
        # MariaDB stores BOOLEAN as TINYINT(1) and JSON as LONGTEXT.
        "active": field(False, "number" if mysql else "boolean"),
        "score": field(False, "number"),
        "created": field(False, "date"),
        "meta": field(False, "string" if mysql else "object"),
        "tags_list": field(False, "array"),
    }
    assert users["relations"] == {"posts": rel("posts", "many", "_id", "author_id")}
    assert posts["fields"] == {"_id": KEY, "__pk_col": "id", "title": field(False, "string"), "author_id": field(True, "number")}
    assert posts["relations"] == {"users": rel("users", "one", "author_id", "_id")}
    assert categories["relations"] == {"categories": rel("categories", "many", "_id", "parent_id")}

    # An overlay settles what the catalogue cannot tell; the results register.
    merged = registry.merge_schema(derived, [{"name": "users", "fields": {"meta": "object", "active": "boolean"}, "read": ["editor"]}])
    assert merged[2]["fields"]["meta"] == "object" and merged[2]["fields"]["active"] == "boolean"
    assert merged[2]["read"] == ["editor"] and merged[:2] == derived[:2]
    registry = registry_of(merged)
    assert registry.list() == ["categories", "categoriesDeleted", "posts", "postsDeleted", "users", "usersDeleted"]
    assert registry.can_read("users", {"userId": "u", "roles": ["editor"]})
    assert not registry.can_read("users", {"userId": "u", "roles": ["user"]})


def test_derived_relations_drive_a_query(database):
    # Tables keyed by "_id" are read back through the relation derived from
    # their foreign key.
    ddl(
        database,
        """
        CREATE TABLE users (_id VARCHAR(20) PRIMARY KEY, name VARCHAR(20));
        CREATE TABLE posts (_id VARCHAR(20) PRIMARY KEY, title VARCHAR(20), author_id VARCHAR(20),
            FOREIGN KEY (author_id) REFERENCES users (_id));
        INSERT INTO users VALUES ('u1', 'Ann');
        INSERT INTO users VALUES ('u2', 'Bob');
        INSERT INTO posts VALUES ('p1', 'a', 'u1');
        INSERT INTO posts VALUES ('p2', 'b', 'u1')
        """,
    )
    registry = registry_of(registry_of([]).schema_from_rows(catalogue(database), database.backend))
    plan = registry.plan_query("users { name posts { title } }")
    (command,) = plan["commands"]
    stmt = only_statement(registry.dialect_translate(database.backend, command))
    found = sorted(documents(registry, database, stmt), key=lambda d: d["_id"])
    for doc in found:
        doc["posts"] = sorted((p["_id"], p["title"]) for p in doc["posts"])
    assert [(d["_id"], d["name"], d["posts"]) for d in found] == [
        ("u1", "Ann", [("p1", "a"), ("p2", "b")]),
        ("u2", "Bob", []),
    ]
