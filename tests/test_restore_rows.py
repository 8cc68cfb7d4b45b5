"""restore_rows: flat result rows back into nested documents."""

import pytest

from bounded import result_of


def col(alias, path, is_array=False, **extra):
    return {"alias": alias, "path": path, "isArray": is_array, "subShape": None, **extra}


ROOT = {"columns": [col("_id", ["_id"]), col("name", ["name"])]}
POSTS = {"columns": [col("_id", ["_id"]), col("posts_0_title", ["posts", "title"], True)]}


@pytest.mark.parametrize(
    "shape, rows, expected",
    [
        (ROOT, [], []),
        ({"columns": []}, [], []),
        # Null values are left out.
        (ROOT, [{"_id": 1, "name": "a"}, {"_id": 2, "name": None}], [{"_id": 1, "name": "a"}, {"_id": 2}]),
        # Groups keep the order of their first rows; later rows add nothing to root members.
        (
            ROOT,
            [{"_id": 2, "name": "b"}, {"_id": 1, "name": "a"}, {"_id": 2, "name": "other"}],
            [{"_id": 2, "name": "b"}, {"_id": 1, "name": "a"}],
        ),
        # Without a key column every row is a document of its own.
        ({"columns": []}, [{"_id": 1}, {"x": 1}, {"y": 2}, 5], [{}, {}, {}, {}]),
        (ROOT, [{"name": "a"}, {"name": "b"}, "not a row"], [{"name": "a"}]),
        # Keys are compared as JSON values: 1, 1.0 and "1" differ; 0.0 and -0.0 do not.
        (
            ROOT,
            [{"_id": 1, "name": "int"}, {"_id": 1.0, "name": "float"}, {"_id": "1", "name": "str"}, {"_id": 1}],
            [{"_id": 1, "name": "int"}, {"_id": 1.0, "name": "float"}, {"_id": "1", "name": "str"}],
        ),
        (ROOT, [{"_id": 0.0, "name": "a"}, {"_id": -0.0, "name": "b"}], [{"_id": 0.0, "name": "a"}]),
        (
            ROOT,
            [{"_id": {"k": [1, 2]}, "name": "a"}, {"_id": {"k": [1, 2]}}, {"_id": {"k": [2, 1]}}],
            [{"_id": {"k": [1, 2]}, "name": "a"}, {"_id": {"k": [2, 1]}}],
        ),
    ],
)
def test_grouping_and_root_columns(registry, shape, rows, expected):
    assert registry.restore_rows(shape, rows) == expected


@pytest.mark.parametrize(
    "columns, row, expected",
    [
        ([col("c", ["addr", "city"])], {"c": "X"}, {"addr": {"city": "X"}}),
        ([col("c", ["addr", "city"])], {"c": None}, {"addr": {}}),
        ([col("c", ["a", "b", "c"]), col("d", ["a", "d"])], {"c": 1, "d": 2}, {"a": {"b": {"c": 1}, "d": 2}}),
        # A member on the way that is no object stops the placement.
        ([col("a", ["a"]), col("b", ["a", "x"])], {"a": 1, "b": 2}, {"a": 1}),
        # Empty paths place nothing; non-string path elements are skipped.
        ([col("a", []), col("b", [1, "b", None]), {"alias": "c"}], {"a": 1, "b": 2, "c": 3}, {"b": 2}),
        # Columns in any key order; a later column of one path wins over an earlier one.
        ([col("z", ["z"]), col("m", ["a", "m"]), col("b", ["a", "b"]), col("a", ["a", "a"]), col("z2", ["z"])],
         {"z": 1, "m": 2, "b": 3, "a": 4, "z2": 5}, {"a": {"a": 4, "b": 3, "m": 2}, "z": 5}),
        ([col("z", ["z"]), col("z2", ["z"])], {"z": 1, "z2": None}, {"z": 1}),
        # A value placed after a longer path replaces what that path built; a null one does not.
        ([col("b", ["a", "x"]), col("a", ["a"])], {"a": 1, "b": 2}, {"a": 1}),
        ([col("b", ["a", "x"]), col("a", ["a"])], {"a": None, "b": 2}, {"a": {"x": 2}}),
        ([col("a", ["a"]), col("b", ["a", "x"])], {"a": None, "b": None}, {"a": {}}),
        # An object value takes the longer paths placed after it, and only those.
        ([col("a", ["a"]), col("b", ["a", "x"])], {"a": {"y": 1}, "b": 2}, {"a": {"x": 2, "y": 1}}),
        ([col("b", ["a", "x"]), col("a", ["a"])], {"a": {"y": 1}, "b": 2}, {"a": {"y": 1}}),
        ([col("c", ["a", "x", "z"]), col("a", ["a"]), col("b", ["a", "x", "y"])],
         {"a": {"x": 1}, "b": 2, "c": 3}, {"a": {"x": 1}}),
    ],
)
def test_paths(registry, columns, row, expected):
    assert registry.restore_rows({"columns": columns}, [row]) == [expected]


