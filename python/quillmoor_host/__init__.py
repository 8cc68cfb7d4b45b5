"""Ready-made Hosts for the quillmoor planner.

`SqlHost` runs planned commands on SQLite, PostgreSQL or MySQL/MariaDB
through a DB-API 2.0 connection; `DocumentHost` runs them on a
pymongo-compatible database. Both offer one call per job: `read`,
`read_page`, `insert`, `insert_many`, `update`, `update_many`, `remove`,
`upsert` and `mutate`.
"""

from ._host import Host, Page, Written, WriteRefused
from .document import DocumentHost
from .sql import SqlHost, result_columns, rewrite_placeholders
from .types import Document

__all__ = ["Document", "DocumentHost", "Host", "Page", "SqlHost", "WriteRefused", "Written", "result_columns",
           "rewrite_placeholders"]
