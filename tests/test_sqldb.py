"""The SQL test databases themselves: each back end takes bound parameters in
its own placeholder style and starts empty."""

PLACEHOLDERS = {"sqlite": ["?", "?"], "postgres": ["$1", "$2"], "mysql": ["?", "?"]}


def test_bound_parameters_round_trip(database):
    a, b = PLACEHOLDERS[database.backend]
    database.script("CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20))")
    database.execute(f"INSERT INTO t (id, name) VALUES ({a}, {b})", [1, "x'; DROP TABLE t; --"])
    assert database.execute("SELECT id, name FROM t") == [(1, "x'; DROP TABLE t; --")]
    # A question mark inside quoted text is text, not a placeholder.
    assert database.execute(f"SELECT '?', id FROM t WHERE name = {a}", ["x'; DROP TABLE t; --"]) == [("?", 1)]
