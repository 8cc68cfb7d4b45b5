#!/usr/bin/env bash
# Builds the core, its unit tests and the module, then runs the C++ tests and
# the Python tests. With "sanitize" the build uses AddressSanitizer and
# UndefinedBehaviorSanitizer, and Python runs with their runtime preloaded.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

mode=${1:-normal}
python=$(command -v python3.14 || command -v python3)
flags=(-DQUILLMOOR_TESTS=ON -DPython_EXECUTABLE="$python")
if [ "$mode" = sanitize ]; then
    build=build/sanitize
    flags+=(-DCMAKE_BUILD_TYPE=Debug -DQUILLMOOR_SANITIZE=ON)
else
    build=build/test
    flags+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
fi

cmake -S . -B "$build" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$build" -j2
ctest --test-dir "$build" --output-on-failure -j2

# The SQL tests run against real PostgreSQL and MariaDB servers (and SQLite,
# in process). Without root or the servers' binaries they are skipped.
if [ "$(id -u)" = 0 ] && command -v mariadbd >/dev/null && ls /usr/lib/postgresql/*/bin/pg_ctl >/dev/null 2>&1; then
    trap 'tools/dbservers.sh stop' EXIT
    while IFS= read -r line; do export "$line"; done < <(tools/dbservers.sh start)
fi

export PYTHONPATH=$PWD/$build/core-py
if [ "$mode" = sanitize ]; then
    # Python itself is not built with the sanitizers: preload their runtime,
    # and leave leak reports to the reference-count tests (the interpreter
    # keeps objects alive at exit on purpose).
    export LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
    export ASAN_OPTIONS=detect_leaks=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
"$python" -m pytest -q -p no:cacheprovider tests
