import pathlib
import sys

import pytest

# The companion package is pure Python and runs from the source tree.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "python"))

import quillmoor  # noqa: E402


@pytest.fixture
def registry():
    return quillmoor.Registry()


@pytest.fixture
def echo(registry):
    """Sends a value through the binding and back unchanged.

    A model without fields, timestamps or computed fields gets nothing added by
    apply_write_defaults, so the result is the argument converted to the core's
    value and back.
    """
    registry.register({"name": "Echo", "timestamps": False})
    return lambda value: registry.apply_write_defaults("Echo", value)


def registry_of(definitions):
    """A Registry holding the given schema definitions."""
    r = quillmoor.Registry()
    for defn in definitions:
        r.register(defn)
    return r


from sqldb import database  # noqa: E402,F401  (fixture: an empty SQL database per back end)
