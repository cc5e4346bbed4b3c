#!/usr/bin/env bash
# The cost of the send journal: the send run with its journal against the same run without one,
# both into one Postfix smtp-sink on loopback, in turns (bench/send/JournalBench.cpp); then the
# journal's size for 10^5 records.
#
#   bench/send/journal.sh [BUILD_DIR] [RECORDS] [REPEATS]
#
# Builds BUILD_DIR (default build-bench, Release) first unless SKIP_BUILD=1. RECORDS defaults to
# 20000, REPEATS to 5. PLACEMENT (free, split, one) as in throughput.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

build=${1:-build-bench}
records=${2:-20000}
repeats=${3:-5}
case ${PLACEMENT:-free} in
free) sink_cpus='' client_cpus='' ;;
split) sink_cpus=0 client_cpus=1 ;;
one) sink_cpus=0 client_cpus=0 ;;
*) echo "PLACEMENT must be free, split or one" >&2; exit 2 ;;
esac
on_cpus() {
    local cpus=$1
    shift
    if [ -n "$cpus" ]; then taskset -c "$cpus" "$@"; else "$@"; fi
}
if [ "${SKIP_BUILD:-0}" != 1 ]; then
    build_bench "$build"
    cmake --build "$build" -j 2 --target journal_bench >/dev/null
fi
bench=$(cd "$build/bin" && pwd)/journal_bench

work=$(mktemp -d)
trap 'stop_sink; rm -rf "$work"' EXIT
port=$(free_port)
start_sink "$port"
[ -z "$sink_cpus" ] || taskset -pc "$sink_cpus" "$SINK_PID" >/dev/null

echo "== throughput, $records records, $repeats runs each"
on_cpus "$client_cpus" "$bench" "127.0.0.1:$port" "$records" "$repeats" "$work/t"
echo "== size, 100000 records"
on_cpus "$client_cpus" "$bench" "127.0.0.1:$port" 100000 1 "$work/s" | tail -1
echo "(load average: $(cut -d' ' -f1-3 /proc/loadavg))"
