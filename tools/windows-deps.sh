#!/usr/bin/env bash
# Builds what the Windows build needs and Debian does not ship for mingw: static
# libcurl (Schannel TLS, zlib) and libzip from Debian's own source packages,
# GoogleTest from Debian's googletest sources, and a folder holding only the
# headers of the header-only libraries (nlohmann-json, spdlog, fmt, cpp-httplib).
# The result is one prefix outside the clone, keyed by the source versions, so a
# fresh clone on the same machine reuses it. Prints the prefix as its last line.
#
#   prefix=$(bash tools/windows-deps.sh)
set -euo pipefail

# Bump when the build recipe below changes: it keys the cache with the versions.
RECIPE=3
TRIPLET=x86_64-w64-mingw32
cache_root="${TOLVANE_WIN_DEPS_CACHE:-/var/cache/tolvane-win-deps}"

log() { echo "windows-deps: $*" >&2; }

source_version() {
  dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null
}

# The source versions that match the host's own packages: the same snapshot
# serves both, and the versions tell when a rebuild is due.
curl_version="$(source_version libcurl4-openssl-dev)"
libzip_version="$(source_version libzip-dev)"
httplib_version="$(source_version libcpp-httplib-dev)"
if [ -z "$curl_version" ] || [ -z "$libzip_version" ] || [ -z "$httplib_version" ]; then
  log "libcurl4-openssl-dev, libzip-dev and libcpp-httplib-dev must be installed (tools/setup-deps.sh)"
  exit 1
fi
key="curl-${curl_version}-libzip-${libzip_version}-${RECIPE}"
key="${key//[^A-Za-z0-9.+_-]/_}"
prefix="$cache_root/$key"

if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

jobs="$(nproc)"
mkdir -p "$cache_root"
work="$(mktemp -d "$cache_root/.build.XXXXXX")"
trap 'rm -rf "$work"' EXIT
staging="$work/prefix"
mkdir -p "$staging"
log "building into $prefix (takes a few minutes, once)"

# --- sources from Debian's deb-src entries, with apt's state kept private -------
mkdir -p "$work/apt/lists/partial" "$work/apt/sources.d" "$work/src"
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$work/apt/sources.d/debian.sources"
fi
if [ -f /etc/apt/sources.list ]; then
  sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >"$work/apt/sources.d/debian.list"
fi
apt_options=(-o "Dir::Etc::sourcelist=/dev/null" -o "Dir::Etc::sourceparts=$work/apt/sources.d"
             -o "Dir::State::Lists=$work/apt/lists" -o "Debug::NoLocking=1")
apt-get "${apt_options[@]}" update -q >&2
(cd "$work/src" && apt-get "${apt_options[@]}" source --download-only -q \
  "curl=$curl_version" "libzip=$libzip_version" "cpp-httplib=$httplib_version" >&2)

unpack() {  # unpack <source package> -> prints the unpacked folder
  local orig
  orig="$(ls "$work/src/$1"_*.orig.tar.* | head -n1)"
  mkdir -p "$work/src/$1"
  tar -xf "$orig" -C "$work/src/$1" --strip-components=1
  echo "$work/src/$1"
}

cross_cmake() {  # cross_cmake <source> <build> [options...]
  local source="$1" build="$2"
  shift 2
  cmake -S "$source" -B "$build" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/cmake/mingw-w64-x86_64.cmake" \
    -DTOLVANE_WIN_DEPS="$staging" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$staging" \
    -DBUILD_SHARED_LIBS=OFF "$@" >&2
  cmake --build "$build" -j"$jobs" >&2
  cmake --install "$build" >&2
}

# The three libraries are independent and install files of their own names into
# the prefix: they build side by side, each with a log shown only when it fails.
build_library() {  # build_library <name> <source> [options...]
  local name="$1" source="$2"
  shift 2
  if ! cross_cmake "$source" "$work/build/$name" "$@" >"$work/$name.log" 2>&1; then
    tail -n 40 "$work/$name.log" >&2
    log "building $name failed"
    return 1
  fi
}

log "libcurl $curl_version, libzip $libzip_version, googletest $(source_version googletest)"
# Only what the launcher uses: HTTP and HTTPS over Schannel, with zlib for
# compressed answers; no tools, no manual. The file scheme stays known, so that a
# redirect to it is refused as a protocol the launcher does not allow, as on Linux.
curl_protocols_off=()
for protocol in DICT FTP GOPHER IMAP LDAP LDAPS MQTT POP3 RTSP SMB SMTP TELNET TFTP; do
  curl_protocols_off+=(-DCURL_DISABLE_"$protocol"=ON)
done
build_library curl "$(unpack curl)" "${curl_protocols_off[@]}" \
  -DCURL_USE_SCHANNEL=ON -DCURL_ZLIB=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_USE_LIBSSH2=OFF \
  -DCURL_USE_LIBSSH=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF -DENABLE_MANUAL=OFF -DUSE_NGHTTP2=OFF &
curl_job=$!
build_library libzip "$(unpack libzip)" \
  -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF \
  -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=ON -DBUILD_TOOLS=OFF \
  -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF &
libzip_job=$!
build_library googletest /usr/src/googletest -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF &
googletest_job=$!
failed=0
for job in "$curl_job" "$libzip_job" "$googletest_job"; do
  wait "$job" || failed=1
done
[ "$failed" -eq 0 ] || exit 1

# --- header-only libraries: just their headers, never the host's whole /usr/include
log "staging headers"
headers="$staging/headers"
mkdir -p "$headers"
cp -r /usr/include/nlohmann /usr/include/spdlog /usr/include/fmt "$headers/"
# Debian's httplib.h is split for its shared library; the source package holds
# the header-only original.
cp "$(unpack cpp-httplib)/httplib.h" "$headers/httplib.h"

touch "$staging/.complete"
rm -rf "$prefix"
mv "$staging" "$prefix"
log "done"
echo "$prefix"
