#!/usr/bin/env bash
# Sets up, builds and runs every test: the C++ suites (back end, platform, the
# window under Xvfb, the whole launcher end to end) and the page's tests; the back
# end again under sanitizers with the fuzz targets over their saved inputs; the
# Windows build's suites under Wine and its package end to end.
#
# Builds run one after another, each using every core; a build's tests start as soon
# as it is done and run while the next build compiles, since they mostly wait on
# processes, sockets and the display rather than on the processor. Test stages that
# start game processes follow one another. Each stage's
# output is shown when it ends; a table of the stages closes the run.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export TOLVANE_BUILD_DIR="${TOLVANE_BUILD_DIR:-$root/build-test}"
build_dir="$TOLVANE_BUILD_DIR"
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
jobs="$(nproc)"

# What every build of the test command shares: warnings as errors, line tables, -O1.
check_options=(-C "$root/cmake/check-build.cmake")

stage_logs="$(mktemp -d)"
trap 'rm -rf "$stage_logs"' EXIT
run_started=$(date +%s)
stage_names=()

# stage <name> <command...>: runs the command with its output in a log of its own,
# then shows that log under the stage's name and records its time and outcome.
stage() {
  local name="$1" log started status
  shift
  log="$stage_logs/$(printf '%02d' "${#stage_names[@]}").log"
  started=$(date +%s)
  "$@" >"$log" 2>&1
  status=$?
  # Stages end side by side: one shows its log at a time.
  flock "$stage_logs/output.lock" bash -c 'echo "== $1 =="; cat "$2"' _ "$name" "$log"
  printf '%s\t%s\t%s\n' "$name" "$(($(date +%s) - started))" "$status" >"$log.result"
  return "$status"
}
foreground_stage() {
  stage_names+=("$1")
  stage "$@"
}
# The same in the background; its process id lands in $background_pid. Only this
# shell waits for it: a stage that needs another is started after that wait.
background_stage() {
  stage_names+=("$1")
  stage "$@" &
  background_pid=$!
}
# when <status> <command...>: runs the command if what it needs ended with status 0.
when() {
  if [ "$1" -ne 0 ]; then
    echo "skipped: a stage it needs failed"
    return 1
  fi
  shift
  "$@"
}

page_build() {
  cd "$root/frontend" && npm ci --no-audit --no-fund --loglevel=error && npm run build
}
page_tests() {
  cd "$root/frontend" && npm test
}
linux_build() {
  cmake -S "$root" -B "$build_dir" "${check_options[@]}" && cmake --build "$build_dir" -j"$jobs"
}
format_check() {
  # Hand-laid tables are fenced with "clang-format off/on"; everything else follows .clang-format.
  cd "$root" && git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
}
linux_tests() {
  ctest --test-dir "$build_dir" --output-on-failure -j"$jobs"
}

# Builds `dir` with the options before "--" and the targets after it, without the
# window shell and the benchmarks: WebKit is not built for sanitizers, and these
# builds run no window.
checked_build() {
  local dir="$1"
  shift
  local configure=()
  while [ "$1" != "--" ]; do configure+=("$1"); shift; done
  shift
  cmake -S "$root" -B "$dir" -DTOLVANE_BUILD_SHELL=OFF -DTOLVANE_BUILD_BENCH=OFF "${check_options[@]}" \
    "${configure[@]}" >/dev/null && cmake --build "$dir" -j"$jobs" --target "$@"
}

# Every back-end and platform suite with the helper programs they start, and every
# fuzz target once over its saved inputs (tests/fuzz/corpus and the generated ZIP
# seeds, so a fault the fuzzer once found stays fixed): one clang build with
# AddressSanitizer and UndefinedBehaviorSanitizer serves both.
asan_dir="$root/build-fuzz"
asan_build() {
  checked_build "$asan_dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTOLVANE_FUZZ=ON -- \
    tolvane_backend_checks tolvane_fuzz_targets
}
asan_tests() {
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --test-dir "$asan_dir" --output-on-failure -j"$jobs"
}

# The suites whose code runs on several threads: downloads, page commands and the
# catalogue, the settings store, the search client, the installed view's records and
# update checks, the game watch. The crash test of the settings
# store is left out: its child saves on one thread, and killing it over and over
# under ThreadSanitizer costs minutes for nothing that thread checking could find.
tsan_dir="$root/build-tsan"
test_helpers=(run_as_nobody kill_game_report end_processes_report launch_game_helper config_saver log_writer
              download_child)
thread_suites=(backend_downloader_tests backend_bridge_tests backend_config_tests backend_varnhold_api_tests
               backend_installed_tests backend_game_watch_tests)
tsan_build() {
  checked_build "$tsan_dir" -DTOLVANE_SANITIZE=thread -- "${thread_suites[@]}" "${test_helpers[@]}"
}
tsan_tests() {
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tools/tsan.supp" \
    ctest --test-dir "$tsan_dir" --output-on-failure -j"$jobs" \
      -L "^($(IFS='|'; echo "${thread_suites[*]}"))\$" -E '^ConfigCrashTest\.'
}

foreground_stage "setup" bash "$root/tools/setup-deps.sh" || exit 1
# What waits on the network more than on the processor starts at once.
background_stage "page build" page_build
page_build_pid=$background_pid
background_stage "Windows dependencies" bash "$root/tools/build-windows.sh" --dependencies-only
windows_deps_pid=$background_pid

foreground_stage "Linux build" linux_build
linux_build_status=$?
background_stage "C++ format" format_check
wait "$page_build_pid"
page_build_status=$?
# The window and end-to-end tests load the built page.
background_stage "C++ tests" when $((linux_build_status | page_build_status)) linux_tests
linux_tests_pid=$background_pid
background_stage "page tests" when "$page_build_status" page_tests

# The Windows suites and the package's end-to-end run take longest and wait most:
# they run while the sanitizer builds compile.
wait "$windows_deps_pid"
foreground_stage "Windows build" when $? bash "$root/tools/build-windows.sh"
windows_build_status=$?
wait "$linux_tests_pid"
background_stage "Windows tests under Wine" when "$windows_build_status" bash "$root/tools/test-windows.sh" --no-build
windows_tests_pid=$background_pid
background_stage "Windows package and end to end under Wine" \
  when "$windows_build_status" bash "$root/tools/package-windows.sh" --no-build
windows_package_pid=$background_pid

foreground_stage "ASan+UBSan build" asan_build
asan_build_status=$?
# Stages whose suites start and look for game processes never run beside each
# other: a game of one would count as running for the other.
wait "$windows_tests_pid" "$windows_package_pid"
background_stage "ASan+UBSan tests and fuzz replays" when "$asan_build_status" asan_tests
asan_tests_pid=$background_pid

foreground_stage "TSan build" tsan_build
tsan_build_status=$?
wait "$asan_tests_pid"
background_stage "TSan tests" when "$tsan_build_status" tsan_tests

wait

echo
echo "== stages (seconds, on $jobs cores) =="
status=0
passed=0
failed=0
for result in "$stage_logs"/*.log.result; do
  IFS=$'\t' read -r name seconds code <"$result"
  if [ "$code" -eq 0 ]; then outcome=pass; passed=$((passed + 1)); else outcome=FAIL; failed=$((failed + 1)); status=1; fi
  printf '  %-44s %5d s  %s\n' "$name" "$seconds" "$outcome"
done
printf '  %-44s %5d s\n' "whole run" "$(($(date +%s) - run_started))"
if [ "${#stage_names[@]}" -ne $((passed + failed)) ]; then
  echo "  some stages left no result"; status=1
fi
if [ "$status" -eq 0 ]; then echo "all test suites passed"; else echo "some test suites FAILED"; fi
echo "stages: $passed passed, $failed failed"
exit "$status"
