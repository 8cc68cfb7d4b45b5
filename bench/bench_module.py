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
}


def main():
    registry = quillmoor.Registry()
    registry.register(SCHEMA)
    registry.register({"name": "Echo", "timestamps": False})
    rows = [dict(DOC, _id=f"u_{i}") for i in range(100)]
    cases = {
        "has": lambda: registry.has("User"),
        "list": registry.list,
        "register": lambda: registry.register(SCHEMA),
        "echo document (in and out)": lambda: registry.apply_write_defaults("Echo", DOC),
        "echo 100 documents": lambda: registry.apply_write_defaults("Echo", rows),
        "defaults on document": lambda: registry.apply_write_defaults("User", DOC),
    }
    for name, fn in cases.items():
        timer = timeit.Timer(fn)
        n, _ = timer.autorange()
        best = min(timer.repeat(repeat=5, number=n)) / n
        print(f"{name:32s} {best * 1e6:10.2f} us")


if __name__ == "__main__":
    main()
