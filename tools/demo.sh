#!/usr/bin/env bash
# Installs the module with pip into a fresh virtual environment and runs the
# example program against it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

python=$(command -v python3.14 || command -v python3)
venv=build/venv
[ -x "$venv/bin/python" ] || "$python" -m venv --system-site-packages "$venv"
"$venv/bin/pip" install --quiet --no-build-isolation --no-deps --force-reinstall .
"$venv/bin/python" examples/demo.py
