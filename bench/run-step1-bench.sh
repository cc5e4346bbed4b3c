#!/usr/bin/env bash
# Builds the benchmarks in Release and measures step 1 of the window:
#   - the longest stall of the user-interface thread while a SQL Server name is typed against a
#     server that accepts connections and never answers (the FreeTDS ODBC driver, set up here in a
#     scratch ODBC configuration);
#   - the time from picking a 1 GB CSV file with Browse to a filled field map.
# Under a virtual X display when Xvfb is installed (the xcb platform, as users see it), else
# offscreen.
#   bench/run-step1-bench.sh [WORK_FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
work="${1:-$(mktemp -d /tmp/brevanto-bench.XXXXXX)}"
mkdir -p "$work"
build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRV_BENCH=ON -DBRV_TESTS=OFF >/dev/null
cmake --build "$build" --target step1_bench csv_bench brevanto-reader -j2 >/dev/null
bench="$build/bin/step1_bench"

huge="$work/records-1e7.csv"
[ -f "$huge" ] || "$build/bin/csv_bench" generate "$huge" 10000000
ls -l "$huge"

mkdir -p "$work/odbc"
cat >"$work/odbc/odbcinst.ini" <<INI
[FreeTDS]
Description=FreeTDS
Driver=/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so
INI
: >"$work/odbc/odbc.ini"
export ODBCSYSINI="$work/odbc" ODBCINSTINI=odbcinst.ini ODBCINI="$work/odbc/odbc.ini"

run() {
    if command -v xvfb-run >/dev/null; then
        QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
    else
        QT_QPA_PLATFORM=offscreen "$@"
    fi
}

echo "== typing a server name against a silent server"
run "$bench" typing 20
echo "== picking a 1 GB CSV"
cat "$huge" >/dev/null # a warm cache, as after the file was just written or copied
run "$bench" pick-csv "$huge" 7
