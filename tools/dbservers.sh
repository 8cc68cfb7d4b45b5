#!/usr/bin/env bash
# Starts or stops the PostgreSQL and MariaDB servers the SQL tests run
# against, on loopback ports, with throw-away data under build/db. Run inside
# the build root, as root.
#
#   tools/dbservers.sh start   prints the environment the tests read
#   tools/dbservers.sh stop
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

data=$PWD/build/db
pg_port=${QUILLMOOR_PG_PORT:-55432}
my_port=${QUILLMOOR_MYSQL_PORT:-53306}
pg_bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)

start() {
    stop >/dev/null 2>&1 || true
    rm -rf "$data"
    mkdir -p "$data/pg" "$data/my" "$data/run"
    chown postgres "$data/pg" "$data/run"
    chown mysql "$data/my" "$data/run"
    chmod 777 "$data/run"

    runuser -u postgres -- "$pg_bin/initdb" -D "$data/pg" -A trust -U postgres >"$data/pg-init.log" 2>&1
    runuser -u postgres -- "$pg_bin/pg_ctl" -D "$data/pg" -l "$data/run/pg.log" -w \
        -o "-p $pg_port -k $data/run -c listen_addresses=127.0.0.1 -c fsync=off" start >/dev/null

    mariadb-install-db --datadir="$data/my" --user=mysql --auth-root-authentication-method=normal \
        >"$data/my-init.log" 2>&1
    mariadbd --datadir="$data/my" --user=mysql --port="$my_port" --bind-address=127.0.0.1 \
        --socket="$data/run/mysql.sock" --pid-file="$data/run/mysql.pid" --skip-grant-tables \
        --innodb-flush-log-at-trx-commit=0 >"$data/my.log" 2>&1 &
    for _ in $(seq 1 100); do
        if mariadb-admin --socket="$data/run/mysql.sock" ping >/dev/null 2>&1; then break; fi
        sleep 0.2
    done
    mariadb-admin --socket="$data/run/mysql.sock" ping >/dev/null
    mariadb --socket="$data/run/mysql.sock" -e "CREATE DATABASE IF NOT EXISTS quillmoor"

    echo "QUILLMOOR_PG_DSN=host=127.0.0.1 port=$pg_port user=postgres dbname=postgres"
    echo "QUILLMOOR_MYSQL=127.0.0.1:$my_port/quillmoor"
}

stop() {
    if [ -f "$data/pg/postmaster.pid" ]; then
        runuser -u postgres -- "$pg_bin/pg_ctl" -D "$data/pg" -m immediate stop >/dev/null 2>&1 || true
    fi
    if [ -f "$data/run/mysql.pid" ]; then
        kill "$(cat "$data/run/mysql.pid")" 2>/dev/null || true
        for _ in $(seq 1 50); do [ -f "$data/run/mysql.pid" ] || break; sleep 0.1; done
    fi
}

case "${1:-}" in
    start) start ;;
    stop) stop ;;
    *) echo "usage: tools/dbservers.sh start|stop" >&2; exit 2 ;;
esac
