"""Running translated statements on the `database` fixture of sqldb."""

from quillmoor_host import result_columns

BACKENDS = ["mysql", "postgres", "sqlite"]

_TYPES = {
    "id": {"mysql": "VARCHAR(64) PRIMARY KEY", "postgres": "TEXT PRIMARY KEY", "sqlite": "TEXT PRIMARY KEY"},
    "key": {"mysql": "VARCHAR(64)", "postgres": "TEXT", "sqlite": "TEXT"},
    "text": {"mysql": "TEXT", "postgres": "TEXT", "sqlite": "TEXT"},
    "int": {"mysql": "BIGINT", "postgres": "BIGINT", "sqlite": "INTEGER"},
}


def quote(backend, name):
    q = "`" if backend == "mysql" else '"'
    return q + name.replace(q, q + q) + q


def create_table(database, table, columns, rows=()):
    """columns: name -> one of the _TYPES keys; rows: dicts of column values."""
    b = database.backend
    body = ", ".join(f"{quote(b, name)} {_TYPES[kind][b]}" for name, kind in columns.items())
    database.execute(f"CREATE TABLE {quote(b, table)} ({body})")
    for row in rows:
        names = list(row)
        marks = ", ".join("$%d" % (i + 1) if b == "postgres" else "?" for i in range(len(names)))
        sql = f"INSERT INTO {quote(b, table)} ({', '.join(quote(b, n) for n in names)}) VALUES ({marks})"
        database.execute(sql, [row[n] for n in names])


def execute(database, stmt):
    """Runs one statement record of dialect_translate; returns its row tuples."""
    return database.execute(stmt["text"], stmt["params"])


def documents(registry, database, stmt):
    """Runs a read statement and restores its rows with the statement's row shape."""
    aliases = result_columns(stmt["rowShape"])
    rows = [dict(zip(aliases, row)) for row in execute(database, stmt)]
    return registry.restore_rows(stmt["rowShape"], rows)


def only_statement(result):
    assert len(result["stmts"]) == 1
    return result["stmts"][0]
