#!/usr/bin/env bash
# Benchmarks the download engine against curl and unzip in the same run: 1 GiB
# over loopback (time and peak memory), a 1 MiB/s limit for 20 s, and extracting
# a game-like archive. The data lives in a temporary folder, deleted afterwards.
#   bench/downloader/run.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-${TOLVANE_BUILD_DIR:-$root/build}}"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j2 --target engine_probe bench_downloader >/dev/null
work="$(mktemp -d "${TMPDIR:-/tmp}/tolvane-bench-downloads-XXXXXX")"
trap 'rm -rf "$work"' EXIT
"$build/bench/downloader/bench_downloader" "$build/bench/downloader/engine_probe" "$work"
