#!/usr/bin/env bash
# Makes the Windows package artifacts/tolvane-launcher-windows-x64.zip (exactly what
# `cmake --install build-windows` gives: the program, WebView2Loader.dll and
# frontend/dist) and checks the packaged program under Wine with a fresh prefix.
# Wine has no WebView2 runtime, so the check is the start-up and the failure path:
# the start-up line with frozen=True in logs/ beside the program, both engine
# failures and the install hint, a failure exit status within seconds, and
# config.json left as it was.
#
# Then the package end to end: the unzipped program with a stand-in engine in the
# place of WebView2Loader.dll (tests/webview2/stand_in_engine), driven by
# webview2_end_to_end_tests under a private Xvfb, in a fresh prefix whose user
# folder has a Chinese name.
#
# Without the dotnet client the WebView2 SDK cannot be restored: the script says so
# and exits 0, skipping only the Windows shell and package.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${TOLVANE_WINDOWS_BUILD_DIR:-$root/build-windows}"
artifact="$root/artifacts/tolvane-launcher-windows-x64.zip"
# Generous for a loaded machine: the failure path itself takes about a second.
start_limit_seconds=60

fail() { echo "package-windows: FAILED: $*" >&2; exit 1; }

if ! sdk_log="$(bash "$root/tools/webview2-sdk.sh" 2>&1)"; then
  echo "package-windows: SKIPPED the Windows shell and package: $(echo "$sdk_log" | tail -n 1)"
  exit 0
fi
sdk="$(echo "$sdk_log" | tail -n 1)"

if [ ! -f "$root/frontend/dist/index.html" ]; then
  (cd "$root/frontend" && npm ci --no-audit --no-fund --loglevel=error && npm run build) || fail "the page did not build"
fi

if [ "${1:-}" != "--no-build" ]; then
  bash "$root/tools/build-windows.sh" || fail "building the Windows program and its end-to-end test"
fi

work="$(mktemp -d)"
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=;winebrowser.exe=d"
cleanup() {
  wineserver -k >/dev/null 2>&1
  WINEPREFIX="$work/wine-e2e" wineserver -k >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

# --- the package --------------------------------------------------------------------
package="$work/tolvane-launcher"
cmake --install "$build_dir" --prefix "$package" >/dev/null || fail "cmake --install"
for file in tolvane-launcher.exe WebView2Loader.dll frontend/dist/index.html; do
  [ -f "$package/$file" ] || fail "the package lacks $file"
done
# Only system DLLs beside the two shipped files.
imports="$(x86_64-w64-mingw32-objdump -p "$package/tolvane-launcher.exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z')"
system_dlls=" kernel32.dll user32.dll gdi32.dll advapi32.dll shell32.dll shlwapi.dll ole32.dll oleaut32.dll \
  comdlg32.dll msvcrt.dll ws2_32.dll crypt32.dll secur32.dll bcrypt.dll normaliz.dll wldap32.dll iphlpapi.dll \
  uuid.dll version.dll "
for dll in $imports; do
  case "$system_dlls" in
    *" $dll "*) ;;
    *) fail "tolvane-launcher.exe needs $dll, which Windows does not have and the package does not ship" ;;
  esac
done
# The tests' stand-in engines never ship: the loader is the SDK's own.
cmp -s "$package/WebView2Loader.dll" "$sdk/runtimes/win-x64/native/WebView2Loader.dll" ||
  fail "the package's WebView2Loader.dll is not the SDK's"
[ -z "$(find "$package" -iname '*stand-in*')" ] || fail "the package holds a test's stand-in engine"
mkdir -p "$(dirname "$artifact")"
rm -f "$artifact"
(cd "$package" && zip -qr -X "$artifact" .) || fail "zipping the package"
echo "package-windows: $artifact ($(du -h "$artifact" | cut -f1)); imports: $(echo $imports)"

