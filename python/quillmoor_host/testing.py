"""Aids for testing a document Host without a database server: mongomock,
with a stand-in for the `$lookup` form it lacks.

mongomock refuses `$lookup` with `let` and `pipeline`, the only form the
planner emits. The stand-in evaluates each `let` expression with mongomock's
own expression code, writes the values into the sub-pipeline as
`{"$literal": value}` in place of `$$variable`, and runs the sub-pipeline
through mongomock's own `aggregate` on the joined collection. An `$expr` that
reads a missing field raises KeyError in mongomock where the real engine
yields false; the stand-in treats it as no match.

Importing this module does not import mongomock; `install_lookup_shim()` and
`mongomock_database()` do.
"""

from __future__ import annotations

import copy
import importlib
from typing import Any

from .document import Database

_installed = False


def _substitute(value: Any, variables: dict[str, Any]) -> Any:
    if isinstance(value, str) and value.startswith("$$"):
        name, _, rest = value[2:].partition(".")
        if name in variables:
            if not rest:
                return {"$literal": variables[name]}
            inner = variables[name]
            for part in rest.split("."):
                inner = inner.get(part) if isinstance(inner, dict) else None
            return {"$literal": inner}
        return value
    if isinstance(value, list):
        return [_substitute(v, variables) for v in value]
    if isinstance(value, dict):
        if isinstance(value.get("let"), dict) and "pipeline" in value:
            # A nested lookup's own variables shadow the outer ones of the
            # same name inside its pipeline.
            inner = {k: v for k, v in variables.items() if k not in value["let"]}
            return {k: _substitute(v, inner if k == "pipeline" else variables) for k, v in value.items()}
        return {k: _substitute(v, variables) for k, v in value.items()}
    return value


def install_lookup_shim() -> None:
    """Teaches mongomock `$lookup` with `let` and `pipeline`; idempotent."""
    global _installed
    if _installed:
        return
    # mongomock's internals, untyped.
    aggregate: Any = importlib.import_module("mongomock.aggregate")
    filtering: Any = importlib.import_module("mongomock.filtering")

    plain_lookup = aggregate._PIPELINE_HANDLERS["$lookup"]
    parse = filtering._Filterer.parse_expression[0]

    def evaluate(expression: Any, doc: Any) -> Any:
        try:
            return aggregate._parse_expression(expression, doc, ignore_missing_keys=True)
        except KeyError:
            return None

    def lookup_stage(in_collection: Any, database: Any, options: dict[str, Any]) -> Any:
        if "pipeline" not in options and "let" not in options:
            return plain_lookup(in_collection, database, options)
        foreign = database.get_collection(options["from"])
        out = []
        for doc in in_collection:
            variables = {name: evaluate(expr, doc) for name, expr in (options.get("let") or {}).items()}
            pipeline = _substitute(copy.deepcopy(options.get("pipeline") or []), variables)
            joined = list(foreign.aggregate(pipeline))
            doc = dict(doc)
            doc[options["as"]] = joined
            out.append(doc)
        return out

    def parse_expression(expression: Any, doc: Any, ignore_missing_keys: bool = False) -> Any:
        try:
            return parse(expression, doc, ignore_missing_keys=ignore_missing_keys)
        except KeyError:
            return False

    aggregate._PIPELINE_HANDLERS["$lookup"] = lookup_stage
    filtering._Filterer.parse_expression[0] = parse_expression
    _installed = True


def mongomock_database(name: str = "quillmoor") -> Database:
    """A fresh in-memory mongomock database, `$lookup` stand-in installed."""
    mongomock: Any = importlib.import_module("mongomock")
    install_lookup_shim()
    database: Database = mongomock.MongoClient()[name]
    return database
