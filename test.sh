#!/usr/bin/env bash
# Installs what is missing, builds the sanitized test build and runs every test with CTest.
# Arguments are passed to ctest (for example: ./test.sh -R ProfileFile).
set -euo pipefail
cd "$(dirname "$0")"

scripts/deps.sh --test

build=build-test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DBRV_SANITIZE=ON -DBRV_WERROR=ON -DBRV_FUZZ=ON -DBRV_PACKAGE_TEST=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

# The web engine of the HTML preview trips AddressSanitizer inside its own libraries: its tests are
# built once more without the sanitizers and run after the rest (label webengine).
web=build-test-web
cmake -S . -B "$web" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DBRV_WERROR=ON >/dev/null
cmake --build "$web" -j "$(nproc)" --target ui_web_tests

# The package test (label package) builds the .deb from the Release build in build/, the one
# ./run.sh makes, and checks it with lintian; it runs once, with the sanitized build's tests.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_odr_violation=0"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

status=0
scripts/with-services.sh ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300 "$@" || status=$?
scripts/with-services.sh ctest --test-dir "$web" --output-on-failure -j "$(nproc)" --timeout 300 -L webengine \
    --no-tests=ignore "$@" || status=$?
exit "$status"
