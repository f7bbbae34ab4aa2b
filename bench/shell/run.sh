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
echo "== bridge round trip"
"$root/tools/with-display" "$build/bench/shell/shell_bench" roundtrip 10000
echo "== start-up and memory against the floor ($build/bench/shell/engine_floor)"
"$root/tools/with-display" "$build/bench/shell/shell_bench" startup "$install_dir" "$build/bench/shell/engine_floor" 9 3
