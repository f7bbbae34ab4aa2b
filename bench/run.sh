#!/usr/bin/env bash
# Runs every benchmark: each bench/<area>/run.sh builds what it needs, measures
# from a packaged install and prints its figures against their targets.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOLVANE_BUILD_DIR:-$root/build}"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" >/dev/null
status=0
for script in "$root"/bench/*/run.sh; do
  echo "### $(basename "$(dirname "$script")")"
  bash "$script" "$build" || status=1
done
exit "$status"
