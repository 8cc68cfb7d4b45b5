#!/usr/bin/env bash
# Builds an optimised core and module and runs both benchmark suites.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

python=$(command -v python3.14 || command -v python3)
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMOOR_BENCHMARKS=ON \
    -DPython_EXECUTABLE="$python" >/dev/null
cmake --build "$build" -j2
"$build/core/quillmoor_core_bench" --benchmark_min_time=0.2s
PYTHONPATH=$PWD/$build/core-py "$python" bench/bench_module.py
PYTHONPATH=$PWD/$build/core-py "$python" bench/bench_host.py
PYTHONPATH=$PWD/$build/core-py "$python" bench/bench_restore_rows.py
# The result paths against orjson and planning against SQLAlchemy, their
# scaling and the federated merge's peak memory.
PYTHONPATH=$PWD/$build/core-py "$python" bench/compare.py
