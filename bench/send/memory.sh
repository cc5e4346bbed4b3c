#!/usr/bin/env bash
# Peak resident memory of `brevanto-cli send` for lists of 10^3, 10^4 and 10^5 records into
# Postfix's smtp-sink on loopback (delay 0, activity log on), measured with /usr/bin/time -v.
#
#   bench/send/memory.sh [BUILD_DIR] [SIZES...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

build=${1:-build-bench}
shift || true
sizes=("$@")
if [ ${#sizes[@]} -eq 0 ]; then sizes=(1000 10000 100000); fi
[ "${SKIP_BUILD:-0}" = 1 ] || build_bench "$build"
cli=$(cd "$build/bin" && pwd)/brevanto-cli

work=$(mktemp -d)
trap 'stop_sink; rm -rf "$work"' EXIT
port=$(free_port)
start_sink "$port"

for n in "${sizes[@]}"; do
    rm -rf "$work/m"
    make_mailing "$work/m" "$n" "$port" 1
    /usr/bin/time -v "$cli" --app-folder "$work/m/app" send "$work/m/app/Projects/bench.brv" --yes \
        2>"$work/out" >/dev/null || { tail -5 "$work/out" >&2; exit 1; }
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/out")
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/out")
    printf '%7d records: peak RSS %6d KB, %s\n' "$n" "$rss" "$wall"
done
