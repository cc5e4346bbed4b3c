#!/usr/bin/env bash
# Runs a command with the services the tests need, and stops them afterwards:
#   - a virtual X display (Xvfb) for the tests labelled "display";
#   - a PostgreSQL server on a free loopback port, reached through psqlODBC (the ODBC path);
#   - a D-Bus session with an unlocked gnome-keyring (the secret store of protected passwords).
# Everything lives in one scratch folder, which also serves as HOME, so nothing of the user's is
# touched. SMTP peers are started by the tests themselves.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
scratch="$(mktemp -d /tmp/brevanto-services.XXXXXX)"
chmod 755 "$scratch"
pids=()

cleanup() {
    set +e
    if [ -n "${PGDATA_DIR:-}" ] && [ -d "$PGDATA_DIR" ]; then
        runuser -u postgres -- /usr/lib/postgresql/15/bin/pg_ctl -D "$PGDATA_DIR" -m immediate stop >/dev/null 2>&1
    fi
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT INT TERM

free_port() {
    /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# --- virtual display ---------------------------------------------------------------------------
if command -v Xvfb >/dev/null; then
    for n in $(seq 90 140); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
        Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
        pids+=($!)
        for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
        if [ -e "/tmp/.X11-unix/X$n" ]; then export BRV_TEST_DISPLAY=":$n"; break; fi
    done
fi

# --- PostgreSQL --------------------------------------------------------------------------------
if [ -x /usr/lib/postgresql/15/bin/initdb ] && id postgres >/dev/null 2>&1; then
    PGDATA_DIR="$scratch/pgdata"
    mkdir -p "$PGDATA_DIR" "$scratch/pgsock"
    chown postgres "$PGDATA_DIR" "$scratch/pgsock"
    pgport="$(free_port)"
    pgpass="brv-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
    printf '%s\n' "$pgpass" >"$scratch/pgpass.txt"
    chown postgres "$scratch/pgpass.txt"
    if runuser -u postgres -- /usr/lib/postgresql/15/bin/initdb -D "$PGDATA_DIR" -U postgres \
           --pwfile="$scratch/pgpass.txt" -A scram-sha-256 >"$scratch/initdb.log" 2>&1 &&
       runuser -u postgres -- /usr/lib/postgresql/15/bin/pg_ctl -D "$PGDATA_DIR" -w -t 60 \
           -o "-p $pgport -k $scratch/pgsock -c listen_addresses=127.0.0.1" \
           -l "$scratch/pgsock/postgres.log" start >/dev/null; then
        export BRV_PG_HOST=127.0.0.1 BRV_PG_PORT="$pgport" BRV_PG_USER=postgres BRV_PG_PASSWORD="$pgpass"
        export BRV_PG_SOCKET_DIR="$scratch/pgsock"
        # A scratch ODBC configuration naming the drivers, so the system's is neither needed nor touched.
        mkdir -p "$scratch/odbc"
        cat >"$scratch/odbc/odbcinst.ini" <<INI
[PostgreSQL Unicode]
Description=PostgreSQL ODBC driver (Unicode)
Driver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so

[FreeTDS]
Description=FreeTDS
Driver=/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so
INI
        : >"$scratch/odbc/odbc.ini"
        export ODBCSYSINI="$scratch/odbc" ODBCINSTINI=odbcinst.ini ODBCINI="$scratch/odbc/odbc.ini"
        if [ -x "$here/pg-fixtures.sh" ]; then
            "$here/pg-fixtures.sh" || echo "warning: PostgreSQL fixtures failed" >&2
        fi
    else
        echo "warning: PostgreSQL did not start; the ODBC tests will be skipped" >&2
        cat "$scratch/initdb.log" "$scratch/pgsock/postgres.log" 2>/dev/null | tail -5 >&2
        unset PGDATA_DIR
    fi
fi

# --- secret store and the command --------------------------------------------------------------
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share" XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
keyring_pw="brv-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
export BRV_KEYRING_PASSWORD="$keyring_pw"

set +e
dbus-run-session -- sh -c 'printf %s "$BRV_KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec "$@"' sh "$@"
rc=$?
exit $rc
