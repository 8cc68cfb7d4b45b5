"""schema_datasource and resolve_datasource: which source a schema lives in and its kind."""

import pytest

import quillmoor
from conftest import registry_of


@pytest.fixture(scope="module")
def reg():
    return registry_of([
        {"name": "Plain", "timestamps": False},
        {"name": "Report", "timestamps": False, "datasource": "reports"},
        # An empty name declares no source.
        {"name": "Blank", "timestamps": False, "datasource": ""},
    ])


@pytest.mark.parametrize("model,expected", [("Plain", None), ("Report", "reports"), ("Blank", None)])
def test_schema_datasource(reg, model, expected):
    assert reg.schema_datasource(model) == expected


# (model, config, expected kind)
RESOLVE_CASES = [
    pytest.param("Plain", None, "mongo", id="no-config"),
    pytest.param("Plain", {"sources": {"default": "MySQL"}}, "mysql", id="configured-default"),
    pytest.param("Plain", {"sources": {"other": "sqlite"}}, "mongo", id="default-not-configured"),
    pytest.param("Plain", {"sources": []}, "mongo", id="sources-not-an-object"),
    pytest.param("Plain", {"other": {"default": "mysql"}}, "mongo", id="no-sources-member"),
    pytest.param("Plain", "mysql", "mongo", id="config-not-an-object"),
    pytest.param("Blank", {"sources": {"default": "pg"}}, "postgres", id="empty-name-is-default"),
    pytest.param("Report", {"sources": {"reports": "PostgreSQL"}}, "postgres", id="postgresql"),
    pytest.param("Report", {"sources": {"reports": "pg"}}, "postgres", id="pg"),
    pytest.param("Report", {"sources": {"reports": "MongoDB"}}, "mongo", id="mongodb"),
    pytest.param("Report", {"sources": {"reports": "SQLite", "default": "mysql"}}, "sqlite", id="named-source"),
]


@pytest.mark.parametrize("model,config,expected", RESOLVE_CASES)
def test_resolve_datasource(reg, model, config, expected):
    assert reg.resolve_datasource(model, config) == expected


# (model, config, message)
ERROR_CASES = [
    # Without a configuration only schemas without a declared source resolve.
    pytest.param("Report", None, "schema 绑定的数据源未在配置中声明: reports", id="declared-without-config"),
    pytest.param("Report", {"sources": {"default": "mongo"}}, "schema 绑定的数据源未在配置中声明: reports",
                 id="declared-not-configured"),
    # Every source is checked, not only the one asked for.
    pytest.param("Plain", {"sources": {"default": "mongo", "x": 5}}, "数据源 x 的 kind 必须是字符串", id="kind-not-text"),
    pytest.param("Plain", {"sources": {"x": None}}, "数据源 x 的 kind 必须是字符串", id="kind-null"),
    pytest.param("Plain", {"sources": {"x": "Oracle"}}, "不支持的后端: oracle", id="unknown-kind-lower-cased"),
    pytest.param("Plain", {"sources": {"x": "ÖRACLE"}}, "不支持的后端: öracle", id="unicode-lower-cased"),
    # Sources are checked in ascending order of name.
    pytest.param("Plain", {"sources": {"b": 5, "a": "Oracle"}}, "不支持的后端: oracle", id="first-by-name-unknown"),
    pytest.param("Plain", {"sources": {"b": "Oracle", "a": 5}}, "数据源 a 的 kind 必须是字符串", id="first-by-name-type"),
    pytest.param("Nope", None, "Schema 未注册: Nope", id="unknown-schema"),
]


@pytest.mark.parametrize("model,config,message", ERROR_CASES)
def test_resolve_datasource_errors(reg, model, config, message):
    with pytest.raises(RuntimeError) as info:
        reg.resolve_datasource(model, config)
    assert info.value.args == (message,)


def test_schema_datasource_unknown_schema(reg):
    with pytest.raises(RuntimeError) as info:
        reg.schema_datasource("Nope")
    assert info.value.args == ("Schema 未注册: Nope",)


def test_schema_name_must_be_text(reg):
    with pytest.raises(TypeError) as info:
        reg.resolve_datasource(None)
    assert "while processing 'schema_name'" in info.value.__notes__


@pytest.mark.parametrize("method,signature,doc", [
    ("schema_datasource", "($self, schema_name)", "schema 声明的数据源名（未声明 → `None`，语义为 `default`）"),
    ("resolve_datasource", "($self, schema_name, config=None)",
     "解析 schema 绑定的数据源 kind（`\"mongo\"` / `\"mysql\"` / `\"postgres\"` / `\"sqlite\"`）\n\n"
     "`config` 形状：`{ \"sources\": { \"<name>\": \"<kind>\" } }`；`None` → 单源 Mongo。"),
])
def test_signatures(method, signature, doc):
    func = getattr(quillmoor.Registry, method)
    assert func.__text_signature__ == signature
    assert func.__doc__ == doc
