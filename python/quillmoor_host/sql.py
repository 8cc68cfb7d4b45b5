"""A Host over any DB-API 2.0 connection to SQLite, PostgreSQL or
MySQL/MariaDB: every command goes through dialect_translate, every read
comes back through restore_rows."""

from __future__ import annotations

import decimal
import sqlite3
import sys
from collections.abc import Callable, Iterator, Sequence
from contextlib import contextmanager
from typing import Any, Literal, NamedTuple, Protocol, cast

import quillmoor

from ._host import Host, ReadCommand
from .types import (
    CountCommand,
    DeleteManyCommand,
    Document,
    FindOneAndUpdateCommand,
    InsertManyCommand,
    InsertOneCommand,
    RowShape,
    Statement,
    UpdateManyCommand,
)

type Dialect = Literal["sqlite", "postgres", "mysql"]
type ParamStyle = Literal["qmark", "numeric", "named", "format", "pyformat"]

_DIALECTS: dict[str, Dialect] = {
    "sqlite": "sqlite",
    "postgres": "postgres",
    "postgresql": "postgres",
    "pg": "postgres",
    "mysql": "mysql",
    "mariadb": "mysql",
}


class Connection(Protocol):
    """The part of a DB-API 2.0 connection the Host uses."""

    def cursor(self) -> Any: ...
    def commit(self) -> object: ...
    def rollback(self) -> object: ...


class _Result(NamedTuple):
    rows: list[Sequence[Any]]
    rowcount: int
    lastrowid: Any


class SqlHost(Host):
    """Runs planned commands on a relational database.

    `dialect` is "sqlite", "postgres" or "mysql" (MariaDB included).
    `paramstyle` is the driver's placeholder style; by default the driver
    module's own `paramstyle` (qmark for sqlite3, pyformat for psycopg and
    PyMySQL). Each job runs in one transaction, committed at its end: on a
    connection in autocommit mode the Host issues BEGIN and COMMIT itself,
    otherwise it calls the connection's commit() or rollback().
    """

    def __init__(
        self,
        connection: Connection,
        dialect: str = "sqlite",
        registry: quillmoor.Registry | None = None,
        *,
        paramstyle: ParamStyle | None = None,
        clock: Callable[[], int] | None = None,
        new_id: Callable[[str], str] | None = None,
    ) -> None:
        super().__init__(registry, clock=clock, new_id=new_id)
        canonical = _DIALECTS.get(dialect.lower())
        if canonical is None:
            raise ValueError(f"不支持的后端: {dialect}")
        self.connection = connection
        self.dialect: Dialect = canonical
        self.paramstyle: ParamStyle = paramstyle or _driver_paramstyle(connection)

    # -- running statements ----------------------------------------------------

    def _statements(self, command: object) -> list[Statement]:
        return self.registry.dialect_translate(self.dialect, command)["stmts"]

    def _run(self, stmt: Statement) -> _Result:
        text, args = rewrite_placeholders(stmt["text"], stmt["params"], self.dialect, self.paramstyle)
        return self._execute(text, args)

    def _execute(self, text: str, args: Sequence[Any] | dict[str, Any] = ()) -> _Result:
        cursor = self.connection.cursor()
        try:
            cursor.execute(text, args)
            rows = list(cursor.fetchall()) if cursor.description else []
            return _Result(rows, cursor.rowcount, getattr(cursor, "lastrowid", None))
        finally:
            cursor.close()

    def _documents(self, stmt: Statement, rows: list[Sequence[Any]]) -> list[Document]:
        shape = stmt["rowShape"]
        assert shape is not None
        # By position: a select list may name "_id" twice.
        aliases = result_columns(shape)
        return self.registry.restore_rows(shape, [dict(zip(aliases, map(_value, row))) for row in rows])

    def _returned(self, command: object) -> tuple[list[Document], int, Any]:
        """Runs a command's statements; the documents of the one that returns
        rows, the row count and last row id of the first (the write)."""
        docs: list[Document] = []
        first: _Result | None = None
        for stmt in self._statements(command):
            result = self._run(stmt)
            first = first or result
            if stmt["rowShape"] is not None:
                docs = self._documents(stmt, result.rows)
        assert first is not None
        return docs, first.rowcount, first.lastrowid

    # -- the commands ------------------------------------------------------------

    def _read(self, command: ReadCommand) -> list[Document]:
        return self._returned(command)[0]

    def _count(self, command: CountCommand) -> int:
        (stmt,) = self._statements(command)
        return int(self._run(stmt).rows[0][0])

    def _insert_one(self, command: InsertOneCommand) -> Any:
        lastrowid = self._returned(command)[2]
        return None if "_id" in command["doc"] else lastrowid

    def _insert_many(self, command: InsertManyCommand) -> None:
        self._returned(command)

    def _find_one_and_update(self, command: FindOneAndUpdateCommand) -> Document | None:
        docs = self._returned(command)[0]
        return docs[0] if docs else None

    def _update_many(self, command: UpdateManyCommand) -> int:
        return self._returned(command)[1]

    def _delete_many(self, command: DeleteManyCommand) -> int:
        return self._returned(command)[1]

    @contextmanager
    def _begin(self) -> Iterator[None]:
        connection = self.connection
        explicit = _autocommit(connection)
        if explicit:
            self._execute("BEGIN")
        elif isinstance(connection, sqlite3.Connection) and not connection.in_transaction:
            # sqlite3's legacy mode opens a transaction only before a write;
            # reads of a job (the probe, phase one) must be inside it too.
            self._execute("BEGIN")
        try:
            yield
        except BaseException:
            if explicit:
                self._execute("ROLLBACK")
            else:
                connection.rollback()
            raise
        if explicit:
            self._execute("COMMIT")
        else:
            connection.commit()


