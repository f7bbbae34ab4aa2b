#!/usr/bin/env bash
# Installs what building, running and testing the launcher needs on Debian 12.
# Safe to run again: it installs only what is missing.
set -euo pipefail

DEBIAN_PACKAGES=(
  build-essential cmake pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libcurl4-openssl-dev nlohmann-json3-dev libzip-dev libspdlog-dev libfmt-dev libssl-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev
  xvfb xauth x11-utils xdotool imagemagick webkit2gtk-driver chromium
  curl unzip zip ca-certificates
  python3                    # the idle benchmark (bench/idle)
  clang libclang-rt-14-dev  # libFuzzer for the fuzz targets (tests/fuzz)
  clang-format               # the format check of the test command
  # The Windows build, cross-compiled and tested under Wine (tools/test-windows.sh);
  # googletest brings the GoogleTest sources that tools/windows-deps.sh builds.
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 googletest
)

missing=()
for package in "${DEBIAN_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi

node_major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$node_major" -lt 20 ]; then
  echo "warning: Node.js $(node --version) is older than the page's build tools need (20.19 or newer)." >&2
fi
