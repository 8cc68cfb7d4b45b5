"""The blog tour on MariaDB (or MySQL) through PyMySQL.

Connects to the server at QUILLMOOR_MYSQL ("host:port"), works in a database
of its own and drops it at the end.
"""

import os

import pymysql  # type: ignore[import-untyped]  # PyMySQL ships no type information

from blog import ddl, tour
from quillmoor_host import SqlHost

address = os.environ.get("QUILLMOOR_MYSQL", "127.0.0.1:3306").partition("/")[0]
host, _, port = address.partition(":")
database = f"quillmoor_demo_{os.getpid()}"
connection = pymysql.connect(host=host, port=int(port or 3306), user="root", autocommit=True)
try:
    with connection.cursor() as cursor:
        cursor.execute(f"CREATE DATABASE {database} CHARACTER SET utf8mb4 COLLATE utf8mb4_bin")
        cursor.execute(f"USE {database}")
        for statement in ddl("mysql"):
            cursor.execute(statement)
    try:
        tour(SqlHost(connection, "mysql"))
    finally:
        with connection.cursor() as cursor:
            cursor.execute(f"DROP DATABASE {database}")
finally:
    connection.close()
