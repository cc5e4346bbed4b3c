#!/usr/bin/env bash
# The send run over a network with latency: `brevanto-cli send` of MESSAGES 4 KB messages into
# Postfix's smtp-sink through a loopback proxy that delays each direction by half the round trip
# (bench/send/delay_proxy.py), for round trips of 10, 50 and 100 ms and 1, 2 and 4 connections
# ([SMTP] Connections). Prints msg/s against the pipelining limit, connections / round trip: a
# client that pipelines needs one round trip per message and connection.
#
#   bench/send/latency.sh [BUILD_DIR] [MESSAGES]
#
# Builds BUILD_DIR (default build-bench, Release) first unless SKIP_BUILD=1. MESSAGES defaults to
# 200; RTTS and CONNECTIONS (lists) override the round trips and connection counts.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

build=${1:-build-bench}
messages=${2:-200}
read -r -a rtts <<<"${RTTS:-10 50 100}"
read -r -a connections <<<"${CONNECTIONS:-1 2 4}"
[ "${SKIP_BUILD:-0}" = 1 ] || build_bench "$build"
cli=$(cd "$build/bin" && pwd)/brevanto-cli

work=$(mktemp -d)
proxy_pid=
trap 'stop_sink; [ -z "$proxy_pid" ] || kill "$proxy_pid" 2>/dev/null; rm -rf "$work"' EXIT
sink_port=$(free_port)
start_sink "$sink_port"

printf '%8s %11s %9s %9s %7s\n' "RTT ms" connections "msg/s" "limit" ratio
for rtt in "${rtts[@]}"; do
    /usr/bin/python3 "$here/delay_proxy.py" "$sink_port" $((rtt / 2)) >"$work/proxy.out" 2>&1 &
    proxy_pid=$!
    port=
    for _ in $(seq 100); do
        port=$(awk '/^READY/ {print $2}' "$work/proxy.out")
        [ -n "$port" ] && break
        sleep 0.1
    done
    for n in "${connections[@]}"; do
        rm -rf "$work/m"
        make_mailing "$work/m" "$messages" "$port" 0
        printf '[SMTP]\r\nServer=127.0.0.1:%s\r\nConnections=%s\r\n' "$port" "$n" >"$work/m/app/Brevanto.ini"
        start=$(now)
        "$cli" --app-folder "$work/m/app" send "$work/m/app/Projects/bench.brv" --yes >"$work/out" 2>&1 \
            || { cat "$work/out" >&2; exit 1; }
        seconds=$(echo "$(now) - $start" | bc -l)
        echo "$rtt $n $messages $seconds" | awk '{rate = $3 / $4; limit = $2 * 1000 / $1;
            printf "%8d %11d %9.1f %9.1f %7.2f\n", $1, $2, rate, limit, rate / limit}'
    done
    kill "$proxy_pid" 2>/dev/null || true
    wait "$proxy_pid" 2>/dev/null || true
    proxy_pid=
done
echo "(load average: $(cut -d' ' -f1-3 /proc/loadavg))"
