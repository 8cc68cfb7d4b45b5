"""Connections to the SQL databases the emitted SQL is executed on.

SQLite runs in process; PostgreSQL and MariaDB are the servers that
tools/dbservers.sh starts for the test run, found through QUILLMOOR_PG_DSN and
QUILLMOOR_MYSQL. Each Database is a private, empty namespace (a schema in
PostgreSQL, a database in MariaDB) dropped again after the test.
"""

import itertools
import os
import sqlite3

import pytest

BACKENDS = ["sqlite", "postgres", "mysql"]
_names = itertools.count()


def _pyformat(sql):
    """MariaDB statements carry "?" placeholders, while PyMySQL formats the
    text with Python's % operator: each "?" outside quoted text and
    identifiers becomes %s, and every % is doubled."""
    out, quote = [], None
    for ch in sql:
        if quote:
            quote = None if ch == quote else quote
        elif ch in "'\"`":
            quote = ch
        elif ch == "?":
            out.append("%s")
            continue
        out.append("%%" if ch == "%" else ch)
    return "".join(out)


class Database:
    def __init__(self, backend, connection, cursor_factory=None):
        self.backend = backend
        self.connection = connection
        self._cursor_factory = cursor_factory

    def execute(self, sql, params=()):
        """Runs one statement with its bound parameters; returns the rows.
        Placeholders are the back end's own: "?" for SQLite and MariaDB,
        "$1", "$2", ... for PostgreSQL."""
        if self.backend == "mysql":
            sql = _pyformat(sql)
        cursor = self._cursor_factory() if self._cursor_factory else self.connection.cursor()
        try:
            cursor.execute(sql, list(params))
            return [tuple(row) for row in cursor.fetchall()] if cursor.description else []
        finally:
            cursor.close()

    def script(self, *statements):
        for sql in statements:
            self.execute(sql)


def _sqlite():
    connection = sqlite3.connect(":memory:", isolation_level=None)
    yield Database("sqlite", connection)
    connection.close()


def _postgres(name):
    dsn = os.environ.get("QUILLMOOR_PG_DSN")
    if not dsn:
        pytest.skip("no PostgreSQL server for this run")
    import psycopg

    connection = psycopg.connect(dsn, autocommit=True)
    connection.execute(f"CREATE SCHEMA {name}")
    connection.execute(f"SET search_path TO {name}")
    # RawCursor takes the server's own $1, $2 ... placeholders.
    yield Database("postgres", connection, lambda: psycopg.RawCursor(connection))
    connection.execute(f"DROP SCHEMA {name} CASCADE")
    connection.close()


def _mysql(name):
    address = os.environ.get("QUILLMOOR_MYSQL")
    if not address:
        pytest.skip("no MariaDB server for this run")
    import pymysql

    host_port, _, _ = address.partition("/")
    host, _, port = host_port.partition(":")
    connection = pymysql.connect(host=host, port=int(port), user="root", autocommit=True)
    with connection.cursor() as cursor:
        cursor.execute(f"CREATE DATABASE {name}")
        cursor.execute(f"USE {name}")
    yield Database("mysql", connection)
    with connection.cursor() as cursor:
        cursor.execute(f"DROP DATABASE {name}")
    connection.close()


def open_database(backend):
    """Yields an empty Database of `backend` and drops it afterwards (a
    generator, as pytest fixtures are)."""
    name = f"qm_test_{os.getpid()}_{next(_names)}"
    factory = {"sqlite": _sqlite, "postgres": lambda: _postgres(name), "mysql": lambda: _mysql(name)}
    yield from factory[backend]()


@pytest.fixture(params=BACKENDS)
def database(request):
    """An empty database of each back end in turn."""
    yield from open_database(request.param)
