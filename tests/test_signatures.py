"""Every method of Registry carries its text signature, so that inspect and
help() show the real parameters."""

import inspect

import pytest

import quillmoor

SIGNATURES = [
    'register($self, defn)',
    'has($self, name)',
    'list($self)',
    'set_fn($self, fn_ref, callback)',
    'clear_fns($self)',
    'apply_write_defaults($self, model, doc)',
    'process_node($self, gql, doc, ctx=None)',
    'prepare_query($self, postprocess, items, ctx=None)',
    'strip_query($self, postprocess, items)',
    'async_fn_refs($self, model, ctx=None)',
    'inject_depends($self, gql)',
    'strip_dep_injected($self, inject_info, items)',
    'build_pipeline($self, gql, params=None, ctx=None)',
    'plan_query($self, gql, params=None, ctx=None)',
    'plan_count($self, model, filter=None)',
    'plan_exists($self, model, condition=None)',
    'plan_aggregate($self, model, pipeline)',
    'resolve_page($self, gql, params=None)',
    'plan_query_with_count($self, gql, params=None, ctx=None, total=None)',
    'restore_sort_order($self, items, ids, sort=None)',
    'sorts_by_relation($self, sort=None)',
    'can_read($self, model, ctx=None)',
    'can_write($self, model, ctx=None)',
    'readable_fields($self, model, ctx=None)',
    'writable_fields($self, model, ctx=None)',
    'readable_relations($self, model, ctx=None)',
    'should_inject_owner($self, model, ctx=None)',
    'filter_writable_data($self, model, ctx=None, data=None)',
    'merge_owner_condition($self, model, ctx=None, condition=None)',
    'plan_insert($self, model, data=None, now=0, new_id="", ctx=None)',
    'plan_insert_many($self, model, docs=None, now=0, new_ids=None, ctx=None)',
    'plan_update($self, model, condition=None, data=None, options=None, now=0, ctx=None, probe_found=None, probe_doc=None)',
    'plan_update_many($self, model, condition=None, data=None, now=0, ctx=None)',
    'plan_remove($self, model, condition=None, ctx=None, probe_found=None, probe_doc=None)',
    'plan_archive_docs($self, model, docs=None, now=0)',
    'plan_upsert($self, model, condition=None, data=None, options=None, now=0, new_id="", ctx=None)',
    'plan_mutation($self, model, data=None, now=0, new_ids=None, ctx=None)',
    'schema_datasource($self, schema_name)',
    'resolve_datasource($self, schema_name, config=None)',
    'plan_federated($self, gql, params=None, ctx=None)',
    'merge_federated($self, plan, results)',
    'dialect_translate($self, backend, cmd)',
    'restore_rows($self, shape, rows)',
    'schema_from_rows($self, rows, backend)',
    'merge_schema($self, base, overlay)',
    'process_node($self, gql, doc, ctx=None)',
]


@pytest.mark.parametrize("signature", SIGNATURES, ids=lambda s: s.split("(")[0])
def test_text_signature(signature):
    name, _, params = signature.partition("(")
    method = getattr(quillmoor.Registry, name)
    assert method.__text_signature__ == "(" + params
    inspect.signature(method)  # parses


def test_no_other_public_methods():
    public = {n for n in dir(quillmoor.Registry) if not n.startswith("_")}
    assert public == {s.split("(")[0] for s in SIGNATURES}
