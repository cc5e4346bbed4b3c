#!/usr/bin/env bash
# Builds the window benchmarks in Release and runs them on a virtual display of their own:
# the time until the main window is first on the screen (20 starts), and the HTML preview.
#   bench/window/run.sh [STARTS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRV_BENCH=ON -DBRV_TESTS=OFF >/dev/null
cmake --build "$build" --target window_start_bench -j2 >/dev/null

display=""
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

"$build/bin/window_start_bench" "${1:-20}"
