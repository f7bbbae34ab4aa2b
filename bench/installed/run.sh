#!/usr/bin/env bash
# The installed view on 2,000 installed mods (files and folders, most with a record):
# the back end's details as the view asks for them, then the whole view opening in
# the packaged launcher's window under a display (Xvfb when there is none).
#   bench/installed/run.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-${TOLVANE_BUILD_DIR:-$root/build}}"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" >/dev/null
if [ ! -f "$root/frontend/dist/index.html" ]; then
  (cd "$root/frontend" && npm ci --no-audit --no-fund --loglevel=error && npm run build) >/dev/null
fi
cmake --build "$build" -j2 --target bench_installed tolvane-launcher tolvane-launcher-e2e tolvane-fake-site >/dev/null
status=0
"$build/bench/installed/bench_installed" || status=1
"$root/tools/with-display" node "$root/bench/installed/view.mjs" "$build" || status=1
exit "$status"
