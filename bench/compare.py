"""Times the planner's result paths and its per-request planning against
reference implementations of the same work, and prints one table.

Each pair is measured alternately in one run (A, B, A, B, ...) so that both
see the same machine state; the table shows medians and their ratio. Then
the scaling of each result path (10x the input) and the peak memory of a
large federated merge. Not a test: it asserts nothing.

    PYTHONPATH=build/bench/core-py python3 bench/compare.py [--quick]
"""

import gc
import pathlib
import statistics
import subprocess
import sys
import time

import orjson

import quillmoor

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "python"))

from quillmoor_host import result_columns  # noqa: E402

QUICK = "--quick" in sys.argv
# Timings on a shared machine wander by several percent from round to round;
# enough rounds keep the medians, and so the ratios, steady between runs.
ROUNDS = 5 if QUICK else 31


def median_pair(a, b, rounds=ROUNDS, inner=1):
    """Medians (seconds per call) of a and b, measured alternately."""
    ta, tb = [], []
    for _ in range(rounds):
        for fn, out in ((a, ta), (b, tb)):
            gc.collect()
            start = time.perf_counter()
            for _ in range(inner):
                fn()
            out.append((time.perf_counter() - start) / inner)
    return statistics.median(ta), statistics.median(tb)


def median_of(fn, rounds=ROUNDS):
    times = []
    for _ in range(rounds):
        gc.collect()
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def roundtrip(value):
    return lambda: orjson.loads(orjson.dumps(value))


# -- prepare_query -----------------------------------------------------------------

BOOK_MODELS = [
    {"name": "Book", "timestamps": False,
     "fields": {"title": "string", "year": "int", "authorId": "string",
                "meta": {"type": "object", "fields": {"isbn": "string", "pages": "int"}}},
     "relations": {"author": {"model": "Author", "type": "one", "localField": "authorId", "foreignField": "_id"}}},
    {"name": "Author", "timestamps": False, "fields": {"name": "string", "country": "string"}},
]


def books(n):
    return [{"_id": f"b{i}", "title": f"Title {i}", "year": 1900 + i % 120, "authorId": f"a{i % 100}",
             "meta": {"isbn": f"978-{i:09d}", "pages": 100 + i % 400},
             "author": {"_id": f"a{i % 100}", "name": f"Author {i % 100}"}} for i in range(n)]


def prepare_case(compute):
    reg = quillmoor.Registry()
    models = [dict(m) for m in BOOK_MODELS]
    query = "Book { title, year, meta { isbn }, author { name } }"
    if compute:
        models[0] = dict(models[0], computes={"label": {"fn": True, "depends": ["title"]}})
        query = "Book { title, year, meta { isbn }, author { name }, label }"
    for m in models:
        reg.register(m)
    if compute:
        reg.set_fn("label", lambda doc: doc.get("title"))
    post = reg.plan_query(query)["postprocess"]
    return reg, post


def bench_prepare(n, compute):
    reg, post = prepare_case(compute)
    docs = books(n)
    return (lambda: reg.prepare_query(post, docs)), roundtrip(docs)


# -- restore_rows ------------------------------------------------------------------

USER_MODELS = [
    {"name": "User", "timestamps": False, "fields": {"name": "string", "email": "string"},
     "relations": {"posts": {"model": "Post", "foreignField": "authorId"}}},
    {"name": "Post", "timestamps": False, "fields": {"title": "string", "authorId": "string", "views": "int"}},
]


def user_registry():
    reg = quillmoor.Registry()
    for m in USER_MODELS:
        reg.register(m)
    return reg


def joined_rows(reg, n):
    plan = reg.plan_query("User { name, email, posts { title, views } }")
    stmt = reg.dialect_translate("postgres", plan["commands"][0])["stmts"][0]
    aliases = result_columns(stmt["rowShape"])
    rows = []
    for i in range(n):
        parent = i // 4
        values = {"_id": f"u{parent}", "name": f"User {parent}", "email": f"u{parent}@example.com"}
        for alias in aliases:
            if alias not in values:
                field = alias.rsplit("_", 1)[-1]
                values[alias] = i if field in ("views",) else (f"p{i}" if field == "_id" else f"{field} {i}")
        rows.append(values)
    return stmt["rowShape"], rows


def bench_restore(n):
    reg = user_registry()
    shape, rows = joined_rows(reg, n)
    return (lambda: reg.restore_rows(shape, rows)), roundtrip(rows)


# -- merge_federated ---------------------------------------------------------------

FED_MODELS = [
    {"name": "Customer", "timestamps": False, "fields": {"name": "string", "tier": "int"},
     "relations": {"orders": {"model": "Order", "foreignField": "customerId"}}},
    {"name": "Order", "datasource": "shop", "timestamps": False,
     "fields": {"total": "number", "customerId": "string"}},
]


def bench_merge(n):
    reg = quillmoor.Registry()
    for m in FED_MODELS:
        reg.register(m)
    plan = reg.plan_federated("Customer { name, tier, orders { total } }")
    parents = [{"_id": f"c{i}", "name": f"Customer {i}", "tier": i % 5} for i in range(n)]
    children = [{"_id": f"o{i}", "total": float(i), "customerId": f"c{(i * 7919) % n}"} for i in range(n)]
    results = [parents, children]
    return (lambda: reg.merge_federated(plan, results)), roundtrip(results), plan, results


