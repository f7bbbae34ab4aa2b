#!/usr/bin/env bash
# Sets up, builds and runs every test: the C++ suites (back end, platform, the
# window under Xvfb, the whole launcher end to end) and the page's tests; then the
# back end again under sanitizers, and the fuzz targets over their saved inputs.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export TOLVANE_BUILD_DIR="${TOLVANE_BUILD_DIR:-$root/build-test}"
build_dir="$TOLVANE_BUILD_DIR"
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1

bash "$root/tools/build.sh" -DTOLVANE_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo || exit 1

status=0
echo "== C++ format =="
# Hand-laid tables are fenced with "clang-format off/on"; everything else follows .clang-format.
(cd "$root" && git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror) || status=1

echo "== C++ tests =="
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" || status=1

echo "== page tests =="
(cd "$root/frontend" && npm test) || status=1

# Configures `dir` with the options before "--", builds the targets after it (up to
# the next "--") and runs ctest with the rest. The window shell is left out: WebKit
# is not built for sanitizers, and these builds run no window.
checked_build() {
  local title="$1" dir="$2"
  shift 2
  local configure=() targets=()
  while [ "$1" != "--" ]; do configure+=("$1"); shift; done
  shift
  while [ "$1" != "--" ]; do targets+=("$1"); shift; done
  shift
  echo "== $title =="
  local log
  log="$(mktemp)"
  if cmake -S "$root" -B "$dir" -DTOLVANE_BUILD_SHELL=OFF -DTOLVANE_BUILD_BENCH=OFF -DTOLVANE_WERROR=ON \
       -DCMAKE_BUILD_TYPE=RelWithDebInfo "${configure[@]}" >"$log" 2>&1 &&
     cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}" >>"$log" 2>&1; then
    ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" "$@" || status=1
  else
    tail -n 60 "$log"; echo "the build for \"$title\" failed"; status=1
  fi
  rm -f "$log"
}

# Every back-end and platform suite with the helper programs they start, and every
# fuzz target once over its saved inputs (tests/fuzz/corpus and the generated ZIP
# seeds, so a fault the fuzzer once found stays fixed): one clang build with
# AddressSanitizer and UndefinedBehaviorSanitizer serves both.
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  checked_build "C++ tests and fuzz replays under AddressSanitizer and UndefinedBehaviorSanitizer" \
    "$root/build-fuzz" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTOLVANE_FUZZ=ON -- \
    tolvane_backend_checks tolvane_fuzz_targets --

# The suites whose code runs on several threads: downloads, page commands and the
# catalogue, the settings store, the search client. The crash test of the settings
# store is left out: its child saves on one thread, and killing it over and over
# under ThreadSanitizer costs minutes for nothing that thread checking could find.
test_helpers=(run_as_nobody kill_game_report end_processes_report launch_game_helper config_saver log_writer
              download_child)
thread_suites=(backend_downloader_tests backend_bridge_tests backend_config_tests backend_varnhold_api_tests)
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tools/tsan.supp" \
  checked_build "C++ tests under ThreadSanitizer" "$root/build-tsan" \
    -DTOLVANE_SANITIZE=thread -- "${thread_suites[@]}" "${test_helpers[@]}" -- \
    -L "^($(IFS='|'; echo "${thread_suites[*]}"))\$" -E '^ConfigCrashTest\.'

bash "$root/tools/test-windows.sh" || status=1

echo "== Windows package (WebView2 shell, checked under Wine) =="
bash "$root/tools/package-windows.sh" || status=1

if [ "$status" -eq 0 ]; then echo "all test suites passed"; else echo "some test suites FAILED"; fi
exit "$status"
