#!/usr/bin/env bash
# Runs the Windows back end's, platform layer's and shell's suites of build-windows/
# (built by tools/build-windows.sh unless told --no-build) under Wine, in a Wine
# prefix made for this run whose user folder has a Chinese name.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$root/build-windows"

if [ "${1:-}" != "--no-build" ]; then
  bash "$root/tools/build-windows.sh" || exit 1
fi
# Every back-end and platform suite with the helper programs they start, and the
# WebView2 shell's engine-free rules. What needs a Unix system (the /proc scan,
# signals, Wine starts of .exe games, Unix rights) is left out of their Windows
# builds.
windows_suites=(backend_bridge_tests backend_config_tests backend_downloader_tests backend_game_watch_tests
                backend_installed_tests backend_launcher_tests
                backend_logger_tests backend_varnhold_api_tests platform_processes_tests platform_services_tests
                webview2_shell_tests)

echo "== Windows tests under Wine =="
WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/tolvane-wine.XXXXXX")"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=;winebrowser.exe=d"
# Wine names the user folder after USER: a Chinese one puts every temporary and
# profile path of the tests through non-ASCII text.
export USER="玩家测试" LOGNAME="玩家测试"
cleanup() {
  wineserver -k 2>/dev/null
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
wineboot -i >/dev/null 2>&1 || { echo "wineboot failed"; exit 1; }
wineserver -p
# The image types a Windows installation registers (a fresh prefix lacks some), and
# .webp, which Windows 10 registers but Wine does not.
for type in png:image/png jpg:image/jpeg jpeg:image/jpeg bmp:image/bmp webp:image/webp; do
  wine reg add "HKCR\\.${type%%:*}" /v "Content Type" /t REG_SZ /d "${type#*:}" /f >/dev/null 2>&1 ||
    { echo "cannot register .${type%%:*} in the Wine prefix"; exit 1; }
done
ls -d "$WINEPREFIX/drive_c/users/$USER" >/dev/null || { echo "the Wine user folder is not $USER"; exit 1; }

ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" -L "^($(IFS='|'; echo "${windows_suites[*]}"))\$"
