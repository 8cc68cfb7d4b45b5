"""Write commands translated into SQL: the statements per back end, and their
effect on real databases."""

import pytest

from conftest import registry_of
from dialect_sql import BACKENDS, create_table, execute, quote

USER = {
    "name": "User",
    "collection": "users",
    "timestamps": False,
    "fields": {"name": "string", "age": "int", "tags": "array", "meta": "object"},
}
RETURNED = ["_id", "age", "name"]
RETURNED_SHAPE = {"columns": [{"alias": c, "path": [c], "isArray": False, "subShape": None} for c in RETURNED]}


@pytest.fixture(scope="module")
def registry():
    return registry_of([USER])


def write(kind, **members):
    return {"kind": kind, "collection": "users", **members}


def statement(text, params, returning=False):
    """A write statement record; with `returning`, one that hands back the row."""
    return {
        "text": text,
        "params": params,
        "isWrite": True,
        "rowShape": RETURNED_SHAPE if returning else None,
        "returning": RETURNED if returning else [],
    }


def select_back(text, params):
    return {"text": text, "params": params, "isWrite": False, "rowShape": RETURNED_SHAPE, "returning": []}


# command, mysql, postgres, sqlite, params
SINGLE = [
    (
        write("insertOne", doc={"_id": "u1", "name": "Ann", "tags": ["x"], "meta": {}, "extra": 1, "age": None}),
        "INSERT INTO `users` (`_id`, `name`) VALUES (?, ?)",
        'INSERT INTO "users" ("_id", "name") VALUES ($1, $2)',
        'INSERT INTO "users" ("_id", "name") VALUES (?, ?)',
        ["u1", "Ann"],
    ),
    (
        write("insertOne", doc={"_id": None, "tags": [], "extra": 1}),
        "INSERT INTO `users` () VALUES ()",
        'INSERT INTO "users" DEFAULT VALUES',
        'INSERT INTO "users" DEFAULT VALUES',
        [],
    ),
    (write("insertOne"), "INSERT INTO `users` () VALUES ()", 'INSERT INTO "users" DEFAULT VALUES', 'INSERT INTO "users" DEFAULT VALUES', []),
    (
        # Columns come from the first document; a missing value is bound as null.
        write("insertMany", docs=[{"_id": "u1", "name": "Ann"}, {"_id": "u2", "age": 3}]),
        "INSERT INTO `users` (`_id`, `name`) VALUES (?, ?), (?, ?)",
        'INSERT INTO "users" ("_id", "name") VALUES ($1, $2), ($3, $4)',
        'INSERT INTO "users" ("_id", "name") VALUES (?, ?), (?, ?)',
        ["u1", "Ann", "u2", None],
    ),
    (
        write(
            "updateMany",
            update={"$unset": {"x": "", "tags": 1}, "$set": {"name": "B", "tags": ["x"], "age": None}, "$inc": {"age": 1}},
            filter={"_id": "u1"},
        ),
        "UPDATE `users` AS t SET `age` = COALESCE(`age`, 0) + ?, `name` = ?, `x` = NULL WHERE t.`_id` = ?",
        'UPDATE "users" AS t SET "age" = COALESCE("age", 0) + $1, "name" = $2, "x" = NULL WHERE t."_id" = $3',
        'UPDATE "users" AS t SET "age" = COALESCE("age", 0) + ?, "name" = ?, "x" = NULL WHERE t."_id" = ?',
        [1, "B", "u1"],
    ),
    (
        write("updateMany", update={"$setOnInsert": {"age": 1}, "$set": {"name": "B"}, "$inc": 5}),
        "UPDATE `users` AS t SET `name` = ?",
        'UPDATE "users" AS t SET "name" = $1',
        'UPDATE "users" AS t SET "name" = ?',
        ["B"],
    ),
    (write("deleteMany", filter={}), "DELETE FROM `users` AS t", 'DELETE FROM "users" AS t', 'DELETE FROM "users" AS t', []),
    (
        write("deleteMany", filter={"age": {"$lt": 18}}),
        "DELETE FROM `users` AS t WHERE t.`age` < ?",
        'DELETE FROM "users" AS t WHERE t."age" < $1',
        'DELETE FROM "users" AS t WHERE t."age" < ?',
        [18],
    ),
]


@pytest.mark.parametrize("cmd, mysql, postgres, sqlite, params", SINGLE)
def test_single_statement_writes(registry, cmd, mysql, postgres, sqlite, params):
    expected = {"mysql": mysql, "postgres": postgres, "sqlite": sqlite}
    for backend in BACKENDS:
        result = registry.dialect_translate(backend, cmd)
        assert result == {"backend": backend, "stmts": [statement(expected[backend], params)], "unsupported": [], "warnings": []}