# -- planning ------------------------------------------------------------------------

def bench_planning():
    reg = user_registry()
    gql = "User(condition: $c, sort: $s) { name, email, posts { title } }"
    params = {"c": {"name": {"$ne": "x"}, "email": {"$regex": "example"}}, "s": {"name": 1}}

    def planner():
        plan = reg.plan_query(gql, params)
        return reg.dialect_translate("postgres", plan["commands"][0])

    try:
        import sqlalchemy as sa
        from sqlalchemy.dialects import postgresql
    except ImportError:
        return planner, None
    meta = sa.MetaData()
    users = sa.Table("User", meta, sa.Column("_id", sa.Text, primary_key=True), sa.Column("name", sa.Text),
                     sa.Column("email", sa.Text))
    posts = sa.Table("Post", meta, sa.Column("_id", sa.Text, primary_key=True), sa.Column("title", sa.Text),
                     sa.Column("authorId", sa.Text))
    dialect = postgresql.dialect()

    def alchemy():
        t, r0 = users.alias("t"), posts.alias("r0")
        stmt = (sa.select(t.c._id, t.c.name, t.c.email, r0.c.title.label("posts_0_title"))
                .select_from(t.outerjoin(r0, r0.c.authorId == t.c._id))
                .where(t.c.name != "x", t.c.email.regexp_match("example"))
                .order_by(t.c.name.asc()))
        return stmt.compile(dialect=dialect)

    return planner, alchemy


# -- memory --------------------------------------------------------------------------

def _status(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) * 1024
    return 0


def deep_size(value, seen=None):
    """The Python size of a JSON-shaped value: every object counted once."""
    seen = set() if seen is None else seen
    if id(value) in seen:
        return 0
    seen.add(id(value))
    size = sys.getsizeof(value)
    if isinstance(value, dict):
        size += sum(deep_size(k, seen) + deep_size(v, seen) for k, v in value.items())
    elif isinstance(value, list):
        size += sum(deep_size(v, seen) for v in value)
    return size


def merge_memory(n):
    _, _, plan, results = bench_merge(n)
    reg = quillmoor.Registry()
    for m in FED_MODELS:
        reg.register(m)
    gc.collect()
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")  # resets the peak resident size
    except OSError:
        return None
    before = _status("VmRSS:")
    merged = reg.merge_federated(plan, results)
    peak = _status("VmHWM:") - before
    del merged
    return peak, deep_size(results)


def main():
    big = 1000 if QUICK else 10_000
    rows = 10_000 if QUICK else 100_000
    print(f"{'path':58} {'quillmoor':>11} {'reference':>11} {'ratio':>7}")
    table = [
        ("prepare_query, %d docs, no compute" % big, *bench_prepare(big, False)),
        ("prepare_query, %d docs, one sync compute" % big, *bench_prepare(big, True)),
        ("restore_rows, %d rows, one to-many relation" % rows, *bench_restore(rows)),
        ("merge_federated, %d x %d" % (rows, rows), *bench_merge(rows)[:2]),
    ]
    for name, ours, ref in table:
        a, b = median_pair(ours, ref)
        print(f"{name:58} {a * 1e3:9.2f}ms {b * 1e3:9.2f}ms {a / b:7.2f}")
    planner, alchemy = bench_planning()
    if alchemy is not None:
        a, b = median_pair(planner, alchemy, inner=200)
        print(f"{'plan_query + dialect_translate vs SQLAlchemy Core':58} {a * 1e6:9.1f}us {b * 1e6:9.1f}us {a / b:7.3f}")

    print()
    print("scaling (time at 10x the input / time at 1x), quillmoor and the orjson reference")
    small = 1000 if QUICK else 10_000
    for name, make in (("prepare_query", lambda n: bench_prepare(n, False)[:2]),
                       ("restore_rows", lambda n: bench_restore(n)[:2]),
                       ("merge_federated", lambda n: bench_merge(n)[:2])):
        rounds = max(3, ROUNDS // 3)
        ours1, ref1 = median_pair(*make(small), rounds=rounds)
        ours10, ref10 = median_pair(*make(small * 10), rounds=rounds)
        print(f"  {name:20} {ours10 / ours1:6.2f} {ref10 / ref1:6.2f}")

    # In a fresh process: memory the benchmarks above freed but kept would
    # otherwise be reused without raising the peak.
    print()
    sys.stdout.flush()
    subprocess.run([sys.executable, __file__, "--memory", str(rows)], check=True)


def print_merge_memory(rows):
    memory = merge_memory(rows)
    if memory is not None:
        peak, size = memory
        print(f"merge_federated {rows} x {rows}: peak memory {peak / 2**20:.1f} MiB, "
              f"input {size / 2**20:.1f} MiB, ratio {peak / size:.2f}")


if __name__ == "__main__":
    if "--memory" in sys.argv:
        print_merge_memory(int(sys.argv[sys.argv.index("--memory") + 1]))
    else:
        main()
