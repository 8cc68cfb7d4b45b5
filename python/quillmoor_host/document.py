"""A Host over a pymongo-compatible database object: the planner's commands
are document-database commands already, so each one maps onto one driver
call."""

from __future__ import annotations

import copy
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from typing import Any, Protocol

import quillmoor

from ._host import Host, ReadCommand
from .types import (
    CountCommand,
    DeleteManyCommand,
    Document,
    FindOneAndUpdateCommand,
    InsertManyCommand,
    InsertOneCommand,
    UpdateManyCommand,
)


class Database(Protocol):
    """The part of a pymongo `Database` the Host uses."""

    @property
    def client(self) -> Any: ...
    def __getitem__(self, name: str) -> Any: ...


class DocumentHost(Host):
    """Runs planned commands on a document database.

    With `transactions=True` every job runs in one session transaction
    (pymongo on a replica set); without, each command stands alone, which is
    all a standalone server or mongomock offers.
    """

    def __init__(
        self,
        database: Database,
        registry: quillmoor.Registry | None = None,
        *,
        transactions: bool = False,
        clock: Callable[[], int] | None = None,
        new_id: Callable[[str], str] | None = None,
    ) -> None:
        super().__init__(registry, clock=clock, new_id=new_id)
        self.database = database
        self.transactions = transactions
        self._session: Any = None

    def _options(self) -> dict[str, Any]:
        return {"session": self._session} if self._session is not None else {}

    def _read(self, command: ReadCommand) -> list[Document]:
        collection = self.database[command["collection"]]
        if command["kind"] == "aggregate":
            return list(collection.aggregate(command["pipeline"], **self._options()))
        found = collection.find(command["filter"] or {}, command["projection"], **self._options())
        if command["kind"] == "findOne":
            found = found.limit(1)
        return list(found)

    def _count(self, command: CountCommand) -> int:
        return int(self.database[command["collection"]].count_documents(command["filter"] or {}, **self._options()))

    def _insert_one(self, command: InsertOneCommand) -> Any:
        # Drivers add "_id" to the dict they insert: hand them a copy.
        return self.database[command["collection"]].insert_one(copy.deepcopy(command["doc"]), **self._options()).inserted_id

    def _insert_many(self, command: InsertManyCommand) -> None:
        if command["docs"]:
            self.database[command["collection"]].insert_many(copy.deepcopy(command["docs"]), **self._options())

    def _find_one_and_update(self, command: FindOneAndUpdateCommand) -> Document | None:
        options = command["options"]
        doc: Document | None = self.database[command["collection"]].find_one_and_update(
            command["filter"] or {},
            command["update"],
            upsert=bool(options.get("upsert")),
            # pymongo's ReturnDocument.AFTER is True, BEFORE is False.
            return_document=options.get("returnDocument") == "after",
            **self._options(),
        )
        return doc

    def _update_many(self, command: UpdateManyCommand) -> int:
        collection = self.database[command["collection"]]
        return int(collection.update_many(command["filter"] or {}, command["update"], **self._options()).matched_count)

    def _delete_many(self, command: DeleteManyCommand) -> int:
        collection = self.database[command["collection"]]
        return int(collection.delete_many(command["filter"] or {}, **self._options()).deleted_count)

    @contextmanager
    def _begin(self) -> Iterator[None]:
        if not self.transactions:
            yield
            return
        with self.database.client.start_session() as session, session.start_transaction():
            self._session = session
            try:
                yield
            finally:
                self._session = None
