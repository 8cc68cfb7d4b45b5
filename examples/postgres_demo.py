"""The blog tour on PostgreSQL through psycopg 3.

Connects with the libpq connection string in QUILLMOOR_PG_DSN, works in a
schema of its own and drops it at the end.
"""

import os

import psycopg

from blog import ddl, tour
from quillmoor_host import SqlHost

dsn = os.environ.get("QUILLMOOR_PG_DSN", "host=127.0.0.1 user=postgres dbname=postgres")
schema = f"quillmoor_demo_{os.getpid()}"
with psycopg.connect(dsn, autocommit=True) as connection:
    connection.execute(f"CREATE SCHEMA {schema}")
    try:
        connection.execute(f"SET search_path TO {schema}")
        for statement in ddl("postgres"):
            connection.execute(statement.encode())
        tour(SqlHost(connection, "postgres"))
    finally:
        connection.execute(f"DROP SCHEMA {schema} CASCADE")