def test_joined_columns_gather_items(registry):
    rows = [
        {"_id": 1, "posts_0_title": "p1"},
        {"_id": 1, "posts_0_title": "p2"},
        {"_id": 2, "posts_0_title": None},
        {"_id": 3},
    ]
    assert registry.restore_rows(POSTS, rows) == [
        {"_id": 1, "posts": [{"title": "p1"}, {"title": "p2"}]},
        {"_id": 2, "posts": []},
        {"_id": 3, "posts": []},
    ]


def test_items_of_several_relations_and_shared_names(registry):
    shape = {
        "columns": [
            col("_id", ["_id"]),
            col("posts", ["posts"]),  # replaced by the gathered items
            col("p_a", ["posts", "title"], True),
            col("p_b", ["posts", "x", "title"], True),  # same last name: the first keeps its value
            col("c_t", ["comments", "text"], True),
            col("p_n", ["posts", "n"], True),
            col("k", [], True),
        ]
    }
    rows = [
        {"_id": 1, "posts": "root", "p_a": "a1", "p_b": "b1", "c_t": "c1", "p_n": 1},
        {"_id": 1, "p_a": None, "p_b": "b2", "c_t": "c1", "p_n": None},
        {"_id": 1, "p_a": None, "p_b": None, "c_t": "c2", "p_n": None},
    ]
    # No de-duplication: every combination row yields an item per relation.
    assert registry.restore_rows(shape, rows) == [
        {
            "_id": 1,
            "posts": [{"title": "a1", "n": 1}, {"title": "b2"}],
            "comments": [{"text": "c1"}, {"text": "c1"}, {"text": "c2"}],
        }
    ]


def test_key_column(registry):
    # The first root column whose path ends in "_id" names the key.
    shape = {"columns": [col("n", ["name"]), col("uid", ["_id"]), col("other", ["x", "_id"]), col("j", ["rel", "_id"], True)]}
    rows = [{"uid": 1, "other": 5, "n": "a"}, {"uid": 1, "other": 6}, {"uid": 2, "other": 5}]
    assert registry.restore_rows(shape, rows) == [
        {"name": "a", "_id": 1, "x": {"_id": 5}, "rel": []},
        {"_id": 2, "x": {"_id": 5}, "rel": []},
    ]
    # Without one (a projection that leaves "_id" out) every row is a
    # document, whatever members the rows hold.
    shape = {"columns": [col("n", ["name"])]}
    assert registry.restore_rows(shape, [{"_id": 7, "n": "a"}, {"_id": 7, "n": "b"}, {"_id": 8}]) == [{"name": "a"}, {"name": "b"}, {}]