def rewrite_placeholders(
    text: str, params: Sequence[Any], dialect: Dialect, paramstyle: ParamStyle
) -> tuple[str, list[Any] | dict[str, Any]]:
    """The statement text and arguments in a driver's placeholder style.

    The planner writes "?" (SQLite, MySQL) or "$1", "$2", ... (PostgreSQL);
    only those outside quoted text and identifiers are placeholders. For the
    format styles, whose drivers run the text through Python's % operator,
    every literal "%" is doubled.
    """
    out: list[str] = []
    args: list[Any] = []
    quote: str | None = None
    percent = "%%" if paramstyle in ("format", "pyformat") else "%"
    i, n = 0, len(text)
    while i < n:
        ch = text[i]
        if quote:
            if ch == quote:
                quote = None
        elif ch in "'\"`":
            quote = ch
        elif ch == "?" and dialect != "postgres":
            args.append(params[len(args)])
            out.append(_marker(paramstyle, len(args)))
            i += 1
            continue
        elif ch == "$" and dialect == "postgres" and i + 1 < n and text[i + 1].isdigit():
            j = i + 1
            while j < n and text[j].isdigit():
                j += 1
            args.append(params[int(text[i + 1:j]) - 1])
            out.append(_marker(paramstyle, len(args)))
            i = j
            continue
        out.append(percent if ch == "%" else ch)
        i += 1
    if paramstyle == "named":
        return "".join(out), {f"p{k}": v for k, v in enumerate(args, 1)}
    return "".join(out), args


def _marker(paramstyle: ParamStyle, number: int) -> str:
    if paramstyle == "qmark":
        return "?"
    if paramstyle == "numeric":
        return f":{number}"
    if paramstyle == "named":
        return f":p{number}"
    return "%s"


def _driver_paramstyle(connection: object) -> ParamStyle:
    module = sys.modules.get(type(connection).__module__.partition(".")[0])
    style = getattr(module, "paramstyle", "qmark")
    return cast(ParamStyle, style) if style in ("qmark", "numeric", "named", "format", "pyformat") else "qmark"


def _autocommit(connection: object) -> bool:
    """Whether each statement commits on its own (psycopg's `autocommit`,
    PyMySQL's `get_autocommit()`, sqlite3's `autocommit=True`)."""
    getter = getattr(connection, "get_autocommit", None)
    if callable(getter):
        return bool(getter())
    return getattr(connection, "autocommit", None) is True


def result_columns(shape: RowShape) -> list[str]:
    """The result column names of a row shape in SELECT order: a joined
    relation stands for the columns of its items' sub-shape. Rows keyed by
    these names are what `restore_rows` takes."""
    names: list[str] = []
    for column in shape["columns"]:
        sub = column["subShape"]
        if sub is not None:
            names.extend(result_columns(sub))
        else:
            names.append(column["alias"])
    return names


def _value(value: Any) -> Any:
    """A column value as the planner takes it: drivers hand back exact
    numerics as Decimal."""
    if isinstance(value, decimal.Decimal):
        return int(value) if value == value.to_integral_value() else float(value)
    return value
