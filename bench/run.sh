#!/usr/bin/env bash
# Runs every benchmark: each bench/<area>/run.sh builds what it needs, measures
# from a packaged install and prints its figures against their targets.
#   bash bench/run.sh [--quick]     --quick: the soak's short run instead of 30 minutes
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOLVANE_BUILD_DIR:-$root/build}"
quick=()
case "${1:-}" in
  "") ;;
  --quick) quick=(--quick) ;;
  *) echo "usage: bash bench/run.sh [--quick]" >&2; exit 2 ;;
esac
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" >/dev/null
status=0
for script in "$root"/bench/*/run.sh; do
  area="$(basename "$(dirname "$script")")"
  echo "### $area"
  if [ "$area" = soak ]; then
    bash "$script" "$build" "${quick[@]}" || status=1
  else
    bash "$script" "$build" || status=1
  fi
done
exit "$status"
