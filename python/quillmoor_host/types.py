"""The shapes of what the planner hands back: commands, plans, translation
results. They are TypedDicts and type aliases, usable at run time (for
annotations, `typing.get_type_hints`) as well as by type checkers; the type
stubs of `quillmoor` return them."""

from __future__ import annotations

from typing import Any, Literal, NotRequired, TypedDict

type Document = dict[str, Any]
type Stage = dict[str, Any]

class Context(TypedDict, total=False):
    """The request context: who is asking. No context means a trusted caller."""

    userId: str
    roles: list[str]
    role: str
    internal: object

# -- read commands -------------------------------------------------------------

class FindCommand(TypedDict):
    kind: Literal["find"]
    collection: str
    filter: Any
    projection: dict[str, Any] | None

class FindOneCommand(TypedDict):
    kind: Literal["findOne"]
    collection: str
    filter: Any
    projection: dict[str, Any] | None

class AggregateCommand(TypedDict):
    kind: Literal["aggregate"]
    collection: str
    pipeline: list[Stage]

class CountCommand(TypedDict):
    kind: Literal["countDocuments"]
    collection: str
    filter: Any

type ReadCommand = FindCommand | FindOneCommand | AggregateCommand | CountCommand

# -- write commands ------------------------------------------------------------

class InsertOneCommand(TypedDict):
    kind: Literal["insertOne"]
    collection: str
    doc: Document

class InsertManyCommand(TypedDict):
    kind: Literal["insertMany"]
    collection: str
    docs: list[Document]

class FindOneAndUpdateOptions(TypedDict):
    returnDocument: Literal["after", "before"]
    upsert: NotRequired[bool]

class FindOneAndUpdateCommand(TypedDict):
    kind: Literal["findOneAndUpdate"]
    collection: str
    filter: Any
    update: dict[str, Any]
    options: FindOneAndUpdateOptions

class UpdateManyCommand(TypedDict):
    kind: Literal["updateMany"]
    collection: str
    filter: Any
    update: dict[str, Any]

class DeleteManyCommand(TypedDict):
    kind: Literal["deleteMany"]
    collection: str
    filter: Any

type WriteCommand = InsertOneCommand | InsertManyCommand | FindOneAndUpdateCommand | UpdateManyCommand | DeleteManyCommand
type Command = ReadCommand | WriteCommand

# -- query plans ---------------------------------------------------------------

class QueryAst(TypedDict):
    model: str
    fields: list[str]
    params: dict[str, str]
    relations: dict[str, Any]

class PostprocessRecord(TypedDict):
    ast: QueryAst
    inject: dict[str, Any] | None

class QueryPlan(TypedDict):
    collection: str
    commands: list[FindCommand | AggregateCommand]
    mode: Literal["find", "aggregate", "two_phase", "custom_pipeline"]
    postprocess: PostprocessRecord | None
    sort: Stage | None

class QueryPlanWithCount(QueryPlan):
    countCommand: CountCommand
    page: int | float
    pageSize: int | float
    hasMore: bool

class PageInfo(TypedDict):
    page: int | float
    pageSize: int | float

class BuiltPipeline(TypedDict):
    tokens: list[Any]
    ast: Any
    pipeline: list[Stage]
    projection: dict[str, Any] | None

# -- write plans ---------------------------------------------------------------

class ProbeRequest(TypedDict):
    needsProbe: FindOneCommand

class InsertPlan(TypedDict):
    command: InsertOneCommand
    returns: Document

class InsertManyPlan(TypedDict):
    command: InsertManyCommand | None
    returns: list[Document]

class UpdatePlan(TypedDict):
    command: FindOneAndUpdateCommand

class UpdateManyPlan(TypedDict):
    command: UpdateManyCommand

class RemovePlan(TypedDict):
    archiveCollection: str | None
    deleteCommand: DeleteManyCommand
    findCommand: FindCommand | None

class ArchivePlan(TypedDict):
    command: InsertManyCommand

class MutationStep(TypedDict):
    model: str
    command: InsertOneCommand | FindOneAndUpdateCommand

class MutationPlan(TypedDict):
    steps: list[MutationStep]

# -- post-processing -----------------------------------------------------------

class NodeResult(TypedDict):
    doc: Any

class PreparedItems(TypedDict):
    items: list[Any]
    fnRefs: list[str]

class Items(TypedDict):
    items: list[Any]

class RelDep(TypedDict):
    name: str
    fields: list[str]

class InjectResult(TypedDict):
    relDeps: list[RelDep]
    ast: QueryAst
    injectInfo: dict[str, Any]

# -- federation ----------------------------------------------------------------

class FederatedPlan(TypedDict):
    v: int
    kind: Literal["federated"]
    root: Any
    sources: list[Any]
    join: dict[str, Any]
    postprocess: PostprocessRecord | None
    degraded: list[Any]

# -- SQL -----------------------------------------------------------------------

class ShapeColumn(TypedDict):
    alias: str
    path: list[str]
    isArray: bool
    subShape: RowShape | None

class RowShape(TypedDict):
    columns: list[ShapeColumn]

class Statement(TypedDict):
    text: str
    params: list[Any]
    isWrite: bool
    rowShape: RowShape | None
    returning: list[str]

class Translation(TypedDict):
    backend: Literal["mysql", "postgres", "sqlite"]
    stmts: list[Statement]
    # {"as": relation, "code": ..., "reason": ...}: "as" cannot be a TypedDict key.
    unsupported: list[dict[str, str]]
    warnings: list[str]
