"""The blog tour on a document engine.

This runs on mongomock, in memory. Against a MongoDB server the only change
is the database object: `pymongo.MongoClient(uri)["blog"]`, and
`transactions=True` on a replica set.
"""

from blog import tour
from quillmoor_host import DocumentHost
from quillmoor_host.testing import mongomock_database

tour(DocumentHost(mongomock_database("blog")))
