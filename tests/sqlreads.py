"""Executing whole read plans on SQL databases the way a Host does: each
command translated by dialect_translate, run, its rows restored with the
statement's row shape; two-phase plans fill phase one's ids into phase two
and restore the page order.

Tables compare text byte by byte, as the document engine does: COLLATE "C" on
PostgreSQL, utf8mb4_bin on MariaDB (SQLite compares bytes already).
"""

import json

from dialect_sql import quote, result_columns
from docengine import _fill_phase1_ids

_TYPES = {
    "key": {"sqlite": "TEXT PRIMARY KEY", "postgres": 'TEXT COLLATE "C" PRIMARY KEY', "mysql": "VARCHAR(64) PRIMARY KEY"},
    "text": {"sqlite": "TEXT", "postgres": 'TEXT COLLATE "C"', "mysql": "VARCHAR(255)"},
    "int": {"sqlite": "INTEGER", "postgres": "BIGINT", "mysql": "BIGINT"},
    # a list stored as JSON text
    "json": {"sqlite": "TEXT", "postgres": "JSONB", "mysql": "JSON"},
}


def create(database, table, columns, rows=()):
    """columns: name -> "key", "text" or "int"; rows: documents (missing and
    None values stay NULL)."""
    b = database.backend
    body = ", ".join(f"{quote(b, name)} {_TYPES[kind][b]}" for name, kind in columns.items())
    options = " DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin" if b == "mysql" else ""
    database.execute(f"CREATE TABLE {quote(b, table)} ({body}){options}")
    names = list(columns)
    marks = ", ".join("$%d" % (i + 1) if b == "postgres" else "?" for i in range(len(names)))
    sql = f"INSERT INTO {quote(b, table)} ({', '.join(quote(b, n) for n in names)}) VALUES ({marks})"
    def value(name, row):
        v = row.get(name)
        return json.dumps(v) if columns[name] == "json" and v is not None else v

    for row in rows:
        database.execute(sql, [value(n, row) for n in names])


class SqlHost:
    """Runs planner commands on one database; `reports` collects the
    `unsupported` entries and warnings of every translation made."""

    def __init__(self, registry, database):
        self.registry = registry
        self.database = database
        self.unsupported = []
        self.warnings = []

    def translate(self, command):
        result = self.registry.dialect_translate(self.database.backend, command)
        self.unsupported.extend(result["unsupported"])
        self.warnings.extend(result["warnings"])
        (stmt,) = result["stmts"]
        return stmt

    def read(self, command):
        """Documents for a find/findOne/aggregate command, an int for a count."""
        stmt = self.translate(command)
        rows = self.database.execute(stmt["text"], stmt["params"])
        if command["kind"] == "countDocuments":
            return rows[0][0]
        names = result_columns(stmt["rowShape"])
        docs = self.registry.restore_rows(stmt["rowShape"], [dict(zip(names, row)) for row in rows])
        return docs[:1] if command["kind"] == "findOne" else docs

    def run_plan(self, plan):
        commands = plan["commands"]
        if plan["mode"] != "two_phase":
            return self.read(commands[0])
        ids = [d["_id"] for d in self.read(commands[0])]
        docs = self.read(_fill_phase1_ids(commands[1], ids))
        return self.registry.restore_sort_order(docs, ids, plan["sort"])["items"]


def finish(registry, plan, docs, ctx=None):
    """What the application finally gets: prepare_query, then strip_query."""
    if plan["postprocess"] is None:
        return docs
    items = registry.prepare_query(plan["postprocess"], docs, ctx)["items"]
    return registry.strip_query(plan["postprocess"], items)["items"]