def test_find_one_and_update_text(registry):
    # One row only: MySQL limits the UPDATE and reads the row back; PostgreSQL
    # and SQLite pick it by "_id" and return it. {"upsert": 1} is no upsert.
    cmd = write("findOneAndUpdate", filter={"_id": "u1"}, update={"$set": {"name": "B"}}, options={"upsert": 1})
    stmts = {b: registry.dialect_translate(b, cmd)["stmts"] for b in BACKENDS}
    assert stmts["mysql"] == [
        statement("UPDATE `users` AS t SET `name` = ? WHERE t.`_id` = ? LIMIT 1", ["B", "u1"]),
        select_back("SELECT t.`_id`, t.`age`, t.`name` FROM `users` t WHERE t.`_id` = ? LIMIT 1", ["u1"]),
    ]
    assert stmts["postgres"] == [
        statement(
            'UPDATE "users" AS t SET "name" = $1 WHERE t."_id" IN (SELECT t."_id" FROM "users" t WHERE t."_id" = $2 LIMIT 1) '
            'RETURNING "_id", "age", "name"',
            ["B", "u1"],
            returning=True,
        )
    ]
    assert stmts["sqlite"] == [
        statement(
            'UPDATE "users" AS t SET "name" = ? WHERE t."_id" IN (SELECT t."_id" FROM "users" t WHERE t."_id" = ? LIMIT 1) '
            'RETURNING "_id", "age", "name"',
            ["B", "u1"],
            returning=True,
        )
    ]


def test_upsert_text(registry):
    cmd = write(
        "findOneAndUpdate",
        filter={"$or": [{"_id": "u1", "$comment": 1, "tags": "x"}, {"name": "B"}]},
        update={"$setOnInsert": {"age": 1, "_id": "other", "tags": ["t"]}, "$set": {"name": "B", "age": None}},
        options={"upsert": True, "returnDocument": "after"},
    )
    stmts = {b: registry.dialect_translate(b, cmd)["stmts"] for b in BACKENDS}
    params = ["u1", 1, "B", "B"]
    assert stmts["postgres"] == [
        statement(
            'INSERT INTO "users" ("_id", "age", "name") VALUES ($1, $2, $3) ON CONFLICT ("_id") DO UPDATE SET "name" = $4 '
            'RETURNING "_id", "age", "name"',
            params,
            returning=True,
        )
    ]
    assert stmts["sqlite"][0]["text"] == stmts["postgres"][0]["text"].replace("$1", "?").replace("$2", "?").replace(
        "$3", "?"
    ).replace("$4", "?")
    # The SELECT that reads the row back renders the whole filter.
    assert stmts["mysql"] == [
        statement("INSERT INTO `users` (`_id`, `age`, `name`) VALUES (?, ?, ?) ON DUPLICATE KEY UPDATE `name` = ?", params),
        select_back("SELECT t.`_id`, t.`age`, t.`name` FROM `users` t WHERE (t.`_id` = ? OR t.`name` = ?) LIMIT 1", ["u1", "B"]),
    ]


@pytest.mark.parametrize(
    "cmd, message",
    [
        (write("updateMany", update={"name": "B"}), "translate: 不支持的操作符 name（写路径仅支持 $set/$inc/$unset）"),
        (write("updateMany", update={"$set": {"a": 1}, "$push": {"a": 1}}), "translate: 不支持的操作符 $push（写路径仅支持 $set/$inc/$unset）"),
        (write("updateMany", update={"$set": {"name": None}}), "没有提供要更新的字段"),
        (write("updateMany", update={}), "没有提供要更新的字段"),
        (write("updateMany"), "没有提供要更新的字段"),
        (write("findOneAndUpdate", update=[]), "update 必须是对象"),
        (write("insertMany", docs=[]), "insertMany 无文档"),
        (write("insertMany", docs={"_id": 1}), "insertMany 无文档"),
        (write("insertMany", docs=[{"tags": []}, {"name": "x"}]), "insertMany 无标量可写字段"),
        (write("insertMany", docs=[1]), "insertMany 无标量可写字段"),
        (write("findOneAndUpdate", filter=None, update={"$set": {"name": "x"}}, options={"upsert": True}), "upsert 需要条件对象"),
        (
            write("findOneAndUpdate", filter={"age": {"$gt": 1}}, update={"$set": {"name": "x"}}, options={"upsert": True}),
            "upsert 条件 age 需为等值（唯一键）条件",
        ),
        (
            write("findOneAndUpdate", filter={}, update={"$set": {"name": "x"}}, options={"upsert": True}),
            "upsert 需要唯一键条件（_id 或 unique 索引字段）",
        ),
        (
            write("findOneAndUpdate", filter={"$or": [5], "_id": 1}, update={"$set": {"name": "x"}}, options={"upsert": True}),
            "upsert 需要唯一键条件（_id 或 unique 索引字段）",
        ),
        (
            write("findOneAndUpdate", filter={"_id": "u1"}, update={"$setOnInsert": {"name": "x"}}, options={"upsert": True}),
            "upsert 无冲突更新字段",
        ),
        (
            write("findOneAndUpdate", filter={"_id": "u1"}, update={"$set": {"tags": ["x"]}}, options={"upsert": True}),
            "upsert 无冲突更新字段",
        ),
        ({"kind": "deleteMany", "collection": "nope"}, "Schema 未注册（collection = nope）"),
        # A filter that cannot be rendered completely would widen the write.
        (write("deleteMany", filter={"tags": "x"}), "translate: 写路径条件含无法翻译为 SQL 的部分"),
        (write("deleteMany", filter=[{"_id": "u1"}]), "translate: 写路径条件含无法翻译为 SQL 的部分"),
        (write("updateMany", filter={"$where": "1"}, update={"$set": {"name": "x"}}), "translate: 写路径条件含无法翻译为 SQL 的部分"),
        (
            write("findOneAndUpdate", filter={"name": {"$size": 1}}, update={"$set": {"name": "x"}}),
            "translate: 写路径条件含无法翻译为 SQL 的部分",
        ),
    ],
)
def test_write_errors(registry, cmd, message):
    for backend in BACKENDS:
        with pytest.raises(RuntimeError) as err:
            registry.dialect_translate(backend, cmd)
        assert err.value.args == (message,)


