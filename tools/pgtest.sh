#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for kavd's tests and benchmark, reachable only through a Unix
# socket of its own:  pgtest.sh start DIR  |  pgtest.sh stop DIR
# start writes DIR/url, a libpq URL of the cluster's "postgres" database as user "kavd".
set -euo pipefail
cmd=${1:?start or stop}
dir=${2:?folder}
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[ -x "$bin/initdb" ] || { echo "pgtest: PostgreSQL server programs not found" >&2; exit 1; }
# The server refuses to run as root: it runs as the postgres user then.
as_pg() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }

stop() {
  [ -f "$dir/datadir" ] || return 0
  local data sock
  data=$(cat "$dir/datadir")
  sock=$(cat "$dir/sockdir" 2>/dev/null || true)
  as_pg "$bin/pg_ctl" -D "$data" -m immediate -w -t 30 stop >/dev/null 2>&1 || true
  case $data in /tmp/kavd-pg.*) rm -rf "$(dirname "$data")" ;; esac
  [ -n "$sock" ] && rm -rf "$sock"
  rm -f "$dir/datadir" "$dir/sockdir" "$dir/url"
}

case $cmd in
  stop) stop ;;
  start)
    stop
    rm -rf "$dir"
    mkdir -p "$dir"
    # Socket paths are short (~100 bytes), so the socket lives in a folder of its own in /tmp.
    sock=$(mktemp -d /tmp/kavd-pgsock.XXXXXX)
    data=$dir/data
    if [ "$(id -u)" -eq 0 ]; then
      chown postgres "$dir" "$sock"
      # The build tree may sit where the postgres user cannot reach; then the data goes to /tmp.
      if ! runuser -u postgres -- test -w "$dir"; then
        data=$(mktemp -d /tmp/kavd-pg.XXXXXX)/data
        chown postgres "$(dirname "$data")"
      fi
    fi
    echo "$data" >"$dir/datadir"
    echo "$sock" >"$dir/sockdir"
    as_pg "$bin/initdb" -D "$data" -A trust -U kavd --no-sync -E UTF8 --locale=C >"$sock/initdb.log" 2>&1 ||
      { cat "$sock/initdb.log" >&2; exit 1; }
    # Durability is not wanted from a cluster that lives for one test run.
    as_pg "$bin/pg_ctl" -D "$data" -l "$sock/server.log" -w -t 60 \
      -o "-c listen_addresses='' -c unix_socket_directories=$sock -c port=5432 -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=300" \
      start >/dev/null || { cat "$sock/server.log" >&2; exit 1; }
    echo "postgresql:///postgres?host=$sock&port=5432&user=kavd" >"$dir/url"
    echo "pgtest: PostgreSQL ready at $sock"
    ;;
  *) echo "usage: pgtest.sh start|stop DIR" >&2; exit 2 ;;
esac
