"""How the cost of some methods grows with the size of their input: object
building in restore_rows and merge_federated (keys in ascending and in
descending order), plan_federated with many cross-source relations,
dialect_translate with many registered schemas, and GQL text with a long tail
after the query. Each case runs in a child process of its own, so that its
peak memory is its own. Prints seconds per call and the child's peak RSS.

    tools/devroot run env PYTHONPATH=build/test/core-py python3 bench/bench_scaling.py [case ...]
"""

import resource
import subprocess
import sys
import time

import quillmoor


def restore_columns(n, descending):
    names = [f"c{i:06d}" for i in range(n)]
    if descending:
        names.reverse()
    shape = {"columns": [{"alias": "_id", "path": ["_id"]}] + [{"alias": a, "path": [a]} for a in names]}
    row = {"_id": 1, **{a: 1 for a in names}}
    return lambda r: r.restore_rows(shape, [row])


def restore_prefixes(n, descending):
    names = [f"r{i:06d}" for i in range(n)]
    if descending:
        names.reverse()
    columns = [{"alias": "_id", "path": ["_id"]}]
    columns += [{"alias": a, "path": [a, "x"], "isArray": True} for a in names]
    row = {"_id": 1, **{a: 1 for a in names}}
    return lambda r: r.restore_rows({"columns": columns}, [row])


def restore_item_members(n, descending):
    names = [f"f{i:06d}" for i in range(n)]
    if descending:
        names.reverse()
    columns = [{"alias": "_id", "path": ["_id"]}]
    columns += [{"alias": a, "path": ["rel", a], "isArray": True} for a in names]
    row = {"_id": 1, **{a: 1 for a in names}}
    return lambda r: r.restore_rows({"columns": columns}, [row])


def merge_edges(n, descending):
    names = [f"e{i:06d}" for i in range(n)]
    if descending:
        names.reverse()
    edges = [{"rel": a, "cardinality": "one", "key": "1", "local": "_id", "foreign": "pid", "path": []}
             for a in names]
    plan = {"sources": [{"key": "0"}, {"key": "1"}], "join": {"edges": edges}}
    return lambda r: r.merge_federated(plan, [[{"_id": 1}], [{"pid": 1}]])


def federated_items(n, selected):
    root = {"name": "Root", "timestamps": False,
            "fields": {"name": "string", **{f"k{i:05d}": "string" for i in range(n)}},
            "relations": {f"r{i:05d}": {"model": "Far", "type": "one", "localField": f"k{i:05d}",
                                        "foreignField": "_id"} for i in range(n)}}
    far = {"name": "Far", "datasource": "other", "timestamps": False, "fields": {"x": "string"}}
    items = " ".join(f"r{i:05d} {{ x }}" for i in range(n))
    keys = " ".join(f"k{i:05d}" for i in range(n)) if selected else ""
    query = f"Root {{ name {keys} {items} }}"

    def setup(r):
        r.register(far)
        r.register(root)

    return lambda r: r.plan_federated(query), setup


def translate_schemas(n):
    def setup(r):
        for i in range(n):
            r.register({"name": f"M{i:05d}", "fields": {"a": "string"}})
    command = {"kind": "find", "collection": f"M{n - 1:05d}", "filter": {"a": "x"}}
    return lambda r: r.dialect_translate("sqlite", command), setup


def gql_tail(megabytes, method):
    text = "Root { name }" + "," * (megabytes << 20)

    def setup(r):
        r.register({"name": "Root", "fields": {"name": "string"}})

    return lambda r: getattr(r, method)(text), setup


CASES = {
    "restore_rows 1e4 columns asc": lambda: restore_columns(10_000, False),
    "restore_rows 1e4 columns desc": lambda: restore_columns(10_000, True),
    "restore_rows 1e5 columns asc": lambda: restore_columns(100_000, False),
    "restore_rows 1e5 columns desc": lambda: restore_columns(100_000, True),
    "restore_rows 1e4 relations desc": lambda: restore_prefixes(10_000, True),
    "restore_rows 1e4 item members desc": lambda: restore_item_members(10_000, True),
    "merge_federated 1e4 edges asc": lambda: merge_edges(10_000, False),
    "merge_federated 1e4 edges desc": lambda: merge_edges(10_000, True),
    "merge_federated 1e5 edges asc": lambda: merge_edges(100_000, False),
    "merge_federated 1e5 edges desc": lambda: merge_edges(100_000, True),
    "plan_federated 1000 items": lambda: federated_items(1000, False),
    "plan_federated 3000 items": lambda: federated_items(3000, False),
    "plan_federated 3000 items, keys selected": lambda: federated_items(3000, True),
    "dialect_translate 20 schemas": lambda: translate_schemas(20),
    "dialect_translate 2000 schemas": lambda: translate_schemas(2000),
    "dialect_translate 20000 schemas": lambda: translate_schemas(20000),
    "plan_query 1 MB tail": lambda: gql_tail(1, "plan_query"),
    "plan_query 10 MB tail": lambda: gql_tail(10, "plan_query"),
    "build_pipeline 1 MB tail": lambda: gql_tail(1, "build_pipeline"),
    "build_pipeline 3 MB tail": lambda: gql_tail(3, "build_pipeline"),
}


def run_case(name):
    made = CASES[name]()
    call, setup = made if isinstance(made, tuple) else (made, None)
    registry = quillmoor.Registry()
    if setup:
        setup(registry)
    start = time.perf_counter()
    calls = 0
    while True:  # at least one call, and at least a quarter second in all
        call(registry)
        calls += 1
        elapsed = time.perf_counter() - start
        if elapsed > 0.25:
            break
    peak_mb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"{name:45s} {elapsed / calls:10.6f} s/call  peak {peak_mb:8.0f} MB", flush=True)


def main(names):
    for name in names or CASES:
        subprocess.run([sys.executable, __file__, "--case", name], check=False)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--case"]:
        run_case(sys.argv[2])
    else:
        main(sys.argv[1:])
