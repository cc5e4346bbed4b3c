#!/usr/bin/env bash
# Builds the benchmarks in Release and times reading 10^6 CSV records (about 100 MB) through
# RecordSource beside a bare libcsv loop and wc -l, then ListFields on a 1 GB file. Each timing
# is the best of three runs on a warm cache.
#   bench/run-csv-bench.sh [WORK_FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
work="${1:-$(mktemp -d /tmp/brevanto-bench.XXXXXX)}"
mkdir -p "$work"
build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRV_BENCH=ON -DBRV_TESTS=OFF >/dev/null
cmake --build "$build" --target csv_bench -j2 >/dev/null
bench="$build/bin/csv_bench"

small="$work/records-1e5.csv"
big="$work/records-1e6.csv"
huge="$work/records-1e7.csv"
[ -f "$small" ] || "$bench" generate "$small" 100000
[ -f "$big" ] || "$bench" generate "$big" 1000000
[ -f "$huge" ] || "$bench" generate "$huge" 10000000
ls -l "$small" "$big" "$huge"

best() { # best of three by the seconds column of the line matching $1
    local pattern="$1"
    shift
    for _ in 1 2 3; do "$@" | grep "^$pattern "; done | sort -k2 -n | head -1
}

echo "== 10^6 records"
cat "$big" >/dev/null
for _ in 1 2 3; do /usr/bin/env bash -c "TIMEFORMAT='wc -l     %R s'; time wc -l '$big' >/dev/null" 2>&1; done | sort -k3 -n | head -1
best bare "$bench" bare "$big"
best exact "$bench" bare-exact "$big"
best count "$bench" walk "$big"
best records "$bench" walk "$big"
best both "$bench" walk "$big"
echo "== peak memory does not grow with the file: the same walk over 10^5 records"
best both "$bench" walk "$small"
echo "== ListFields on $(du -h "$huge" | cut -f1)"
best fields "$bench" fields "$huge"
if sync && echo 3 >/proc/sys/vm/drop_caches 2>/dev/null; then
    echo "(cold cache)"
    "$bench" fields "$huge"
fi
