#!/usr/bin/env bash
# Sets up, builds and runs every test: the C++ suites (back end, platform, the
# window under Xvfb, the whole launcher end to end) and the page's tests.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export TOLVANE_BUILD_DIR="${TOLVANE_BUILD_DIR:-$root/build-test}"
build_dir="$TOLVANE_BUILD_DIR"
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1

bash "$root/tools/build.sh" -DTOLVANE_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo || exit 1

status=0
echo "== C++ tests =="
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" || status=1

echo "== page tests =="
(cd "$root/frontend" && npm test) || status=1

echo "== C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer =="
# The back end and platform suites; the window and end-to-end suites run WebKit,
# which is not built for sanitizers.
sanitize_dir="$root/build-sanitize"
sanitize_log="$(mktemp)"
if cmake -S "$root" -B "$sanitize_dir" -DTOLVANE_SANITIZE=address,undefined -DTOLVANE_BUILD_BENCH=OFF \
     -DTOLVANE_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$sanitize_log" 2>&1 &&
   cmake --build "$sanitize_dir" -j"$(nproc)" >>"$sanitize_log" 2>&1; then
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir "$sanitize_dir" --output-on-failure -j"$(nproc)" -E 'shell_tests|launcher_e2e' || status=1
else
  tail -n 60 "$sanitize_log"; echo "the sanitizer build failed"; status=1
fi
rm -f "$sanitize_log"

echo "== Windows back end and platform suites under Wine =="
bash "$root/tools/test-windows.sh" || status=1

echo "== Windows package (WebView2 shell, checked under Wine) =="
bash "$root/tools/package-windows.sh" || status=1

if [ "$status" -eq 0 ]; then echo "all test suites passed"; else echo "some test suites FAILED"; fi
exit "$status"
