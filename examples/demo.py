"""A short tour of quillmoor: register model schemas and look them up."""

import quillmoor

registry = quillmoor.Registry()
registry.register(
    {
        "name": "User",
        "collection": "users",
        "fields": {"name": {"type": "string", "required": True}, "age": "int"},
        "relations": {"posts": {"model": "Post", "foreignField": "authorId"}},
    }
)
registry.register({"name": "Post", "fields": {"title": "string", "authorId": "string"}})

print("registered:", registry.list())
print("has User:", registry.has("User"))
print("has UserDeleted (its archive):", registry.has("UserDeleted"))
print("has Comment:", registry.has("Comment"))
