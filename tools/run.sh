#!/usr/bin/env bash
# Sets up, builds and starts the launcher from the build tree (a development run:
# settings and logs go to app/). Without a display it runs under Xvfb, saves a
# screenshot of the window and says where.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${TOLVANE_BUILD_DIR:-$root/build}"

bash "$root/tools/build.sh"
launcher="$build_dir/tolvane-launcher"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$launcher"
fi

shot="$root/artifacts/launcher.png"
mkdir -p "$(dirname "$shot")"
echo "No display: starting the launcher under Xvfb for a look."
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  "$1" & pid=$!
  sleep "${TOLVANE_SHOT_DELAY:-6}"
  if ! kill -0 "$pid" 2>/dev/null; then echo "the launcher exited early" >&2; exit 1; fi
  import -window root -crop 900x600+0+0 +repage "$2"
  kill "$pid"; wait "$pid" 2>/dev/null || true
' _ "$launcher" "$shot"
echo "Screenshot of the running launcher: $shot"
