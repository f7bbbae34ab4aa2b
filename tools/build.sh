#!/usr/bin/env bash
# Builds the page and the launcher. Extra arguments go to CMake's configure step.
# TOLVANE_BUILD_TARGETS (names separated by blanks) builds only those targets
# instead of the whole tree with its tests.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${TOLVANE_BUILD_DIR:-$root/build}"

bash "$root/tools/setup-deps.sh"

echo "== page =="
(cd "$root/frontend" && npm ci --no-audit --no-fund --loglevel=error && npm run build)

echo "== launcher =="
cmake -S "$root" -B "$build_dir" "$@"
targets=()
for target in ${TOLVANE_BUILD_TARGETS:-}; do
  targets+=(--target "$target")
done
cmake --build "$build_dir" -j"$(nproc)" "${targets[@]}"
