#!/usr/bin/env bash
# Builds the window benchmark in Release and runs it on a virtual display of its own: the time
# until the main window is first on the screen (20 starts), then the HTML preview (5 processes of
# one cold and 10 later previews each).
#   bench/window/run.sh [STARTS] [PROCESSES] [PREVIEWS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRV_BENCH=ON -DBRV_TESTS=OFF >/dev/null
cmake --build "$build" --target window_bench -j2 >/dev/null

display=""
xvfb=""
for n in $(seq 150 199); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    if [ -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
    kill "$xvfb" 2>/dev/null || true
done
[ -n "$display" ] || { echo "no virtual display"; exit 1; }
scratch="$(mktemp -d /tmp/brevanto-window-bench.XXXXXX)"
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$scratch"' EXIT
export DISPLAY="$display" QT_QPA_PLATFORM=xcb HOME="$scratch" XDG_RUNTIME_DIR="$scratch"
chmod 700 "$scratch"
# The web engine refuses to start as root with its sandbox on, as the program knows.
if [ "$(id -u)" = 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi

"$build/bin/window_bench" start "${1:-20}"
"$build/bin/window_bench" preview "${2:-5}" "${3:-10}" 2>/dev/null
