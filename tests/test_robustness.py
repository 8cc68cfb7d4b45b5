"""Arbitrary input never crashes the module or breaks an invariant: every
method either answers or raises the exceptions its callers are promised
(RuntimeError for planner errors, TypeError / OverflowError / RecursionError
for arguments), and the registry stays usable."""

import inspect

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import quillmoor
from conftest import registry_of

MODELS = [
    {"name": "User", "collection": "users", "idPrefix": "u_", "read": ["user", "creator"], "write": ["creator"],
     "fields": {"name": "string", "age": "int", "tags": "array", "addr": {"type": "object", "fields": {"city": "string"}},
                "secret": {"type": "string", "read": ["admin"]}},
     "relations": {"posts": {"model": "Post", "foreignField": "authorId"},
                   "boss": {"model": "User", "type": "one", "localField": "bossId", "foreignField": "_id"}},
     "computes": {"full": {"fn": True, "depends": ["name"]}, "later": {"asyncFn": True, "depends": ["posts { title }"]}},
     "indexes": [{"keys": {"name": 1}, "unique": True}]},
    {"name": "Post", "collection": "posts", "datasource": "pg", "fields": {"title": "string", "authorId": "string"},
     "relations": {"author": {"model": "User", "type": "one", "localField": "authorId", "foreignField": "_id"}}},
]

keys = st.sampled_from(["_id", "name", "age", "tags", "addr", "addr.city", "posts", "boss", "author", "title",
                        "createdBy", "$and", "$or", "$nor", "$in", "$set", "$inc", "$match", "$lookup", "$sort",
                        "$limit", "$skip", "$project", "kind", "collection", "filter", "pipeline", "columns",
                        "alias", "path", "isArray", "subShape", "sources", "join", "edges", "root", "units",
                        "roles", "userId", "internal", "", "x"])
scalars = st.one_of(st.none(), st.booleans(), st.integers(-(2**70), 2**70), st.floats(allow_nan=True),
                    st.text(max_size=6), st.sampled_from(["User", "Post", "users", "posts", "find", "aggregate",
                                                          "insertOne", "findOneAndUpdate", "sqlite", "admin"]))
values = st.recursive(scalars, lambda inner: st.one_of(st.lists(inner, max_size=4),
                                                       st.dictionaries(keys, inner, max_size=4)), max_leaves=20)
gql = st.one_of(
    st.text(alphabet="User Post{}(),:$@ abc.posts boss author title name", max_size=60),
    st.sampled_from(["User { name, posts(limit: $l) { title, author { name } }, boss { name } }",
                     "User(condition: $c, sort: $s, skip: $k, limit: $l) { name, full, later, addr { city } }",
                     "Post(pipeline: $p) { title }", "User"]),
)

ALLOWED = (RuntimeError, TypeError, OverflowError, RecursionError, UnicodeEncodeError)
METHODS = sorted(n for n in dir(quillmoor.Registry) if not n.startswith("_") and n not in {"register", "set_fn", "clear_fns"})


def argument(name):
    if name in {"gql"}:
        return gql
    if name in {"model", "schema_name"}:
        return st.sampled_from(["User", "Post", "UserDeleted", "Nope"])
    if name == "backend":
        return st.sampled_from(["sqlite", "postgres", "mysql", "mongo", "PG"])
    if name in {"name", "new_id"}:
        return st.text(max_size=5)
    if name == "now":
        return st.integers(-(2**63), 2**63 - 1)
    if name == "probe_found":
        return st.one_of(st.none(), st.booleans())
    if name == "total":
        return st.one_of(st.none(), st.integers(-5, 50), st.floats())
    return values


@pytest.fixture(scope="module")
def registry():
    r = registry_of(MODELS)
    r.set_fn("full", lambda doc: str(doc)[:10])
    return r


@pytest.mark.parametrize("method", METHODS)
def test_any_arguments(registry, method):
    params = [p for p in inspect.signature(getattr(registry, method)).parameters]

    @settings(max_examples=150, deadline=None, suppress_health_check=list(HealthCheck))
    @given(st.fixed_dictionaries({p: argument(p) for p in params}))
    def run(kwargs):
        try:
            getattr(registry, method)(**kwargs)
        except ALLOWED:
            pass

    run()
    assert registry.has("User") and registry.can_read("User")