# --- the packaged program under Wine --------------------------------------------------
unset DISPLAY WAYLAND_DISPLAY
installed="$work/unpacked/Tolvane Launcher"
mkdir -p "$installed"
unzip -q "$artifact" -d "$installed" || fail "unzipping the package"
config='{"close_behavior": "minimize", "window": {"width": 1200}}'
printf '%s\n' "$config" >"$installed/config.json"
cp "$installed/config.json" "$work/config.before"

wineboot -i >/dev/null 2>&1
wineserver -p >/dev/null 2>&1
started=$(date +%s)
(cd "$installed" && timeout "$start_limit_seconds" wine ./tolvane-launcher.exe >"$work/stdout" 2>&1)
status=$?
elapsed=$(($(date +%s) - started))
log="$(ls "$installed"/logs/tolvane-*.log 2>/dev/null | head -n 1)"

check() {  # check <what> <fixed text to find in the log>
  if grep -qF -- "$2" "$log"; then echo "  ok: $1"; else echo "  MISSING: $1 ($2)"; checks_failed=1; fi
}
checks_failed=0
echo "package-windows: the packaged program under Wine (exit status $status after ${elapsed} s)"
if [ "$status" -eq 124 ]; then
  checks_failed=1; echo "  FAILED: still running after ${start_limit_seconds} s"
elif [ "$status" -eq 0 ]; then
  checks_failed=1; echo "  FAILED: exit status 0 although no engine can start"
else
  echo "  ok: failure exit status $status"
fi
if [ -z "$log" ]; then
  echo "  FAILED: no log file in logs/ beside the program"; checks_failed=1
else
  check "start-up line, packaged" "[INFO] tolvane: Tolvane Launcher 启动，frozen=True"
  check "first engine failure" "[WARNING] tolvane: Edge WebView2 启动失败，尝试关闭硬件加速的 WebView2 后端："
  check "second engine failure" "[ERROR] tolvane: 所有后端均启动失败："
  check "install hint" "提示：若系统为 Windows 10 1803 以下 / 无 WebView2 Runtime，请安装 Edge WebView2 Runtime 后重试。"
  sed 's/^/    | /' "$log"
fi
if cmp -s "$work/config.before" "$installed/config.json"; then
  echo "  ok: config.json untouched"
else
  echo "  FAILED: config.json changed"; checks_failed=1
fi
[ "$checks_failed" -eq 0 ] || fail "the packaged program's Wine checks"
echo "package-windows: the failure path passed"

# --- the package end to end, with a stand-in engine ------------------------------------
wineserver -k >/dev/null 2>&1
e2e_package="$work/e2e/Tolvane Launcher"
mkdir -p "$e2e_package"
unzip -q "$artifact" -d "$e2e_package" || fail "unzipping the package for the end-to-end run"
e2e_started=$(date +%s)
# wineboot and the tests share one display, so Wine's desktop comes up on it.
WINEPREFIX="$work/wine-e2e" USER="玩家测试" LOGNAME="玩家测试" E2E_PACKAGE="$e2e_package" \
  E2E_ENGINE="$build_dir/tests/webview2/webview2-stand-in-engine.dll" \
  E2E_TESTS="$build_dir/tests/webview2/webview2_end_to_end_tests.exe" \
  "$root/tools/with-display" bash -c '
    wineboot -i >/dev/null 2>&1 || { echo "wineboot failed"; exit 1; }
    wineserver -p
    [ -d "$WINEPREFIX/drive_c/users/$USER" ] || { echo "the Wine user folder is not $USER"; exit 1; }
    export TOLVANE_WINDOWS_PACKAGE="$(winepath -w "$E2E_PACKAGE")" TOLVANE_STAND_IN_ENGINE="$(winepath -w "$E2E_ENGINE")"
    cd "$(dirname "$E2E_TESTS")" && "'"$root"'/tools/wine-run" "$E2E_TESTS"'
e2e_status=$?
WINEPREFIX="$work/wine-e2e" wineserver -k >/dev/null 2>&1
echo "package-windows: end to end under Wine took $(($(date +%s) - e2e_started)) s"
[ "$e2e_status" -eq 0 ] || fail "the packaged program end to end under Wine"
echo "package-windows: all checks passed"
