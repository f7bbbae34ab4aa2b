#!/usr/bin/env bash
# Sets up, builds and starts the launcher.
#   bash tools/run.sh          from the build tree (a development run: settings and
#                              logs go to app/)
#   bash tools/run.sh --demo   a packaged copy in a temporary folder, pointed at the
#                              local fake site (searches, mod and map downloads and
#                              the game download all work offline); your own
#                              config.json is never touched
# Without a display the launcher runs under Xvfb, a screenshot of its window is saved
# and the script says where.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${TOLVANE_BUILD_DIR:-$root/build}"

demo=false
case "${1:-}" in
  "") ;;
  --demo) demo=true ;;
  *) echo "usage: bash tools/run.sh [--demo]" >&2; exit 2 ;;
esac

# Runs the launcher at $1; without a display under Xvfb, saving a screenshot to $2.
start_launcher() {
  local launcher="$1" shot="$2"
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    "$launcher"
    return
  fi
  mkdir -p "$(dirname "$shot")"
  echo "No display: starting the launcher under Xvfb for a look."
  GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    "$1" & pid=$!
    sleep "${TOLVANE_SHOT_DELAY:-6}"
    if ! kill -0 "$pid" 2>/dev/null; then echo "the launcher exited early" >&2; exit 1; fi
    import -window root -crop 900x600+0+0 +repage "$2"
    kill "$pid"; wait "$pid" 2>/dev/null || true
  ' _ "$launcher" "$shot"
  echo "Screenshot of the running launcher: $shot"
}

# A free loopback port, from 8765 on.
free_port() {
  local port
  for port in $(seq 8765 8864); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  echo "no free port between 8765 and 8864" >&2
  return 1
}

# Only what runs here: the launcher, and for the demo the fake site; not the tests.
targets="tolvane-launcher"
if $demo; then targets+=" tolvane-fake-site"; fi
TOLVANE_BUILD_TARGETS="$targets" bash "$root/tools/build.sh"

if ! $demo; then
  start_launcher "$build_dir/tolvane-launcher" "$root/artifacts/launcher.png"
  exit
fi

# The packaged program reads config.json only beside its executable: install a copy
# into a temporary folder and give it settings of its own there.
demo_dir="$(mktemp -d "${TMPDIR:-/tmp}/tolvane-demo.XXXXXX")"
site_pid=""
finish() {
  if [ -n "$site_pid" ]; then kill "$site_pid" 2>/dev/null || true; wait "$site_pid" 2>/dev/null || true; fi
  rm -rf "$demo_dir"
}
trap finish EXIT

cmake --install "$build_dir" --prefix "$demo_dir/launcher" >/dev/null
port="$(free_port)"
site="http://127.0.0.1:$port"
"$build_dir/tools/fake_site/tolvane-fake-site" --port "$port" >"$demo_dir/fake-site.log" 2>&1 &
site_pid=$!
site_up=false
for _ in $(seq 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then site_up=true; break; fi
  if ! kill -0 "$site_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if ! $site_up; then
  cat "$demo_dir/fake-site.log" >&2
  echo "the fake site did not start" >&2
  exit 1
fi

cat >"$demo_dir/launcher/config.json" <<JSON
{
  "resource_site_url": "$site",
  "game_download_primary": "$site/files/RustedWarfare.zip",
  "game_download_backup": "$site/files/RustedWarfare.zip",
  "game_install_path": "$demo_dir/games/RustedWarfare"
}
JSON
echo "Demo: the launcher in $demo_dir/launcher, the fake site at $site (both go when the launcher closes)."
start_launcher "$demo_dir/launcher/tolvane-launcher" "$root/artifacts/launcher-demo.png"
