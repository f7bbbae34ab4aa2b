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

if [ "$status" -eq 0 ]; then echo "all test suites passed"; else echo "some test suites FAILED"; fi
exit "$status"
