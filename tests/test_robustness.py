"""Arbitrary input never crashes the module or breaks an invariant: every
method either answers or raises the exceptions its callers are promised
(RuntimeError for planner errors, TypeError / OverflowError / RecursionError
for arguments), and the registry stays usable."""

import copy
import inspect
import json
import re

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


# --- nested mutations over self and mutual relations -------------------------------

MUTATION_MODELS = [
    # "kids" links through its own name, which is also the child's relation.
    {"name": "Cat", "timestamps": False,
     "relations": {"kids": {"model": "Cat"}, "pal": {"model": "Dog", "foreignField": "cat"},
                   "bed": {"model": "Dog", "type": "one", "foreignField": "owner"}}},
    # Each links through the name of the other's relation back.
    {"name": "Dog", "timestamps": False,
     "relations": {"cat": {"model": "Cat", "foreignField": "pal"}, "odd": {"model": "Cat", "type": "tagged"}}},
]
MUTATION_RELATIONS = {m["name"]: {k: (r["model"], r.get("type", "many"), r.get("foreignField", k))
                                  for k, r in m["relations"].items()} for m in MUTATION_MODELS}

mutation_data = st.recursive(
    st.one_of(st.none(), st.integers(0, 3), st.text("ab", max_size=2)),
    lambda inner: st.one_of(st.lists(inner, max_size=3),
                            st.dictionaries(st.sampled_from(["kids", "pal", "bed", "cat", "odd", "owner", "n"]),
                                            inner, max_size=4)),
    max_leaves=12)


def expected_steps(model, data, link=None):
    """How many documents the data holds: a step each."""
    steps = 1
    for key, value in data.items():
        if key == link or key not in MUTATION_RELATIONS[model] or value is None:
            continue
        target, kind, foreign = MUTATION_RELATIONS[model][key]
        if kind == "one":
            steps += 1
        elif kind == "many":
            for item in value if isinstance(value, list) else [value]:
                if item is not None:
                    steps += expected_steps(target, dict(item) if isinstance(item, dict) else {}, foreign)
    return steps


@settings(max_examples=300, deadline=None, suppress_health_check=list(HealthCheck))
@given(model=st.sampled_from(["Cat", "Dog"]), data=mutation_data)
def test_mutations_over_self_and_mutual_relations_are_finite(model, data):
    r = registry_of(MUTATION_MODELS)
    if not isinstance(data, dict):
        with pytest.raises(RuntimeError, match="mutation 数据必须是对象"):
            r.plan_mutation(model, data)
        return
    steps = r.plan_mutation(model, data)["steps"]
    assert len(steps) == expected_steps(model, data)
    # Every placeholder names an earlier step.
    for number, step in enumerate(steps):
        for ref in re.findall(r"\{\{step\.(\d+)\._id\}\}", json.dumps(step)):
            assert int(ref) < number


# --- restore_rows against placement column by column ---------------------------------

aliases = st.sampled_from(["_id", "a", "b", "c", "d"])
path_steps = st.sampled_from(["_id", "x", "y", "z"])
row_values = st.one_of(st.none(), st.integers(0, 2), st.sampled_from(["s", "_id"]),
                       st.dictionaries(path_steps, st.integers(0, 2), max_size=2))
shapes = st.fixed_dictionaries({"columns": st.lists(st.fixed_dictionaries(
    {"alias": aliases, "path": st.lists(st.one_of(path_steps, st.just(1)), max_size=3), "isArray": st.booleans()}),
    max_size=7)})
restore_input = st.lists(st.one_of(st.dictionaries(aliases, row_values, max_size=5), st.just("not a row")),
                         max_size=5)


def placed(doc, path, value):
    """Sets a copy of value at path, creating objects on the way; no object on the way stops it."""
    if not path:
        return
    at = doc
    for step in path[:-1]:
        at = at.setdefault(step, {})
        if not isinstance(at, dict):
            return
    if value is not None:
        at[path[-1]] = copy.deepcopy(value)


def restored(shape, rows):
    columns = [(c["alias"], [s for s in c["path"] if isinstance(s, str)], c["isArray"]) for c in shape["columns"]]
    # Without a key column every row is a document of its own.
    key = next((a for a, p, arr in columns if not arr and p and p[-1] == "_id"), None)
    relations = {}
    for a, p, arr in columns:
        if arr and p:
            relations.setdefault(p[0], []).append((a, p[-1]))
    groups = {}
    for number, row in enumerate(rows):
        row = row if isinstance(row, dict) else {}
        groups.setdefault(number if key is None else json.dumps(row.get(key), sort_keys=True), []).append(row)
    docs = []
    for group in groups.values():
        doc = {}
        for a, p, arr in columns:
            if not arr:
                placed(doc, p, group[0].get(a))
        for name, members in relations.items():
            items = []
            for row in group:
                item = {}
                for a, member in members:
                    if row.get(a) is not None:
                        item.setdefault(member, row[a])
                if item:
                    items.append(item)
            doc[name] = items
        docs.append(doc)
    return docs


@settings(max_examples=300, deadline=None, suppress_health_check=list(HealthCheck))
@given(shape=shapes, rows=restore_input)
def test_restore_rows_matches_placement_column_by_column(shape, rows):
    assert quillmoor.Registry().restore_rows(shape, rows) == restored(shape, rows)


# --- merge_federated against a join edge by edge -------------------------------------

member_names = st.sampled_from(["_id", "k", "r", "s"])
join_values = st.one_of(st.none(), st.booleans(), st.integers(0, 2), st.sampled_from(["1", "true", "null"]))
merge_rows = st.lists(st.one_of(st.dictionaries(member_names, st.one_of(
    join_values, st.lists(st.dictionaries(member_names, join_values, max_size=2), max_size=2)), max_size=3),
    st.just("not a row")), max_size=4)
join_edges = st.lists(st.fixed_dictionaries({
    "rel": member_names, "local": member_names, "foreign": member_names,
    "cardinality": st.sampled_from(["one", "many"]), "key": st.sampled_from(["0", "1", "2"]),
    "path": st.lists(member_names, max_size=2)}), max_size=6)


def id_key(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        return value
    return json.dumps(value, separators=(",", ":"), sort_keys=True)


def joined(edges, results):
    documents = copy.deepcopy(results[0])
    for edge in edges:
        level = list(documents)
        for step in edge["path"]:
            reached = []
            for item in level:
                if isinstance(item, dict) and step in item:
                    member = item[step]
                    reached.extend(member if isinstance(member, list) else [member])
            level = reached
        index = {}
        for row in results[int(edge["key"])]:
            key = row.get(edge["foreign"]) if isinstance(row, dict) else None
            if key is not None:
                index.setdefault(id_key(key), []).append(row)
        for parent in (item for item in level if isinstance(item, dict)):
            key = parent.get(edge["local"])
            matches = index.get(id_key(key), []) if key is not None else []
            if edge["cardinality"] == "one":
                parent[edge["rel"]] = copy.deepcopy(matches[0]) if matches else None
            else:
                parent[edge["rel"]] = copy.deepcopy(matches)
    return documents


@settings(max_examples=300, deadline=None, suppress_health_check=list(HealthCheck))
@given(edges=join_edges, results=st.lists(merge_rows, min_size=3, max_size=3))
def test_merge_federated_matches_a_join_edge_by_edge(edges, results):
    plan = {"sources": [{"key": "0"}, {"key": "1"}, {"key": "2"}], "join": {"edges": edges}}
    expected = joined(edges, results)
    assert quillmoor.Registry().merge_federated(plan, copy.deepcopy(results)) == expected
