#!/usr/bin/env bash
# Benchmarks the window shell from a packaged install under a display (Xvfb when
# there is none): the bridge round trip, then start to first paint and idle memory
# against the floor program, measured alternately in the same run.
#   bench/shell/run.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-${TOLVANE_BUILD_DIR:-$root/build}}"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" >/dev/null
# The launcher is measured with its real page.
if [ ! -f "$root/frontend/dist/index.html" ]; then
  (cd "$root/frontend" && npm ci --no-audit --no-fund --loglevel=error && npm run build) >/dev/null
fi
cmake --build "$build" -j2 --target tolvane-launcher shell_bench engine_floor >/dev/null
install_dir="$(mktemp -d "${TMPDIR:-/tmp}/tolvane-bench-install-XXXXXX")"
trap 'rm -rf "$install_dir"' EXIT
cmake --install "$build" --prefix "$install_dir" >/dev/null
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
# The engine's own noise moves single runs by tens of per cent: each headline figure
# is the median of three runs.
runs=3
results="$install_dir/results.txt"
for run in $(seq "$runs"); do
  echo "== run $run of $runs: bridge round trip"
  "$root/tools/with-display" "$build/bench/shell/shell_bench" roundtrip 10000 | tee -a "$results"
  echo "== run $run of $runs: start-up and memory against the floor ($build/bench/shell/engine_floor)"
  "$root/tools/with-display" "$build/bench/shell/shell_bench" startup "$install_dir" "$build/bench/shell/engine_floor" 9 3 |
    tee -a "$results"
done
echo "== medians of $runs runs"
# key, target, unit
while read -r key target unit; do
  values="$(awk -v key="$key" '$1 == "RESULT" && $2 == key { print $3 }' "$results" | sort -g)"
  count="$(echo "$values" | grep -c .)" || true
  if [ "$count" -eq 0 ]; then
    echo "  $key: no figure"
    continue
  fi
  median="$(echo "$values" | sed -n "$(((count + 1) / 2))p")"
  verdict="$(awk -v m="$median" -v t="$target" 'BEGIN { print (m <= t ? "ok" : "OVER") }')"
  echo "  $key $median$unit (runs: $(echo $values)) target <= $target$unit $verdict"
done <<'TARGETS'
round_trip_p50_ms 0.3 ms
round_trip_p99_ms 1.0 ms
first_paint_ratio 1.40
idle_pss_ratio 1.13
TARGETS
