"""The same data in the document engine and in a SQL database, and commands run
on both sides, so that tests can compare what each side selects, changes and
hands back.

SQL tables compare strings byte by byte as the document engine does: C
collation on PostgreSQL, utf8mb4_nopad_bin on MariaDB (binary, trailing
spaces significant), SQLite's default BINARY. Every table has a text "_id"
primary key. A document member that is missing and a NULL column are the same
thing on the SQL side: `sql_rows` and `restored` leave NULL columns out, and
documents of the document engine are compared without their null members.
"""

from dialect_sql import quote, result_columns
from docengine import DocEngine

_TYPES = {
    "_id": {
        "sqlite": "TEXT PRIMARY KEY",
        "postgres": 'TEXT COLLATE "C" PRIMARY KEY',
        "mysql": "VARCHAR(191) CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin PRIMARY KEY",
    },
    "string": {
        "sqlite": "TEXT",
        "postgres": 'TEXT COLLATE "C"',
        "mysql": "VARCHAR(191) CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin",
    },
    "int": {"sqlite": "INTEGER", "postgres": "BIGINT", "mysql": "BIGINT"},
}


class Tables:
    """Table definitions: table name -> {column: "string" | "int"}; "_id" is
    added as the primary key."""

    def __init__(self, **tables):
        self.tables = {name: {"_id": "_id", **columns} for name, columns in tables.items()}

    def create(self, database):
        b = database.backend
        for table, columns in self.tables.items():
            body = ", ".join(f"{quote(b, c)} {_TYPES[kind][b]}" for c, kind in columns.items())
            suffix = " DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin" if b == "mysql" else ""
            database.execute(f"CREATE TABLE {quote(b, table)} ({body}){suffix}")

    def columns(self, table):
        return list(self.tables[table])


def load_sql(database, tables, table, docs):
    """Inserts `docs` as rows; members without a column are not stored."""
    b = database.backend
    known = tables.columns(table)
    for doc in docs:
        names = [n for n in doc if n in known]
        marks = ", ".join(f"${i + 1}" if b == "postgres" else "?" for i in range(len(names)))
        database.execute(
            f"INSERT INTO {quote(b, table)} ({', '.join(quote(b, n) for n in names)}) VALUES ({marks})",
            [doc[n] for n in names],
        )


def sql_rows(database, tables, table):
    """Every row of `table` as a document without its NULL columns, by "_id"."""
    b = database.backend
    columns = tables.columns(table)
    text = f"SELECT {', '.join(quote(b, c) for c in columns)} FROM {quote(b, table)}"
    rows = [{c: v for c, v in zip(columns, row) if v is not None} for row in database.execute(text)]
    return sorted(rows, key=lambda d: d["_id"])


def without_nulls(doc):
    return {k: v for k, v in doc.items() if v is not None}


def doc_rows(engine, table):
    return sorted((without_nulls(d) for d in engine.db[table].find({})), key=lambda d: str(d["_id"]))


def restored(registry, stmt, rows):
    aliases = result_columns(stmt["rowShape"])
    return registry.restore_rows(stmt["rowShape"], [dict(zip(aliases, r)) for r in rows])


def run_sql(registry, database, cmd):
    """Translates and executes `cmd` statement by statement on one connection.
    Returns the documents of the statement that hands back rows (the last one
    with a row shape), or None when no statement does."""
    returned = None
    for stmt in registry.dialect_translate(database.backend, cmd)["stmts"]:
        rows = database.execute(stmt["text"], stmt["params"])
        if stmt["rowShape"] is not None:
            returned = restored(registry, stmt, rows)
    return returned


def run_doc(engine, cmd):
    """Executes `cmd` on the document engine: a list of documents for reads and
    for findOneAndUpdate (empty when nothing is handed back), a count for
    countDocuments, the driver's result otherwise."""
    if cmd["kind"] == "countDocuments":
        return engine.read(cmd)
    if cmd["kind"] in ("find", "findOne", "aggregate"):
        return [without_nulls(d) for d in engine.read({"filter": None, **cmd})]
    result = engine.write(cmd)
    if cmd["kind"] == "findOneAndUpdate":
        return [] if result is None else [without_nulls(result)]
    return result


class Pair:
    """One data set on both sides: a DocEngine and a SQL `database`."""

    def __init__(self, registry, database, tables, data):
        self.registry = registry
        self.sql = database
        self.doc = DocEngine()
        self.tables = tables
        tables.create(database)
        for table, docs in data.items():
            self.doc.load(table, docs)
            load_sql(database, tables, table, docs)

    def run(self, cmd):
        """(document engine result, SQL result) of one command."""
        return run_doc(self.doc, cmd), run_sql(self.registry, self.sql, cmd)

    def assert_same_tables(self, context=None):
        for table in self.tables.tables:
            assert sql_rows(self.sql, self.tables, table) == doc_rows(self.doc, table), (table, context)
