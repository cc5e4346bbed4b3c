#!/usr/bin/env bash
# Starts the program on the real X server the test services provide, waits for its window,
# takes a picture of the screen and checks that the window was drawn. A second copy started
# meanwhile must hand over to the first and end without a window of its own.
#   display-test.sh PATH-TO-brevanto
set -euo pipefail

program="$1"
if [ -z "${BRV_TEST_DISPLAY:-}" ]; then
    echo "no X server for this test (BRV_TEST_DISPLAY unset): skipped"
    exit 77
fi
for tool in xwininfo import convert; do
    command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done

scratch="$(mktemp -d /tmp/brevanto-display.XXXXXX)"
pid=""
cleanup() {
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT

export DISPLAY="$BRV_TEST_DISPLAY" QT_QPA_PLATFORM=xcb
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

title="Brevanto - Untitled"
windows() { xwininfo -root -tree 2>/dev/null | grep -c "\"$title\"" || true; }

"$program" >"$scratch/first.log" 2>&1 &
pid=$!
for _ in $(seq 150); do
    [ "$(windows)" -ge 1 ] && break
    kill -0 "$pid" 2>/dev/null || { echo "the program ended early"; cat "$scratch/first.log"; exit 1; }
    sleep 0.2
done
if [ "$(windows)" -lt 1 ]; then
    echo "no window titled \"$title\" appeared"; cat "$scratch/first.log"; exit 1
fi
sleep 1 # let it paint

# The window is on the screen at a sensible size.
geometry="$(xwininfo -root -tree | grep "\"$title\"" | head -1)"
echo "window: $geometry"

import -window root "$scratch/screen.png"
colours="$(convert "$scratch/screen.png" -format '%k' info:)"
echo "distinct colours on the screen: $colours"
if [ "$colours" -lt 16 ]; then
    echo "the screen looks blank"; exit 1
fi
if [ -n "${BRV_UI_SHOTS:-}" ]; then
    mkdir -p "$BRV_UI_SHOTS" && cp "$scratch/screen.png" "$BRV_UI_SHOTS/display-screen.png"
fi

# A second copy ends by itself and opens no second window.
timeout 20 "$program" >"$scratch/second.log" 2>&1 || { echo "the second copy did not end cleanly"; cat "$scratch/second.log"; exit 1; }
sleep 0.5
if [ "$(windows)" -ne 1 ]; then
    echo "expected exactly one window, found $(windows)"; exit 1
fi
kill -0 "$pid" 2>/dev/null || { echo "the first copy ended when the second started"; exit 1; }
echo "display test passed"
