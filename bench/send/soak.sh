#!/usr/bin/env bash
# Soak: `brevanto-cli send` over 10^5 records against the scripted SMTP peer of the tests, which
# refuses 1 % of the recipients, drops the connection after every 5,000th message without
# answering and stalls once (at the end of the middle message). Checks that every record got
# exactly one row that tells the truth (a refused address "Failed" with the server's words, a
# dropped or stalled message "may have been delivered", every other one "Successful", and the
# peer holding exactly the messages the log says went out whole), and reports the peak resident
# memory, the resident memory over the run, and the time against what the time-outs allow.
#
#   bench/send/soak.sh [BUILD_DIR] [RECORDS]
#
# Builds BUILD_DIR (default build-bench, Release) first unless SKIP_BUILD=1. PIPELINING=1 has the
# peer announce PIPELINING (and check the grouping), so the run sends each message's data with the
# next message's commands.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$here/common.sh"

build=${1:-build-bench}
records=${2:-100000}
reply_timeout=5
[ "${SKIP_BUILD:-0}" = 1 ] || build_bench "$build"
cli=$(cd "$build/bin" && pwd)/brevanto-cli

work=$(mktemp -d)
peer_pid=
trap '[ -z "$peer_pid" ] || kill "$peer_pid" 2>/dev/null; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

make_mailing "$work/m" "$records" 0 1
# Every 100th recipient is one the peer refuses.
/usr/bin/python3 - "$work/m/list.csv" <<'PY'
import sys
path = sys.argv[1]
lines = open(path, newline="").read().split("\r\n")
for i in range(100, len(lines) - 1, 100):
    lines[i] = "refuse" + lines[i][len("user"):]
open(path, "w", newline="").write("\r\n".join(lines))
PY

drops=()
# Off the refused ones (every 100th), which never reach the end of a message.
for ((n = 4950; n <= records; n += 5000)); do drops+=(--drop-after-dot "$n"); done
stall=$((records / 2 + 1))
pipelining=()
[ "${PIPELINING:-0}" = 1 ] && pipelining=(--pipelining)
/usr/bin/python3 "$root/tests/support/scripted_smtp.py" --folder "$work/peer" --quiet "${pipelining[@]}" \
    --refuse-prefix "refuse=550 5.1.1 Recipient address rejected" "${drops[@]}" --stall "DOT@$stall" \
    >"$work/peer.out" 2>&1 &
peer_pid=$!
for _ in $(seq 100); do
    port=$(awk '/^READY/ {print $2}' "$work/peer.out")
    [ -n "$port" ] && break
    sleep 0.1
done
printf '[SMTP]\r\nServer=127.0.0.1:%s\r\nReplyTimeout=%s\r\n[LOGFILE]\r\nFormat=Comma Delimited\r\n' \
    "$port" "$reply_timeout" >"$work/m/app/Brevanto.ini"

start=$(now)
"$cli" --app-folder "$work/m/app" send "$work/m/app/Projects/bench.brv" --yes >"$work/cli.out" 2>&1 &
cli_pid=$!
: >"$work/rss"
while kill -0 "$cli_pid" 2>/dev/null; do
    awk '/^VmRSS/ {rss=$2} /^VmHWM/ {hwm=$2} END {if (rss) print rss, hwm}' "/proc/$cli_pid/status" \
        >>"$work/rss" 2>/dev/null || true
    sleep 1
done
set +e
wait "$cli_pid"
status=$?
set -e
elapsed=$(echo "$(now) - $start" | bc)

/usr/bin/python3 - "$work" "$records" "$status" "$elapsed" "$reply_timeout" "${#drops[@]}" <<'PY'
import csv, glob, sys
work, records, status, elapsed, timeout, drop_args = sys.argv[1:]
records, status, elapsed, timeout, drops = int(records), int(status), float(elapsed), int(timeout), int(drop_args) // 2
logs = glob.glob(f"{work}/m/app/Logs/Activity*.csv")
assert len(logs) == 1, logs
rows = list(csv.reader(open(logs[0], newline="", encoding="utf-8")))[1:]
problems = []
if [int(r[0]) for r in rows] != list(range(1, records + 1)):
    problems.append(f"{len(rows)} rows, not one per record in order")
counts = {"sent": 0, "refused": 0, "maybe": 0, "other": 0}
maybe = []
for number, address, state, detail in rows:
    if address.startswith("refuse"):
        ok = state == "Failed" and "550 5.1.1 Recipient address rejected" in detail
        counts["refused" if ok else "other"] += 1
    elif state == "Successful":
        counts["sent"] += 1
    elif state == "Failed" and "may have been delivered" in detail:
        counts["maybe"] += 1
        maybe.append(int(number))
    else:
        counts["other"] += 1
        problems.append(f"record {number}: {state} {detail[:120]}")
peer_whole = sum(1 for line in open(f"{work}/peer/log") if " DATA " in line)
if peer_whole != counts["sent"] + counts["maybe"]:
    problems.append(f"the peer holds {peer_whole} whole messages, the log says {counts['sent']} sent and "
                    f"{counts['maybe']} possibly delivered")
if counts["refused"] != records // 100:
    problems.append(f"{counts['refused']} refusals logged, {records // 100} expected")
if counts["maybe"] != drops + 1:
    problems.append(f"{counts['maybe']} possibly delivered, {drops + 1} expected (drops and the stall): {maybe}")
if status != 4:
    problems.append(f"exit code {status}, 4 expected (some failed)")
samples = [tuple(map(int, line.split())) for line in open(f"{work}/rss") if line.strip()]
rss = [s[0] for s in samples]
peak = max(s[1] for s in samples) if samples else 0
def at(fraction):
    return rss[min(len(rss) - 1, int(len(rss) * fraction))] if rss else 0
print(f"records {records}: {counts['sent']} sent, {counts['refused']} refused, {counts['maybe']} possibly "
      f"delivered ({drops} drops, 1 stall), {counts['other']} other; exit code {status}")
print(f"time {elapsed:.1f} s ({records / elapsed:.0f} msg/s); the stall costs up to the reply time-out, {timeout} s")
print(f"resident memory at 10/50/90 % of the run: {at(0.1)} / {at(0.5)} / {at(0.9)} KB; peak (VmHWM) {peak} KB; "
      f"{len(rss)} samples")
if problems:
    print("PROBLEMS:\n  " + "\n  ".join(problems[:20]))
    sys.exit(1)
print("every record has exactly one truthful row")
PY
echo "(load average: $(cut -d' ' -f1-3 /proc/loadavg))"
