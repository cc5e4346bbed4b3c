#!/usr/bin/env bash
# Installs what is missing, builds a Release build in build/ and starts the program.
set -euo pipefail
cd "$(dirname "$0")"

scripts/deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRV_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"
exec build/bin/brevanto "$@"
