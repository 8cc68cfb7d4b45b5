"""The SQL Host's own parts: placeholders in each driver's style, and one
transaction per job whatever mode the connection is in."""

import asyncio
import sqlite3

import pytest

from quillmoor_host import SqlHost, rewrite_placeholders


@pytest.mark.parametrize(
    "dialect, style, text, params, expected_text, expected_args",
    [
        ("sqlite", "qmark", 'SELECT "a?" FROM t WHERE x = ? AND y = ?', [1, 2],
         'SELECT "a?" FROM t WHERE x = ? AND y = ?', [1, 2]),
        ("mysql", "pyformat", "SELECT `a?`, '50%' FROM t WHERE x LIKE ? AND y = ?", ["%a", 2],
         "SELECT `a?`, '50%%' FROM t WHERE x LIKE %s AND y = %s", ["%a", 2]),
        ("mysql", "format", "SELECT 'it''s ?' FROM t WHERE y = ?", [2],
         "SELECT 'it''s ?' FROM t WHERE y = %s", [2]),
        ("postgres", "pyformat", 'SELECT "$1" FROM t WHERE a = $2 AND b = $1 LIMIT $10', list(range(1, 11)),
         'SELECT "$1" FROM t WHERE a = %s AND b = %s LIMIT %s', [2, 1, 10]),
        ("postgres", "numeric", "SELECT 1 WHERE a = $1 AND b = $2", ["x", "y"],
         "SELECT 1 WHERE a = :1 AND b = :2", ["x", "y"]),
        ("sqlite", "named", "SELECT 1 WHERE a = ? AND b = ?", ["x", "y"],
         "SELECT 1 WHERE a = :p1 AND b = :p2", {"p1": "x", "p2": "y"}),
        ("sqlite", "qmark", "SELECT '%' WHERE a = $1", [], "SELECT '%' WHERE a = $1", []),
    ],
    ids=["qmark", "pyformat-quoted", "doubled-quote", "postgres-reordered", "numeric", "named", "nothing"],
)
def test_placeholders_in_the_drivers_style(dialect, style, text, params, expected_text, expected_args):
    assert rewrite_placeholders(text, params, dialect, style) == (expected_text, expected_args)


def test_unknown_dialect():
    with pytest.raises(ValueError, match="^不支持的后端: oracle$"):
        SqlHost(sqlite3.connect(":memory:"), "oracle")


CONNECTIONS = {
    "legacy-deferred": lambda path: sqlite3.connect(path),
    "legacy-autocommit": lambda path: sqlite3.connect(path, isolation_level=None),
    "autocommit": lambda path: sqlite3.connect(path, autocommit=True),
    "manual": lambda path: sqlite3.connect(path, autocommit=False),
}


@pytest.fixture(params=CONNECTIONS)
def hosts(request, tmp_path):
    """A Host on a database file, and a second connection to look at it."""
    path = str(tmp_path / "db.sqlite")
    setup = sqlite3.connect(path, isolation_level=None)
    setup.executescript(
        "CREATE TABLE posts (_id TEXT PRIMARY KEY, title TEXT NOT NULL, createdAt INTEGER, updatedAt INTEGER);"
        "CREATE TABLE comments (_id TEXT PRIMARY KEY, text TEXT NOT NULL, postId TEXT,"
        " createdAt INTEGER, updatedAt INTEGER);"
    )
    connection = CONNECTIONS[request.param](path)
    host = SqlHost(connection, "sqlite")
    host.register({"name": "Post", "collection": "posts", "idPrefix": "p_", "fields": {"title": "string"},
                   "relations": {"comments": {"model": "Comment", "foreignField": "postId"}}})
    host.register({"name": "Comment", "collection": "comments", "idPrefix": "c_",
                   "fields": {"text": "string", "postId": "string"}})
    yield host, setup
    connection.close()
    setup.close()


def test_a_job_is_committed(hosts):
    host, other = hosts
    host.insert("Post", {"title": "a"})
    host.mutate("Post", {"title": "b", "comments": [{"text": "c"}]})
    assert other.execute("SELECT title FROM posts ORDER BY title").fetchall() == [("a",), ("b",)]
    assert other.execute("SELECT text FROM comments").fetchall() == [("c",)]


def test_a_failed_job_leaves_nothing(hosts):
    host, other = hosts
    with pytest.raises(sqlite3.IntegrityError):
        host.mutate("Post", {"title": "b", "comments": [{"text": "c"}, {}]})
    assert other.execute("SELECT count(*) FROM posts").fetchall() == [(0,)]
    assert other.execute("SELECT count(*) FROM comments").fetchall() == [(0,)]
    # The connection is usable afterwards.
    host.insert("Post", {"title": "a"})
    assert other.execute("SELECT title FROM posts").fetchall() == [("a",)]


def test_async_fields_inside_a_running_event_loop(hosts):
    host, _ = hosts
    host.register({"name": "Post", "collection": "posts", "idPrefix": "p_", "fields": {"title": "string"},
                   "computes": {"shout": {"asyncFn": True, "fnRef": "upper", "depends": ["title"]}}})

    async def upper(post):
        await asyncio.sleep(0)
        return post["title"].upper()

    host.set_async_fn("upper", upper)
    host.insert("Post", {"title": "a"})

    async def caller():
        return host.read("Post { title, shout }")

    assert [d["shout"] for d in asyncio.run(caller())] == ["A"]
