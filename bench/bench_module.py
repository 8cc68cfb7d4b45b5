"""Times the module's hot paths from Python: argument conversion both ways,
registration and look-ups. Prints one line per case, microseconds per call.

    make bench
"""

import timeit

import quillmoor

DOC = {
    "_id": "u_1",
    "name": "Ada Lovelace",
    "email": "ada@example.com",
    "age": 36,
    "score": 98.5,
    "active": True,
    "tags": ["math", "engines", "poetry"],
    "address": {"city": "London", "zip": "W1", "geo": {"lat": 51.5, "lng": -0.12}},
    "createdAt": 1700000000000,
    "updatedAt": 1700000000500,
    "createdBy": "u_0",
}
SCHEMA = {
    "name": "User",
    "collection": "users",
    "fields": {"name": {"type": "string", "required": True}, "email": "string", "age": "int"},
    "relations": {"posts": {"model": "Post", "foreignField": "authorId"}},
    "read": ["user", "creator"],
}
POST = {
    "name": "Post",
    "fields": {"title": "string", "authorId": "string", "body": {"type": "string", "read": ["editor"]}},
    "relations": {"author": {"model": "User", "type": "one", "localField": "authorId", "foreignField": "_id"}},
}
QUERY = "User(condition: $c, sort: $s, limit: $n) { name, email, posts(limit: $m) { title, author { name } } }"
PARAMS = {"c": {"age": {"$gte": 18}}, "s": {"name": 1}, "n": 20, "m": 5}
CTX = {"userId": "u_1", "roles": ["user"]}
# Keys not in byte order: the sort keeps the order it was given in.
SORTED_PARAMS = dict(PARAMS, s={"name": 1, "age": -1, "_id": 1})


def main():
    registry = quillmoor.Registry()
    registry.register(SCHEMA)
    registry.register({"name": "Echo", "timestamps": False})
    registry.register(POST)
    rows = [dict(DOC, _id=f"u_{i}") for i in range(100)]
    cases = {
        "has": lambda: registry.has("User"),
        "list": registry.list,
        "register": lambda: registry.register(SCHEMA),
        "echo document (in and out)": lambda: registry.apply_write_defaults("Echo", DOC),
        "echo 100 documents": lambda: registry.apply_write_defaults("Echo", rows),
        "defaults on document": lambda: registry.apply_write_defaults("User", DOC),
        "can_read with context": lambda: registry.can_read("User", CTX),
        "merge_owner_condition": lambda: registry.merge_owner_condition("User", CTX, {"a": 1}),
        "build_pipeline (2 relations)": lambda: registry.build_pipeline(QUERY, PARAMS, CTX),
        "plan_query (3-key sort)": lambda: registry.plan_query(QUERY, SORTED_PARAMS, CTX),
    }
    for name, fn in cases.items():
        timer = timeit.Timer(fn)
        n, _ = timer.autorange()
        best = min(timer.repeat(repeat=5, number=n)) / n
        print(f"{name:32s} {best * 1e6:10.2f} us")


if __name__ == "__main__":
    main()
