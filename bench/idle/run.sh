#!/usr/bin/env bash
# Idle cost of the packaged launcher beside the floor program, under a display (Xvfb
# when there is none): CPU share and wake-ups, window shown and minimized.
#   bench/idle/run.sh [BUILD_DIR] [--seconds N] [--runs R]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-${TOLVANE_BUILD_DIR:-$root/build}}"
shift || true
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" >/dev/null
if [ ! -f "$root/frontend/dist/index.html" ]; then
  (cd "$root/frontend" && npm ci --no-audit --no-fund --loglevel=error && npm run build) >/dev/null
fi
cmake --build "$build" -j2 --target tolvane-launcher engine_floor >/dev/null
install_dir="$(mktemp -d "${TMPDIR:-/tmp}/tolvane-bench-idle-XXXXXX")"
trap 'rm -rf "$install_dir"' EXIT
cmake --install "$build" --prefix "$install_dir" >/dev/null
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
echo "== idle against the floor ($build/bench/shell/engine_floor)"
"$root/tools/with-display" python3 -u "$root/bench/idle/idle_bench.py" "$install_dir" "$build/bench/shell/engine_floor" "$@"