def test_loose_members(registry):
    # isArray that is no boolean counts as false.
    shape = {"columns": [col("_id", ["_id"]), col("t", ["posts", "t"], is_array=1)]}
    assert registry.restore_rows(shape, [{"_id": 1, "t": "x"}]) == [{"_id": 1, "posts": {"t": "x"}}]
    # Rows that are not a list count as none.
    assert registry.restore_rows(ROOT, None) == []
    assert registry.restore_rows(ROOT, {"_id": 1}) == []


@pytest.mark.parametrize(
    "shape, message",
    [
        (None, "rowShape 缺少 columns"),
        ([], "rowShape 缺少 columns"),
        ({"columns": {}}, "rowShape 缺少 columns"),
        ({"columns": [{"alias": 1, "path": ["a"]}]}, "列缺 alias"),
        ({"columns": [col("a", ["a"]), "b"]}, "列缺 alias"),
        ({"columns": [col("a", ["a"], subShape={"columns": 1})]}, "rowShape 缺少 columns"),
        ({"columns": [col("a", ["a"], subShape={"columns": [{"path": []}]})]}, "列缺 alias"),
    ],
)
def test_shape_errors(registry, shape, message):
    # The shape is read before any row, so empty rows fail the same way.
    for rows in ([], [{"a": 1}]):
        with pytest.raises(RuntimeError) as err:
            registry.restore_rows(shape, rows)
        assert err.value.args == (message,)


def test_relations_and_item_members_in_any_order(registry):
    shape = {"columns": [col("_id", ["_id"]), col("z", ["zeta", "b"], True), col("y", ["alpha", "t"], True),
                         col("x", ["zeta", "a"], True), col("w", ["zeta", "b"], True), col("v", ["mid"])]}
    rows = [{"_id": 1, "z": None, "y": "t1", "x": "a1", "w": "b1", "v": 0}, {"_id": 1, "z": "b2", "w": "bb"}]
    assert registry.restore_rows(shape, rows) == [
        {"_id": 1, "alpha": [{"t": "t1"}], "mid": 0, "zeta": [{"a": "a1", "b": "b1"}, {"b": "b2"}]}]


@pytest.mark.parametrize("depth, error", [(1000, None), (1001, "列 a 的 path 过深（超过 1000 层）"),
                                          (300_000, "列 a 的 path 过深（超过 1000 层）")])
def test_path_depth_bound(depth, error):
    # Restored documents nest no deeper than values handed in. Once a crash
    # (on a small thread stack already at 30,000 steps): run in a child
    # process, on a thread with a small stack (larger under AddressSanitizer,
    # whose frames are larger).
    got = result_of(f"""
        import json, os, threading, quillmoor
        out = []
        def run():
            try:
                doc = quillmoor.Registry().restore_rows({{"columns": [{{"alias": "a", "path": ["x"] * {depth}}}]}},
                                                        [{{"a": 1}}])[0]
                levels = 0
                while isinstance(doc, dict):
                    doc, levels = doc["x"], levels + 1
                out.append(["ok", levels, doc])
            except RuntimeError as e:
                out.append(["error", str(e)])
        threading.stack_size((1024 if "libasan" in os.environ.get("LD_PRELOAD", "") else 256) << 10)
        t = threading.Thread(target=run)
        t.start()
        t.join()
        print(json.dumps(out))
    """, seconds=60, megabytes=1024)
    assert got == ([["ok", depth, 1]] if error is None else [["error", error]])


def relation(alias, name, columns, is_array=True):
    return col(alias, [name], is_array, subShape={"columns": columns})


# users joined with their posts (each with its comments) and their team: the
# rows are every combination, as LEFT JOINs give them.
JOINED = {
    "columns": [
        col("_id", ["_id"]),
        relation("p_id", "posts", [col("p_id", ["_id"]), col("p_t", ["title"]),
                                   relation("c_id", "comments", [col("c_id", ["_id"]), col("c_x", ["text"])])]),
        relation("l_id", "likes", [col("l_id", ["_id"])]),
        relation("t_id", "team", [col("t_id", ["_id"]), col("t_n", ["name"])], is_array=False),
    ]
}


