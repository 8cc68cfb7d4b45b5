#!/usr/bin/env bash
# Counts the machine instructions one call of a benchmark case executes,
# under callgrind: deterministic where timings on a shared machine wander,
# so a change that saves two percent shows as two percent.
#
#   tools/devroot run tools/instructions.sh BUILD_DIR CASE [callgrind_annotate options]
#
# CASE is prepare, compute, restore, merge or plan (the cases of
# bench/compare.py, at sizes callgrind runs in seconds). BUILD_DIR holds an
# optimised module (core-py/quillmoor*.so); build it with -g for line counts.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build=$1
case_name=$2
shift 2
out=$(mktemp -t quillmoor-callgrind.XXXXXX)
trap 'rm -f "$out"' EXIT

# Only what happens inside Registry methods is counted; the fixed hash seed
# keeps dict layouts, and so the counts, the same from run to run.
PYTHONHASHSEED=0 PYTHONPATH=$PWD/$build/core-py valgrind --tool=callgrind --callgrind-out-file="$out" \
    --collect-atstart=no --toggle-collect='quillmoor::py::call_method*' \
    python3 - "$case_name" >/dev/null 2>&1 <<'PY'
import sys

sys.path.insert(0, "bench")
sys.argv = [sys.argv[0], "--quick", sys.argv[1]]
import compare  # noqa: E402

case = sys.argv[2]
if case == "prepare":
    call = compare.bench_prepare(10_000, False)[0]
elif case == "compute":
    call = compare.bench_prepare(10_000, True)[0]
elif case == "restore":
    call = compare.bench_restore(20_000)[0]
elif case == "merge":
    call = compare.bench_merge(20_000)[0]
elif case == "plan":
    plan = compare.bench_planning()[0]

    def call():
        for _ in range(100):
            plan()
else:
    sys.exit(f"unknown case {case}")
call()
PY
callgrind_annotate "$@" "$out"
