#!/usr/bin/env bash
# Benchmarks the window shell from a packaged install under a display (Xvfb when
# there is none): bridge round trip, start to first paint, idle memory.
#   bench/shell/run.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
cmake --build "$build" -j2 --target tolvane-launcher shell_bench >/dev/null
install_dir="$(mktemp -d /tmp/tolvane-bench-install-XXXXXX)"
trap 'rm -rf "$install_dir"' EXIT
cmake --install "$build" --prefix "$install_dir" >/dev/null
if [ ! -f "$install_dir/frontend/dist/index.html" ]; then
  echo "(frontend/dist is not built: measuring with the placeholder page)"
  mkdir -p "$install_dir/frontend/dist"
  cp -r "$root/bench/shell/placeholder/." "$install_dir/frontend/dist/"
fi
echo "== bridge round trip"
"$root/tools/with-display" "$build/bench/shell/shell_bench" roundtrip
echo "== packaged launcher ($install_dir)"
"$root/tools/with-display" "$build/bench/shell/shell_bench" launcher "$install_dir" 7
