#!/usr/bin/env bash
# Throughput of `brevanto-cli send` against Postfix's smtp-source, both into one smtp-sink on
# loopback: RECORDS messages of about 4 KB, delay 0, one session reused (smtp-source -d).
#
#   bench/send/throughput.sh [BUILD_DIR] [RECORDS] [REPEATS]
#
# Builds BUILD_DIR (default build-bench, Release) first. Prints each timing, the median rates and
# their ratios: Brevanto against smtp-source on one session (-s 1) and against smtp-source on as
# many sessions as Brevanto may open (-s N, N = CONNECTIONS, [SMTP] Connections, default 2). Activity logging is on, as in a real mailing; set
# LOG_ACTIVITY=0 to leave it out. SKIP_BUILD=1 uses BUILD_DIR as it is.
#
# Where the processes run decides smtp-source's rate more than anything else: each of its messages
# is four request/reply round trips, and a reply that wakes a process on another CPU costs far more
# than one on the same CPU (on a virtual machine five times more). PLACEMENT fixes it so runs can be
# compared:
#   free   the scheduler decides (the default; what a user gets, and the noisiest)
#   split  the sink on CPU 0, every client on CPU 1
#   one    the sink and every client on CPU 0 (no client can gain from a second CPU)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

build=${1:-build-bench}
records=${2:-5000}
repeats=${3:-5}
placement=${PLACEMENT:-free}
case $placement in
free) sink_cpus='' client_cpus='' ;;
split) sink_cpus=0 client_cpus=1 ;;
one) sink_cpus=0 client_cpus=0 ;;
*) echo "PLACEMENT must be free, split or one" >&2; exit 2 ;;
esac
# on_cpus CPUS COMMAND...: COMMAND on those CPUs, or wherever the scheduler puts it.
on_cpus() {
    local cpus=$1
    shift
    if [ -n "$cpus" ]; then taskset -c "$cpus" "$@"; else "$@"; fi
}
[ "${SKIP_BUILD:-0}" = 1 ] || build_bench "$build"
cli=$(cd "$build/bin" && pwd)/brevanto-cli
bare=$(cd "$build/bin" && pwd)/bench_bare_curl

work=$(mktemp -d)
trap 'stop_sink; rm -rf "$work"' EXIT
port=$(free_port)
start_sink "$port"
[ -z "$sink_cpus" ] || taskset -pc "$sink_cpus" "$SINK_PID" >/dev/null
make_mailing "$work" "$records" "$port" "${LOG_ACTIVITY:-1}"
connections=${CONNECTIONS:-2}
printf '[SMTP]\r\nServer=127.0.0.1:%s\r\nConnections=%s\r\n[LOGFILE]\r\nFormat=Comma Delimited\r\n' \
    "$port" "$connections" >"$work/app/Brevanto.ini"

src_times=()
srcn_times=()
brv_times=()
curl_times=()
for i in $(seq "$repeats"); do
    t0=$(now)
    on_cpus "$client_cpus" smtp-source -d -s 1 -m "$records" -l 4096 -f sender@example.com -t user@example.com "127.0.0.1:$port"
    t1=$(now)
    on_cpus "$client_cpus" "$cli" --app-folder "$work/app" send "$work/app/Projects/bench.brv" --yes 2>"$work/stderr" \
        || { echo "brevanto-cli failed:" >&2; tail -5 "$work/stderr" >&2; exit 1; }
    t2=$(now)
    on_cpus "$client_cpus" "$bare" "smtp://127.0.0.1:$port" "$records"
    t3=$(now)
    on_cpus "$client_cpus" smtp-source -d -s "$connections" -m "$records" -l 4096 -f sender@example.com \
        -t user@example.com "127.0.0.1:$port"
    t4=$(now)
    rm -f "$work"/app/Logs/Activity*
    s=$(echo "$t1 - $t0" | bc -l)
    b=$(echo "$t2 - $t1" | bc -l)
    c=$(echo "$t3 - $t2" | bc -l)
    src_times+=("$s")
    brv_times+=("$b")
    curl_times+=("$c")
    n=$(echo "$t4 - $t3" | bc -l)
    srcn_times+=("$n")
    printf 'run %d: smtp-source %.3f s, brevanto-cli %.3f s, bare libcurl %.3f s, smtp-source -s %d %.3f s\n' \
        "$i" "$s" "$b" "$c" "$connections" "$n"
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
best() { printf '%s\n' "$@" | sort -g | head -1; }
ms=$(median "${src_times[@]}")
mb=$(median "${brv_times[@]}")
rs=$(echo "$records / $ms" | bc -l)
rb=$(echo "$records / $mb" | bc -l)
printf 'median smtp-source:  %.3f s  %.0f msg/s\n' "$ms" "$rs"
printf 'median brevanto-cli: %.3f s  %.0f msg/s\n' "$mb" "$rb"
mc=$(median "${curl_times[@]}")
rc=$(echo "$records / $mc" | bc -l)
printf 'median bare libcurl: %.3f s  %.0f msg/s (%.2f of smtp-source)\n' "$mc" "$rc" "$(echo "$rc / $rs" | bc -l)"
printf 'ratio brevanto-cli / smtp-source: %.2f of the medians, %.2f of the best runs   (placement %s, load average: %s)\n' \
    "$(echo "$rb / $rs" | bc -l)" "$(echo "$(best "${src_times[@]}") / $(best "${brv_times[@]}")" | bc -l)" \
    "$placement" "$(cut -d' ' -f1-3 /proc/loadavg)"
mn=$(median "${srcn_times[@]}")
rn=$(echo "$records / $mn" | bc -l)
printf 'median smtp-source -s %d: %.3f s  %.0f msg/s; ratio brevanto-cli (Connections=%d) / it: %.2f\n' \
    "$connections" "$mn" "$rn" "$connections" "$(echo "$rb / $rn" | bc -l)"