# Execution on real databases.


def run(registry, database, cmd):
    """Executes every statement of a translation; returns the restored rows
    of the statement that hands back a row, if any."""
    returned = None
    for stmt in registry.dialect_translate(database.backend, cmd)["stmts"]:
        rows = execute(database, stmt)
        if stmt["rowShape"] is not None:
            aliases = [c["alias"] for c in stmt["rowShape"]["columns"]]
            returned = registry.restore_rows(stmt["rowShape"], [dict(zip(aliases, r)) for r in rows])
    return returned


def table_rows(database):
    b = database.backend
    columns = ", ".join(quote(b, c) for c in ("_id", "name", "age"))
    return database.execute(f"SELECT {columns} FROM users ORDER BY {quote(b, '_id')}")


@pytest.fixture
def users(database):
    create_table(database, "users", {"_id": "id", "name": "key", "age": "int"})
    return database


def test_writes_on_database(registry, users):
    run(registry, users, write("insertOne", doc={"_id": "u1", "name": "Ann", "tags": ["x"], "age": 30}))
    run(registry, users, write("insertMany", docs=[{"_id": "u2", "name": "Bob"}, {"_id": "u3", "name": "Cy", "age": 5}, {"_id": "u4", "age": 7}]))
    assert table_rows(users) == [("u1", "Ann", 30), ("u2", "Bob", None), ("u3", "Cy", None), ("u4", None, None)]

    # A missing (NULL) value counts as 0 for $inc; $unset writes NULL.
    run(registry, users, write("updateMany", filter={"_id": {"$in": ["u1", "u2"]}}, update={"$inc": {"age": 2}, "$unset": {"name": 1}}))
    run(registry, users, write("updateMany", filter={"_id": "u3"}, update={"$set": {"age": 9}}))
    assert table_rows(users) == [("u1", None, 32), ("u2", None, 2), ("u3", "Cy", 9), ("u4", None, None)]

    run(registry, users, write("deleteMany", filter={"age": {"$lt": 10}}))
    assert table_rows(users) == [("u1", None, 32), ("u4", None, None)]
    run(registry, users, write("deleteMany", filter={}))
    assert table_rows(users) == []


def test_find_one_and_update_on_database(registry, users):
    run(registry, users, write("insertMany", docs=[{"_id": "a", "name": "x", "age": 1}, {"_id": "b", "name": "x", "age": 1}]))
    cmd = write("findOneAndUpdate", filter={"name": "x"}, update={"$inc": {"age": 10}}, options={"returnDocument": "after"})
    returned = run(registry, users, cmd)
    # Only one of the two matching rows is written, and that is the one handed back.
    rows = table_rows(users)
    assert sorted(r[2] for r in rows) == [1, 11]
    written = next(r for r in rows if r[2] == 11)
    assert returned == [{"_id": written[0], "name": "x", "age": 11}]

    assert run(registry, users, write("findOneAndUpdate", filter={"_id": "zz"}, update={"$set": {"name": "q"}})) == []


def test_updated_row_no_longer_matching_the_filter(registry, users, request):
    if users.backend == "mysql":
        # MySQL has no UPDATE ... RETURNING: the row is read back through the
        # filter, which the update has just made false for it.
        request.applymarker(pytest.mark.xfail(strict=True, reason="read back through the filter"))
    run(registry, users, write("insertMany", docs=[{"_id": "a", "name": "x", "age": 1}, {"_id": "b", "name": "x", "age": 1}]))
    cmd = write("findOneAndUpdate", filter={"_id": "a", "age": 1}, update={"$set": {"age": 2}})
    assert run(registry, users, cmd) == [{"_id": "a", "name": "x", "age": 2}]


def test_upsert_on_database(registry, users):
    cmd = write(
        "findOneAndUpdate",
        filter={"$or": [{"_id": "u1"}]},
        update={"$setOnInsert": {"age": 1}, "$set": {"name": "first"}},
        options={"upsert": True},
    )
    assert run(registry, users, cmd) == [{"_id": "u1", "name": "first", "age": 1}]
    cmd["update"] = {"$setOnInsert": {"age": 99}, "$set": {"name": "second"}}
    assert run(registry, users, cmd) == [{"_id": "u1", "name": "second", "age": 1}]
    assert table_rows(users) == [("u1", "second", 1)]
