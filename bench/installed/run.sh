#!/usr/bin/env bash
# Times the details of 2,000 installed mods (files and folders, most with a record),
# as the installed view asks for them when it opens.
#   bench/installed/run.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-${TOLVANE_BUILD_DIR:-$root/build}}"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j2 --target bench_installed >/dev/null
"$build/bench/installed/bench_installed"
