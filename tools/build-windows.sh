#!/usr/bin/env bash
# Cross-builds for 64-bit Windows in build-windows/: the back-end and platform suites
# with their helper programs, the WebView2 shell's engine-free tests and, where the
# WebView2 SDK can be had, the program, the stand-in engine and the end-to-end tests
# that tools/package-windows.sh runs. tools/test-windows.sh and
# tools/package-windows.sh call it unless told --no-build.
#
#   bash tools/build-windows.sh                      # dependencies, then the build
#   bash tools/build-windows.sh --dependencies-only  # libcurl, libzip, GoogleTest, SDK
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${TOLVANE_WINDOWS_BUILD_DIR:-$root/build-windows}"

bash "$root/tools/setup-deps.sh" || exit 1
deps="$(bash "$root/tools/windows-deps.sh")" || { echo "building the Windows dependencies failed"; exit 1; }
deps="$(echo "$deps" | tail -n 1)"

# The WebView2 SDK, where it can be had, adds the shell's engine-start tests (the
# program beside a stand-in engine), the program and its package.
sdk_option=()
targets=(tolvane_backend_checks webview2_shell_tests)
if sdk_log="$(bash "$root/tools/webview2-sdk.sh" 2>&1)"; then
  sdk_option=(-DTOLVANE_WEBVIEW2_SDK="$(echo "$sdk_log" | tail -n 1)")
  targets+=(tolvane-launcher webview2-stand-in-engine webview2_end_to_end_tests)
else
  echo "build-windows: the Windows shell, its engine-start tests and the package are left out:" \
       "$(echo "$sdk_log" | tail -n 1)"
fi
[ "${1:-}" = "--dependencies-only" ] && exit 0

cmake -S "$root" -B "$build_dir" -C "$root/cmake/check-build.cmake" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DTOLVANE_WIN_DEPS="$deps" "${sdk_option[@]}" \
  -DTOLVANE_BUILD_BENCH=OFF >/dev/null || { echo "configuring $build_dir failed"; exit 1; }
cmake --build "$build_dir" -j"$(nproc)" --target "${targets[@]}"
