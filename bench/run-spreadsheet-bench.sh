#!/usr/bin/env bash
# Builds the benchmarks in Release and times the listing (ListFields) and a send run's pass over
# the records of the same contact list as CSV, .xlsx, .ods (10^5 records each) and .xls (65,535
# records, the most an Excel 97-2003 sheet holds beside its header). Each figure is the fastest
# of three runs on a warm cache.
#   bench/run-spreadsheet-bench.sh [WORK_FOLDER] [RECORDS]
set -euo pipefail
cd "$(dirname "$0")/.."
work="${1:-$(mktemp -d /tmp/brevanto-bench.XXXXXX)}"
rows="${2:-100000}"
build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRV_BENCH=ON -DBRV_TESTS=OFF >/dev/null
cmake --build "$build" --target spreadsheet_bench brevanto-reader -j2 >/dev/null
[ -f "$work/contacts.xls" ] || /usr/bin/python3 bench/spreadsheet/make_spreadsheets.py "$work" "$rows"
ls -l "$work"
export BRV_READER_PATH="$PWD/$build/bin/brevanto-reader"
for f in contacts.csv contacts.xlsx contacts.ods contacts.xls; do
    sheet='Contacts$'
    [ "$f" = contacts.csv ] && sheet=-
    "$build/bin/spreadsheet_bench" "$work/$f" "$sheet" 3
done
