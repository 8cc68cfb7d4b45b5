"""The document engine the tests execute planned commands on: mongomock, with
the `$lookup` let/pipeline stand-in of `quillmoor_host.testing`.

`DocEngine` runs read commands, whole query plans (two-phase ones included)
and write commands the way a Host would, and nothing more: it does not
post-process results, so tests see exactly what the database hands back.
"""

import copy
import re

import mongomock
from mongomock.collection import ReturnDocument

from quillmoor_host.testing import install_lookup_shim

install_lookup_shim()


class DocEngine:
    """A fresh in-memory document database."""

    def __init__(self):
        self.db = mongomock.MongoClient().db

    def load(self, collection, docs):
        """Stores copies of `docs` in `collection`."""
        if docs:
            self.db[collection].insert_many([copy.deepcopy(d) for d in docs])

    def all(self, collection):
        """Every document of `collection`, ordered by `_id` text."""
        return sorted(self.db[collection].find({}), key=lambda d: str(d.get("_id")))

    # -- reads ---------------------------------------------------------------

    def read(self, command):
        """Executes one read command: a list of documents, or an int for a
        count."""
        coll = self.db[command["collection"]]
        kind = command["kind"]
        if kind == "find":
            return list(coll.find(command["filter"] or {}, command.get("projection")))
        if kind == "findOne":
            doc = coll.find_one(command["filter"] or {}, command.get("projection"))
            return [] if doc is None else [doc]
        if kind == "aggregate":
            return list(coll.aggregate(command["pipeline"]))
        if kind == "countDocuments":
            return coll.count_documents(command["filter"] or {})
        raise ValueError(f"unknown read command kind {kind!r}")

    def run_plan(self, registry, plan):
        """Executes the commands of a query plan as a Host does and returns the
        raw documents (in page order for two-phase plans)."""
        commands = plan["commands"]
        if plan["mode"] != "two_phase":
            return self.read(commands[0])
        first = self.read(commands[0])
        ids = [d["_id"] for d in first]
        second = _fill_phase1_ids(commands[1], ids)
        docs = self.read(second)
        return registry.restore_sort_order(docs, ids, plan["sort"])["items"]

    def query(self, registry, gql, params=None, ctx=None):
        """Plans `gql`, runs the plan and post-processes the documents as a
        Host does (without evaluating asynchronous computes): what the caller
        finally gets."""
        plan = registry.plan_query(gql, params, ctx)
        docs = self.run_plan(registry, plan)
        if plan["postprocess"] is None:
            return docs
        items = registry.prepare_query(plan["postprocess"], docs, ctx)["items"]
        return registry.strip_query(plan["postprocess"], items)["items"]

    # -- writes --------------------------------------------------------------

    def write(self, command):
        """Executes one write command. Returns what a driver returns: the
        inserted id(s), the document of a findOneAndUpdate, or the number of
        documents matched by updateMany / deleteMany."""
        coll = self.db[command["collection"]]
        kind = command["kind"]
        if kind == "insertOne":
            return coll.insert_one(copy.deepcopy(command["doc"])).inserted_id
        if kind == "insertMany":
            return coll.insert_many([copy.deepcopy(d) for d in command["docs"]]).inserted_ids
        if kind == "findOneAndUpdate":
            options = command.get("options") or {}
            return_after = options.get("returnDocument") == "after"
            return coll.find_one_and_update(
                command["filter"] or {},
                command["update"],
                upsert=bool(options.get("upsert")),
                return_document=ReturnDocument.AFTER if return_after else ReturnDocument.BEFORE,
            )
        if kind == "updateMany":
            return coll.update_many(command["filter"] or {}, command["update"]).matched_count
        if kind == "deleteMany":
            return coll.delete_many(command["filter"] or {}).deleted_count
        raise ValueError(f"unknown write command kind {kind!r}")


_PHASE1 = re.compile(r"^\{\{phase1\.ids\}\}$")


def _fill_phase1_ids(command, ids):
    def fill(value):
        if isinstance(value, str) and _PHASE1.match(value):
            return list(ids)
        if isinstance(value, list):
            return [fill(v) for v in value]
        if isinstance(value, dict):
            return {k: fill(v) for k, v in value.items()}
        return value

    return fill(command)
