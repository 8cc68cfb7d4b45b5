"""Times restore_rows on the rows of one joined read: 100,000 rows of 1,000
users, each joined with 10 posts and 10 likes (two to-many relations, so
every post comes once per like). Reports the time against a JSON round trip
of the same rows through orjson, the cost of merely copying them once.

    make bench
"""

import time

import orjson

import quillmoor

USERS, POSTS, LIKES = 1000, 10, 10


def shape():
    registry = quillmoor.Registry()
    registry.register({"name": "User", "collection": "users", "timestamps": False,
                       "fields": {"name": "string", "age": "int"},
                       "relations": {"posts": {"model": "Post", "foreignField": "authorId"},
                                     "likes": {"model": "Like", "foreignField": "userId"}}})
    registry.register({"name": "Post", "collection": "posts", "timestamps": False,
                       "fields": {"title": "string", "authorId": "string"}})
    registry.register({"name": "Like", "collection": "likes", "timestamps": False,
                       "fields": {"what": "string", "userId": "string"}})
    plan = registry.plan_query("User { name, age, posts { title }, likes { what } }")
    (stmt,) = registry.dialect_translate("postgres", plan["commands"][0])["stmts"]
    return registry, stmt["rowShape"]


def rows():
    out = []
    for u in range(USERS):
        for p in range(POSTS):
            for k in range(LIKES):
                out.append({
                    "_id": f"u{u}", "name": f"user {u}", "age": 20 + u % 50,
                    "posts_0__id": f"p{u}_{p}", "posts_0_title": f"post {p} of {u}",
                    "likes_1__id": f"l{u}_{k}", "likes_1_what": f"like {k}",
                })
    return out


def best_of(fn, runs=5):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    registry, row_shape = shape()
    data = rows()
    docs = registry.restore_rows(row_shape, data)
    assert len(docs) == USERS and all(len(d["posts"]) == POSTS and len(d["likes"]) == LIKES for d in docs)
    restore = best_of(lambda: registry.restore_rows(row_shape, data))
    round_trip = best_of(lambda: orjson.loads(orjson.dumps(data)))
    print(f"restore_rows, {len(data)} rows, 2 to-many relations: {restore * 1000:.1f} ms")
    print(f"orjson.loads(orjson.dumps(rows)):              {round_trip * 1000:.1f} ms")
    print(f"ratio: {restore / round_trip:.2f}")


if __name__ == "__main__":
    main()
