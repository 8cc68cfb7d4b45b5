"""The committed case-mapping tables match this interpreter's Unicode data."""

import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent


def test_committed_tables_are_current(tmp_path):
    out = tmp_path / "tables.inc"
    subprocess.run(
        [sys.executable, str(ROOT / "tools/gen_unicode_tables.py"), str(out)],
        check=True,
        capture_output=True,
    )
    committed = (ROOT / "core/src/text/unicode_tables.inc").read_text()
    assert out.read_text() == committed
