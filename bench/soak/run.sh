#!/usr/bin/env bash
# Soak of the packaged launcher driven through its page API under a display (Xvfb
# when there is none): memory, descriptors and threads over a long run.
#   bench/soak/run.sh [BUILD_DIR] [--quick]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-${TOLVANE_BUILD_DIR:-$root/build}}"
shift || true
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" >/dev/null
if [ ! -f "$root/frontend/dist/index.html" ]; then
  (cd "$root/frontend" && npm ci --no-audit --no-fund --loglevel=error && npm run build) >/dev/null
fi
cmake --build "$build" -j2 --target tolvane-launcher tolvane-launcher-e2e tolvane-fake-site >/dev/null
echo "== soak through the page API"
"$root/tools/with-display" node "$root/bench/soak/soak.mjs" "$build" "$@"
