"""What every Host does, whatever the database: the protocols around the
planner's commands.

A concrete Host only knows how to run one command of each kind on its
database and how to open a transaction; this class strings the commands of a
job together: creator probes, two-phase reads, paging counts, archive before
delete, mutation steps with their "{{step.N._id}}" placeholders, and the
three phases of finishing a read (prepare_query, the asynchronous computed
fields, strip_query).
"""

from __future__ import annotations

import asyncio
import concurrent.futures
import inspect
import re
import time
import uuid
from abc import ABC, abstractmethod
from collections.abc import Awaitable, Callable, Iterator, Mapping, Sequence
from contextlib import contextmanager
from typing import Any, TypedDict, cast

import quillmoor

from .types import (
    AggregateCommand,
    CountCommand,
    DeleteManyCommand,
    Document,
    FindCommand,
    FindOneAndUpdateCommand,
    FindOneCommand,
    InsertManyCommand,
    InsertOneCommand,
    ProbeRequest,
    QueryPlan,
    UpdateManyCommand,
)

type ReadCommand = FindCommand | FindOneCommand | AggregateCommand
type Context = Mapping[str, object]
type AsyncFn = Callable[[Document], object]


class WriteRefused(RuntimeError):
    """A write the planner allowed, but whose guard in the command matched no
    document (the target belongs to someone else): nothing was written."""


class Page(TypedDict):
    items: list[Document]
    total: int
    page: int | float
    pageSize: int | float
    hasMore: bool


Written = TypedDict("Written", {"model": str, "_id": Any})

_STEP = re.compile(r"\{\{step\.(\d+)\._id\}\}")
_PHASE1 = "{{phase1.ids}}"


def _millis() -> int:
    return time.time_ns() // 1_000_000


