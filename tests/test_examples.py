"""The examples run, agree with each other, and type-check; the module's
stubs match the built module."""

import os
import pathlib
import re
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
EXAMPLES = ROOT / "examples"


def _env():
    # The run's own path (the built module) plus the companion package.
    paths = [os.environ.get("PYTHONPATH", ""), str(ROOT / "python")]
    return dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in paths if p))


def _run(*args):
    return subprocess.run([sys.executable, *args], capture_output=True, text=True, env=_env(), cwd=ROOT)


def _normalised(output):
    """Identifiers and times differ from run to run."""
    return re.sub(r"\b([a-z])_[0-9a-f]{32}\b", r"\1_…", re.sub(r"\b1[0-9]{12}\b", "<time>", output))


def test_sqlite_demo():
    result = _run("examples/demo.py")
    assert result.returncode == 0, result.stderr
    assert "-- Ada may not change Charles's post: 无写入权限" in result.stdout
    assert '"greeting": "Hello, Ada Lovelace!"' in result.stdout


def test_readme_quick_start(tmp_path):
    readme = (ROOT / "README.md").read_text()
    block = readme.split("### Quick start", 1)[1].split("```python\n", 1)[1].split("```", 1)[0]
    (tmp_path / "quick.py").write_text(block)
    result = _run(str(tmp_path / "quick.py"))
    assert result.returncode == 0, result.stderr
    assert re.fullmatch(r"\[\{'_id': 'p_[0-9a-f]{32}', 'title': 'Hello'\}\]\n", result.stdout)


@pytest.fixture(scope="module")
def document_tour():
    result = _run("examples/document_demo.py")
    assert result.returncode == 0, result.stderr
    return _normalised(result.stdout)


def test_document_tour(document_tour):
    assert "-- refused: 无写入权限" in document_tour
    assert '"title": "Analytical Engines"' in document_tour


@pytest.mark.parametrize("example, variable", [("postgres_demo.py", "QUILLMOOR_PG_DSN"),
                                               ("mariadb_demo.py", "QUILLMOOR_MYSQL")])
def test_sql_tours_agree_with_the_document_engine(example, variable, document_tour):
    if not os.environ.get(variable):
        pytest.skip(f"no {variable} for this run")
    result = _run(f"examples/{example}")
    assert result.returncode == 0, result.stderr
    assert _normalised(result.stdout) == document_tour


def test_examples_type_check_strictly(tmp_path):
    result = _run("-m", "mypy", "--strict", "--cache-dir", str(tmp_path), *sorted(str(p) for p in EXAMPLES.glob("*.py")),
                  "python/quillmoor_host")
    assert result.returncode == 0, result.stdout + result.stderr


def test_stubs_match_the_module():
    result = _run("-m", "mypy.stubtest", "--mypy-config-file", os.devnull, "quillmoor")
    assert result.returncode == 0, result.stdout + result.stderr
