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
        write(
            "updateMany",
            update={"$unset": {"x": "", "tags": 1}, "$set": {"name": "B", "tags": ["x"]}, "$inc": {"age": 1}},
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
    (
        # A null value clears the column.
        write("updateMany", update={"$set": {"name": None}}),
        "UPDATE `users` AS t SET `name` = NULL",
        'UPDATE "users" AS t SET "name" = NULL',
        'UPDATE "users" AS t SET "name" = NULL',
        [],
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


def session(text, params):
    return {"text": text, "params": params, "isWrite": False, "rowShape": None, "returning": []}


def test_find_one_and_update_text(registry):
    # One row only, picked by "_id" in a sub-select and returned; MariaDB keeps
    # the picked "_id" in a session variable and reads the row back by it.
    # {"upsert": 1} is no upsert.
    cmd = write("findOneAndUpdate", filter={"_id": "u1"}, update={"$set": {"name": "B"}}, options={"upsert": 1})
    stmts = {b: registry.dialect_translate(b, cmd)["stmts"] for b in BACKENDS}
    assert stmts["mysql"] == [
        session("SET @quillmoor_id = (SELECT t.`_id` FROM `users` t WHERE t.`_id` = ? LIMIT 1)", ["u1"]),
        statement("UPDATE `users` AS t SET `name` = ? WHERE (t.`_id` = @quillmoor_id AND t.`_id` = ?)", ["B", "u1"]),
        select_back("SELECT t.`_id`, t.`age`, t.`name` FROM `users` t WHERE t.`_id` = @quillmoor_id", []),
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


def test_find_one_and_update_before_text(registry):
    cmd = write("findOneAndUpdate", filter={"age": 1}, update={"$set": {"age": 2}}, options={"returnDocument": "before"})
    stmts = {b: registry.dialect_translate(b, cmd)["stmts"] for b in BACKENDS}
    pick = 't."_id" IN (SELECT t."_id" FROM "users" t WHERE t."age" = {} LIMIT 1)'
    # PostgreSQL returns the old row; SQLite reads it just before the write.
    assert stmts["postgres"] == [
        statement(
            'UPDATE "users" AS t SET "age" = $1 WHERE ' + pick.format("$2") + ' RETURNING old."_id", old."age", old."name"',
            [2, 1],
            returning=True,
        )
    ]
    assert stmts["sqlite"] == [
        select_back('SELECT t."_id", t."age", t."name" FROM "users" t WHERE ' + pick.format("?"), [1]),
        statement('UPDATE "users" AS t SET "age" = ? WHERE ' + pick.format("?"), [2, 1]),
    ]
    assert [s["text"] for s in stmts["mysql"]] == [
        "SET @quillmoor_id = (SELECT t.`_id` FROM `users` t WHERE t.`age` = ? LIMIT 1)",
        "SELECT t.`_id`, t.`age`, t.`name` FROM `users` t WHERE t.`_id` = @quillmoor_id",
        "UPDATE `users` AS t SET `age` = ? WHERE (t.`_id` = @quillmoor_id AND t.`age` = ?)",
    ]


def test_upsert_text(registry):
    # The conflict target is the key ("_id" from the first alternative); the
    # whole filter guards the update.
    cmd = write(
        "findOneAndUpdate",
        filter={"$or": [{"_id": "u1"}, {"name": "B"}]},
        update={"$setOnInsert": {"age": 1, "_id": "other", "tags": ["t"]}, "$set": {"name": "B"}, "$inc": {"age": 2}},
        options={"upsert": True, "returnDocument": "after"},
    )
    stmts = {b: registry.dialect_translate(b, cmd)["stmts"] for b in BACKENDS}
    params = ["u1", 1, "B", 2, "B", "u1", "B"]
    assert stmts["postgres"] == [
        statement(
            'INSERT INTO "users" ("_id", "age", "name") VALUES ($1, $2, $3) ON CONFLICT ("_id") '
            'DO UPDATE SET "age" = COALESCE("users"."age", 0) + $4, "name" = $5 WHERE ("users"."_id" = $6 OR "users"."name" = $7) '
            'RETURNING "_id", "age", "name"',
            params,
            returning=True,
        )
    ]
    assert stmts["sqlite"][0]["text"] == stmts["postgres"][0]["text"].replace("$1", "?").replace("$2", "?").replace(
        "$3", "?"
    ).replace("$4", "?").replace("$5", "?").replace("$6", "?").replace("$7", "?")
    # MariaDB evaluates the guard once, before any assignment, and reads the
    # row back by its key unless the guard blocked the update.
    assert stmts["mysql"] == [
        session("SET @quillmoor_guard = NULL", []),
        statement(
            "INSERT INTO `users` (`_id`, `age`, `name`) VALUES (?, ?, ?) ON DUPLICATE KEY UPDATE "
            "`age` = IF((@quillmoor_guard := ((`users`.`_id` = ? OR `users`.`name` = ?)) IS TRUE), COALESCE(`age`, 0) + ?, `age`), "
            "`name` = IF(@quillmoor_guard, ?, `name`)",
            ["u1", 1, "B", "u1", "B", 2, "B"],
        ),
        select_back("SELECT t.`_id`, t.`age`, t.`name` FROM `users` t WHERE (t.`_id` = ? AND COALESCE(@quillmoor_guard, 1) = 1)", ["u1"]),
    ]
    # A filter that is the key alone needs no guard.
    plain = write("findOneAndUpdate", filter={"_id": "u1"}, update={"$set": {"name": "B"}}, options={"upsert": True})
    assert [s["text"] for s in registry.dialect_translate("mysql", plain)["stmts"]] == [
        "INSERT INTO `users` (`_id`, `name`) VALUES (?, ?) ON DUPLICATE KEY UPDATE `name` = ?",
        "SELECT t.`_id`, t.`age`, t.`name` FROM `users` t WHERE t.`_id` = ?",
    ]


def test_insert_many_text(registry):
    # One statement per set of columns, in order of first appearance; a
    # document without any column is a row of defaults.
    cmd = write("insertMany", docs=[{"_id": "u1", "name": "Ann"}, {"_id": "u2", "age": 3}, {"tags": []}, {"_id": "u3", "name": "Bo"}])
    assert registry.dialect_translate("postgres", cmd)["stmts"] == [
        statement('INSERT INTO "users" ("_id", "name") VALUES ($1, $2), ($3, $4)', ["u1", "Ann", "u3", "Bo"]),
        statement('INSERT INTO "users" ("_id", "age") VALUES ($1, $2)', ["u2", 3]),
        statement('INSERT INTO "users" DEFAULT VALUES', []),
    ]


@pytest.mark.parametrize(
    "cmd, message",
    [
        (write("updateMany", update={"name": "B"}), "translate: 不支持的操作符 name（写路径仅支持 $set/$inc/$unset）"),
        (write("updateMany", update={"$set": {"a": 1}, "$push": {"a": 1}}), "translate: 不支持的操作符 $push（写路径仅支持 $set/$inc/$unset）"),
        (write("updateMany", update={"$set": {"tags": ["x"]}}), "没有提供要更新的字段"),
        (write("updateMany", update={"$inc": {"age": None}}), "translate: $inc 的值必须是数值（字段 age）"),
        (write("updateMany", update={"$inc": {"age": "1"}}), "translate: $inc 的值必须是数值（字段 age）"),
        (write("updateMany", update={"$inc": {"age": True}}), "translate: $inc 的值必须是数值（字段 age）"),
        (write("updateMany", update={"$inc": {"age": 1}, "$unset": {"age": 1}}), "translate: 字段 age 同时出现在多个更新操作符中"),
        (
            write("findOneAndUpdate", filter={"_id": "u1"}, update={"$set": {"name": "x"}, "$push": {"tags": 1}}, options={"upsert": True}),
            "translate: 不支持的操作符 $push（写路径仅支持 $set/$inc/$unset）",
        ),
        (
            write("findOneAndUpdate", filter={"_id": "u1"}, update={"$setOnInsert": {"age": 1}, "$inc": {"age": "x"}}, options={"upsert": True}),
            "translate: $inc 的值必须是数值（字段 age）",
        ),
        (
            write("findOneAndUpdate", filter={"_id": "u1", "name": {"$size": 1}}, update={"$set": {"age": 1}}, options={"upsert": True}),
            "translate: 写路径条件含无法翻译为 SQL 的部分",
        ),
        (write("updateMany", update={}), "没有提供要更新的字段"),
        (write("updateMany"), "没有提供要更新的字段"),
        (write("findOneAndUpdate", update=[]), "update 必须是对象"),
        (write("insertMany", docs=[]), "insertMany 无文档"),
        (write("insertMany", docs={"_id": 1}), "insertMany 无文档"),
        (write("insertMany", docs=[{"tags": []}, {"meta": {}}]), "insertMany 无标量可写字段"),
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
        # A filter that cannot be rendered completely would widen the write,
        # and one the document database refuses must not run either.
        (write("deleteMany", filter={"$or": []}), "translate: 写路径条件含无法翻译为 SQL 的部分"),
        (write("deleteMany", filter={"name": "x", "$nor": {"age": 1}}), "translate: 写路径条件含无法翻译为 SQL 的部分"),
        (write("updateMany", filter={"_id": {}}, update={"$set": {"name": "x"}}), "translate: 写路径条件含无法翻译为 SQL 的部分"),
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
    # Every document keeps its own members.
    assert table_rows(users) == [("u1", "Ann", 30), ("u2", "Bob", None), ("u3", "Cy", 5), ("u4", None, 7)]

    # A missing (NULL) value counts as 0 for $inc; $unset writes NULL.
    run(registry, users, write("updateMany", filter={"_id": {"$in": ["u1", "u2"]}}, update={"$inc": {"age": 2}, "$unset": {"name": 1}}))
    run(registry, users, write("updateMany", filter={"_id": "u3"}, update={"$set": {"age": 9}}))
    assert table_rows(users) == [("u1", None, 32), ("u2", None, 2), ("u3", "Cy", 9), ("u4", None, 7)]

    run(registry, users, write("deleteMany", filter={"age": {"$lt": 10}}))
    assert table_rows(users) == [("u1", None, 32)]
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


def test_updated_row_no_longer_matching_the_filter(registry, users):
    # The row is handed back by its key, not through the filter that the
    # update has just made false for it.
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