class Host(ABC):
    """Runs reads and writes planned by a `quillmoor.Registry` on one database.

    `clock` gives the time written into documents (milliseconds since the
    epoch by default); `new_id(model)` gives a fresh identifier for a model
    with an `idPrefix` (the prefix followed by a random hex string by
    default; the prefix is known for models registered through this Host).
    """

    def __init__(
        self,
        registry: quillmoor.Registry | None = None,
        *,
        clock: Callable[[], int] | None = None,
        new_id: Callable[[str], str] | None = None,
    ) -> None:
        self.registry = registry if registry is not None else quillmoor.Registry()
        self._clock = clock or _millis
        self._new_id = new_id or self._prefixed_uuid
        self._prefixes: dict[str, str] = {}
        # model -> fn_ref -> names of the asynchronous computed fields using it
        self._async_fields: dict[str, dict[str, list[str]]] = {}
        self._async_fns: dict[str, AsyncFn] = {}
        self._tx_depth = 0

    # -- set-up ----------------------------------------------------------------

    def register(self, definition: Mapping[str, Any]) -> None:
        """Registers a model definition with the registry, and remembers its
        `idPrefix` and the fields of its asynchronous computes."""
        self.registry.register(definition)
        name = definition["name"]
        prefix = definition.get("idPrefix")
        self._prefixes[name] = prefix if isinstance(prefix, str) else ""
        fields: dict[str, list[str]] = {}
        computes = definition.get("computes")
        if isinstance(computes, Mapping):
            for field, compute in sorted(computes.items()):
                if isinstance(compute, Mapping) and compute.get("asyncFn"):
                    ref = compute.get("fnRef")
                    fields.setdefault(ref if isinstance(ref, str) and ref else field, []).append(field)
        self._async_fields[name] = fields

    def set_fn(self, fn_ref: str, fn: Callable[[Any], object]) -> None:
        """A synchronous computed field (`fn: true`): the planner calls `fn`
        with the document while it finishes reads and inserts."""
        self.registry.set_fn(fn_ref, fn)

    def set_async_fn(self, fn_ref: str, fn: AsyncFn) -> None:
        """An asynchronous computed field (`asyncFn: true`): the Host calls
        `fn` with each finished document that selected the field; `fn` may be
        an `async def`, and the Host awaits all of a read's calls together."""
        self._async_fns[fn_ref] = fn

    # -- reads -----------------------------------------------------------------

    def read(self, gql: str, params: Mapping[str, object] | None = None, ctx: Context | None = None) -> list[Document]:
        """The finished documents of a GQL query."""
        plan = self.registry.plan_query(gql, params, ctx)
        with self._transaction():
            docs = self._run_plan(plan)
        return self._finish(plan, docs, ctx)

    def read_page(self, gql: str, params: Mapping[str, object] | None = None, ctx: Context | None = None) -> Page:
        """One page of a GQL query, from `page`/`pageSize` parameters or the
        query's `skip`/`limit` arguments, with the total and `hasMore`."""
        plan = self.registry.plan_query_with_count(gql, params, ctx)
        with self._transaction():
            total = self._count(plan["countCommand"])
            plan = self.registry.plan_query_with_count(gql, params, ctx, total)
            docs = self._run_plan(plan)
        items = self._finish(plan, docs, ctx)
        return {"items": items, "total": total, "page": plan["page"], "pageSize": plan["pageSize"],
                "hasMore": plan["hasMore"]}

    def _run_plan(self, plan: QueryPlan) -> list[Document]:
        commands = plan["commands"]
        if plan["mode"] != "two_phase":
            return self._read(commands[0])
        ids = [doc.get("_id") for doc in self._read(commands[0])]
        if not ids:
            return []
        docs = self._read(cast(AggregateCommand, _fill(commands[1], lambda s: list(ids) if s == _PHASE1 else s)))
        return cast(list[Document], self.registry.restore_sort_order(docs, ids, plan["sort"])["items"])

    def _finish(self, plan: QueryPlan, docs: list[Document], ctx: Context | None) -> list[Document]:
        postprocess = plan["postprocess"]
        if postprocess is None:
            return docs
        prepared = self.registry.prepare_query(postprocess, docs, ctx)
        items = cast(list[Document], prepared["items"])
        ast = postprocess["ast"]
        self._run_async(ast["model"], set(ast["fields"]), prepared["fnRefs"], items)
        return cast(list[Document], self.registry.strip_query(postprocess, items)["items"])

    def _run_async(self, model: str, selected: set[str], fn_refs: list[str], items: list[Document]) -> None:
        targets: list[tuple[Document, str]] = []
        results: list[object] = []
        for fn_ref in dict.fromkeys(fn_refs):
            names = [n for n in self._async_fields.get(model, {}).get(fn_ref, [fn_ref]) if n in selected]
            if not names:
                continue
            fn = self._async_fns.get(fn_ref)
            if fn is None:
                raise RuntimeError(f"计算列 {fn_ref} 未注册异步实现")
            for item in items:
                if isinstance(item, dict):
                    value = fn(item)
                    for name in names:
                        targets.append((item, name))
                        results.append(value)
        pending = [i for i, r in enumerate(results) if inspect.isawaitable(r)]
        if pending:
            # One coroutine object is awaited once even when two fields share
            # an fn_ref; the value goes to both.
            unique = list(dict.fromkeys(id(results[i]) for i in pending))
            by_id = {id(results[i]): cast(Awaitable[object], results[i]) for i in pending}
            values = dict(zip(unique, _await_all([by_id[k] for k in unique])))
            for i in pending:
                results[i] = values[id(results[i])]
        for (item, name), value in zip(targets, results):
            item[name] = value

    # -- writes ----------------------------------------------------------------

    def insert(self, model: str, data: Mapping[str, object], ctx: Context | None = None) -> Document:
        """Inserts one document; returns it as it will read (defaults and
        synchronous computed fields applied)."""
        plan = self.registry.plan_insert(model, data, self._clock(), self._id_for(model), ctx)
        with self._transaction():
            inserted = self._insert_one(plan["command"])
        doc = plan["returns"]
        if "_id" not in doc and inserted is not None:
            doc["_id"] = inserted
        return doc

    def insert_many(self, model: str, docs: Sequence[Mapping[str, object]], ctx: Context | None = None) -> list[Document]:
        """Inserts documents in one statement; returns them as they will read."""
        # The planner takes identifiers in order for the documents that end
        # up without one (a caller may not be allowed to choose an "_id"):
        # one per document is always enough.
        new_ids = [self._id_for(model) for _ in docs]
        plan = self.registry.plan_insert_many(model, docs, self._clock(), new_ids, ctx)
        command = plan["command"]
        if command is not None:
            with self._transaction():
                self._insert_many(command)
        return plan["returns"]

    def update(
        self,
        model: str,
        condition: object,
        data: object,
        ctx: Context | None = None,
        options: Mapping[str, object] | None = None,
    ) -> Document | None:
        """Updates one document; returns it after the change, or None when no
        document matches `condition`."""
        now = self._clock()
        with self._transaction():
            plan = self._probed(lambda **probe: self.registry.plan_update(model, condition, data, options, now, ctx,
                                                                           **probe))
            command = plan["command"]
            doc = self._find_one_and_update(command)
            if doc is None and command["filter"] != condition:
                raise WriteRefused("无写入权限")
        return None if doc is None else cast(Document, self.registry.apply_write_defaults(model, doc))

    def update_many(self, model: str, condition: object, data: object, ctx: Context | None = None) -> int:
        """Updates every matching document the caller may change; returns the
        number the database reports."""
        plan = self.registry.plan_update_many(model, condition, data, self._clock(), ctx)
        with self._transaction():
            return self._update_many(plan["command"])

    def remove(self, model: str, condition: object, ctx: Context | None = None) -> int:
        """Removes the matching documents, copying them to the model's archive
        first; returns the number removed."""
        now = self._clock()
        with self._transaction():
            plan = self._probed(lambda **probe: self.registry.plan_remove(model, condition, ctx, **probe))
            find = plan["findCommand"]
            if find is not None:
                found = self._read(find)
                if found:
                    self._insert_many(self.registry.plan_archive_docs(model, found, now)["command"])
            removed = self._delete_many(plan["deleteCommand"])
            if removed == 0 and plan["deleteCommand"]["filter"] != condition:
                raise WriteRefused("无删除权限")
        return removed

    def upsert(
        self,
        model: str,
        condition: object,
        data: object,
        ctx: Context | None = None,
        options: Mapping[str, object] | None = None,
    ) -> Document:
        """Updates the document matching `condition`, or inserts one; returns
        it as written."""
        plan = self.registry.plan_upsert(model, condition, data, options, self._clock(), self._id_for(model), ctx)
        with self._transaction():
            doc = self._find_one_and_update(plan["command"])
            if doc is None:
                raise WriteRefused("无写入权限")
        return cast(Document, self.registry.apply_write_defaults(model, doc))

    def mutate(self, model: str, data: Mapping[str, object], ctx: Context | None = None) -> list[Written]:
        """Writes a document with the related documents nested in it; returns
        the model and `_id` of every document written, parents first."""
        # Which model each identifier goes to is only known once planned, so
        # plan with stand-ins and swap in a fresh identifier per step's model.
        tokens = [f"{{{{new_id.{i}}}}}" for i in range(_count_objects(data))]
        steps = self.registry.plan_mutation(model, data, self._clock(), tokens, ctx)["steps"]
        taken = set(tokens)
        written: list[Written] = []
        ids: list[Any] = []

        def fill(text: str, step_model: str) -> object:
            if text in taken:
                return self._new_id(step_model)
            match = _STEP.fullmatch(text)
            return ids[int(match.group(1))] if match else text

        with self._transaction():
            for step in steps:
                command = _fill(step["command"], lambda s: fill(s, step["model"]))
                if command["kind"] == "insertOne":
                    inserted = self._insert_one(command)
                    new_id = command["doc"].get("_id", inserted)
                else:
                    doc = self._find_one_and_update(command)
                    if doc is None:
                        raise WriteRefused("无写入权限")
                    new_id = doc.get("_id")
                ids.append(new_id)
                written.append({"model": step["model"], "_id": new_id})
        return written

    # -- helpers ---------------------------------------------------------------

    def _probed[P: Mapping[str, Any]](self, plan: Callable[..., P | ProbeRequest]) -> P:
        """Runs the creator probe when the planner asks for one, and plans
        again with what it found."""
        first = plan()
        if "needsProbe" not in first:
            return cast(P, first)
        found = self._read(cast(ProbeRequest, first)["needsProbe"])
        second = plan(probe_found=bool(found), probe_doc=found[0] if found else None)
        return cast(P, second)

    def _id_for(self, model: str) -> str:
        return self._new_id(model) if self._prefixes.get(model, "") else ""

    def _prefixed_uuid(self, model: str) -> str:
        return self._prefixes.get(model, "") + uuid.uuid4().hex

    @contextmanager
    def _transaction(self) -> Iterator[None]:
        # A job run from inside another job (say, from a computed field) joins
        # the outer transaction.
        if self._tx_depth:
            self._tx_depth += 1
            try:
                yield
            finally:
                self._tx_depth -= 1
            return
        self._tx_depth = 1
        try:
            with self._begin():
                yield
        finally:
            self._tx_depth = 0

    # -- what each database does ---------------------------------------------

    @abstractmethod
    def _begin(self) -> Any:
        """A context manager around one transaction: committed when the block
        ends normally, rolled back when it raises."""

    @abstractmethod
    def _read(self, command: ReadCommand) -> list[Document]: ...

    @abstractmethod
    def _count(self, command: CountCommand) -> int: ...

    @abstractmethod
    def _insert_one(self, command: InsertOneCommand) -> Any:
        """Inserts; returns the identifier the database gave, if any."""

    @abstractmethod
    def _insert_many(self, command: InsertManyCommand) -> None: ...

    @abstractmethod
    def _find_one_and_update(self, command: FindOneAndUpdateCommand) -> Document | None: ...

    @abstractmethod
    def _update_many(self, command: UpdateManyCommand) -> int: ...

    @abstractmethod
    def _delete_many(self, command: DeleteManyCommand) -> int: ...


def _fill[T](value: T, replace: Callable[[str], object]) -> T:
    """A copy of `value` with every string passed through `replace`."""
    if isinstance(value, str):
        return cast(T, replace(value))
    if isinstance(value, list):
        return cast(T, [_fill(v, replace) for v in value])
    if isinstance(value, dict):
        return cast(T, {k: _fill(v, replace) for k, v in value.items()})
    return value


def _count_objects(value: object) -> int:
    """More than the number of documents a mutation's data can hold: every
    value in it counts, since a scalar where a related document belongs is
    written as an empty one."""
    if isinstance(value, Mapping):
        return 1 + sum(_count_objects(v) for v in value.values())
    if isinstance(value, list):
        return 1 + sum(_count_objects(v) for v in value)
    return 1


def _await_all(awaitables: list[Awaitable[object]]) -> list[object]:
    async def gather() -> list[object]:
        return list(await asyncio.gather(*awaitables))

    try:
        asyncio.get_running_loop()
    except RuntimeError:
        return asyncio.run(gather())
    # Called from inside an event loop: run ours on a thread of its own
    # rather than block or re-enter the caller's loop.
    with concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
        return pool.submit(asyncio.run, gather()).result()