def joined_row(user, post=None, title=None, comment=None, text=None, like=None, team=None, name=None):
    return {"_id": user, "p_id": post, "p_t": title, "c_id": comment, "c_x": text, "l_id": like,
            "t_id": team, "t_n": name}


def test_relations_restore_through_sub_shapes(registry):
    rows = [
        joined_row(1, "a", "A", "c1", "x", "l1", "t", "T"),
        joined_row(1, "a", "A", "c1", "x", "l2", "t", "T"),
        joined_row(1, "a", "A", "c2", None, "l1", "t", "T"),
        joined_row(1, "a", "A", "c2", None, "l2", "t", "T"),
        joined_row(1, "b", None, None, None, "l1", "t", "T"),
        joined_row(1, "b", None, None, None, "l2", "t", "T"),
        joined_row(2),
    ]
    assert registry.restore_rows(JOINED, rows) == [
        {
            "_id": 1,
            # each item once per parent, in first-seen order, however many
            # rows the other joins multiplied it into
            "posts": [
                {"_id": "a", "title": "A", "comments": [{"_id": "c1", "text": "x"}, {"_id": "c2"}]},
                {"_id": "b", "comments": []},
            ],
            "likes": [{"_id": "l1"}, {"_id": "l2"}],
            # a to-one relation is an object
            "team": {"_id": "t", "name": "T"},
        },
        # no match: an empty list, and no member at all for a to-one relation
        {"_id": 2, "posts": [], "likes": []},
    ]


def test_rows_with_members_in_different_places(registry):
    # Rows of one result mostly share their columns, but any row may lack
    # some, carry others, or be no object: each is read for what it holds.
    shape = {"columns": [col("_id", ["_id"]), col("b", ["b"]), col("m", ["m"]),
                         col("r_t", ["r", "t"], True), col("r_u", ["r", "u"], True)]}
    rows = [
        {"_id": 1, "b": 1, "m": 1, "r_t": "x", "r_u": 1},
        {"_id": 1, "r_t": "y"},
        {"_id": 2, "a": 0, "aa": 0, "b": 2, "m": 2, "r_u": 2},
        {"_id": 3, "m": 3, "zz": 0},
        "not a row",
        {"_id": 2, "a": 0, "r_t": "z", "r_u": None},
        {"m": 4},
        {"_id": 3, "b": 3, "r_t": "w"},
    ]
    assert registry.restore_rows(shape, rows) == [
        {"_id": 1, "b": 1, "m": 1, "r": [{"t": "x", "u": 1}, {"t": "y"}]},
        {"_id": 2, "b": 2, "m": 2, "r": [{"u": 2}, {"t": "z"}]},
        {"_id": 3, "m": 3, "r": [{"t": "w"}]},
        # The rows without a key form one group, led by the one that is no object.
        {"r": []},
    ]


@pytest.mark.parametrize("users, posts", [(3, 2), (30, 20)])
def test_interleaved_rows_of_few_and_many_documents(registry, users, posts):
    # Rows of every user interleaved, each post repeated once per like, and
    # rows whose join matched nothing: a handful of rows and hundreds group
    # alike, each document and each item in the order it was first seen.
    rows = []
    for p in range(posts):
        for u in reversed(range(users)):
            for like in ("l1", "l2"):
                rows.append(joined_row(u, f"p{u}-{p}", f"t{p}" if p % 2 else None, like=like))
    rows.append(joined_row(users))
    expected = [
        {"_id": u, "posts": [{"_id": f"p{u}-{p}", "comments": [], **({"title": f"t{p}"} if p % 2 else {})}
                             for p in range(posts)],
         "likes": [{"_id": "l1"}, {"_id": "l2"}]}
        for u in reversed(range(users))
    ]
    expected.append({"_id": users, "posts": [], "likes": []})
    assert registry.restore_rows(JOINED, rows) == expected
