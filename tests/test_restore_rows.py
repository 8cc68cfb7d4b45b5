"""restore_rows: flat result rows back into nested documents."""

import pytest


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
