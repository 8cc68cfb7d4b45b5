"""Runs a piece of Python in a child process under a CPU time and a memory
limit, so that an input that hangs, crashes or exhausts memory fails the test
that gives it instead of ending the whole run."""

import json
import os
import resource
import subprocess
import sys
import textwrap


def run_bounded(code, seconds=60, megabytes=1024):
    """The child's CompletedProcess. `code` runs with quillmoor importable."""
    env = dict(os.environ)
    sanitized = "libasan" in env.get("LD_PRELOAD", "")
    if sanitized:
        # AddressSanitizer reserves terabytes of address space up front: bound
        # the resident size through its own option instead, leaving room for
        # its shadow memory and quarantine.
        env["ASAN_OPTIONS"] = f"{env.get('ASAN_OPTIONS', '')}:hard_rss_limit_mb={megabytes * 2 + 512}"

    def limit():
        resource.setrlimit(resource.RLIMIT_CPU, (seconds, seconds))
        if not sanitized:
            size = megabytes << 20
            resource.setrlimit(resource.RLIMIT_AS, (size, size))

    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env, preexec_fn=limit,
                          capture_output=True, text=True, timeout=seconds * 3)


def result_of(code, seconds=60, megabytes=1024):
    """What the child prints as JSON on its last line; the child must exit normally."""
    done = run_bounded(code, seconds, megabytes)
    assert done.returncode == 0, f"child ended with {done.returncode}: {done.stderr[-2000:]}"
    return json.loads(done.stdout.splitlines()[-1])
