#!/usr/bin/env bash
# Fuzzes every outside input for a while: bash bench/fuzz.sh [SECONDS per target]
# Builds the libFuzzer targets of tests/fuzz with clang in build-fuzz/, runs them one
# after another, and prints what each found. New corpus entries and crash files go
# to build-fuzz/ (never into the source tree); a crash worth keeping is copied into
# tests/fuzz/corpus/<target>/ with its fix, and the test command replays it from then on.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
build="${TOLVANE_FUZZ_BUILD_DIR:-$root/build-fuzz}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]]; then
  echo "usage: bash bench/fuzz.sh [SECONDS per target]" >&2
  exit 2
fi

targets=()
for source in "$root"/tests/fuzz/fuzz_*.cpp; do targets+=("$(basename "$source" .cpp)"); done
declare -A dictionaries=(
  [fuzz_search_answer]="$root/tests/fuzz/json.dict"
  [fuzz_config_load]="$root/tests/fuzz/json.dict"
  [fuzz_page_calls]="$root/tests/fuzz/page_calls.dict"
)

cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTOLVANE_FUZZ=ON \
  -DTOLVANE_BUILD_SHELL=OFF -DTOLVANE_BUILD_BENCH=OFF -DTOLVANE_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  >/dev/null || exit 1
cmake --build "$build" -j"$(nproc)" --target tolvane_fuzz_targets >/dev/null || {
  echo "the fuzz build failed; see: cmake --build $build" >&2
  exit 1
}

status=0
summary=()
for target in "${targets[@]}"; do
  corpus="$build/fuzz-corpus/$target"
  findings="$build/fuzz-findings/$target"
  mkdir -p "$corpus" "$findings"
  seeds=("$root/tests/fuzz/corpus/$target")
  [ -d "$build/tests/fuzz/seeds/$target" ] && seeds+=("$build/tests/fuzz/seeds/$target")
  options=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$findings/")
  [ -n "${dictionaries[$target]:-}" ] && options+=(-dict="${dictionaries[$target]}")
  log="$build/fuzz-findings/$target.log"
  echo "== $target: ${seconds}s =="
  # The first folder takes the new entries; the seed folders are only read.
  "$build/tests/fuzz/$target" "${options[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1
  code=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  coverage=$(grep -oE 'cov: [0-9]+' "$log" | tail -1)
  crashes=$(find "$findings" -maxdepth 1 -type f | wc -l)
  line="$target: ${runs:-?} inputs, ${coverage:-cov: ?}, corpus $(find "$corpus" -type f | wc -l) files, $crashes crash files"
  if [ "$code" -ne 0 ] || [ "$crashes" -gt 0 ]; then
    status=1
    line="$line: FOUND A FAULT (log: $log, inputs: $findings/)"
    grep -E '^(==[0-9]+==ERROR|fuzz check failed|SUMMARY)' "$log" | head -5
  fi
  echo "$line"
  summary+=("$line")
done

echo "== summary =="
printf '%s\n' "${summary[@]}"
exit "$status"
