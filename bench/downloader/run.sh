#!/usr/bin/env bash
# Builds the download engine benchmarks and runs them; the data lives in a
# temporary folder that is deleted afterwards.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target engine_probe bench_downloader >/dev/null
work="$(mktemp -d "${TMPDIR:-/tmp}/tolvane-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_downloader" "$build/bench/engine_probe" "$work"
