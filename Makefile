# Every target runs inside the project's build root unless this machine has
# Python 3.14 with its headers (see tools/run).

.PHONY: demo test test-sanitize bench unicode-tables clean

demo:
	tools/run tools/demo.sh

test:
	tools/run tools/test.sh

test-sanitize:
	tools/run tools/test.sh sanitize

bench:
	tools/run tools/bench.sh

unicode-tables:
	tools/run python3 tools/gen_unicode_tables.py

clean:
	rm -rf build
