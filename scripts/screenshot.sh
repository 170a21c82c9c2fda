#!/usr/bin/env bash
# Takes docs/progress.png: the Modern UI installer of
# docs/screenshot/progress.nsi (amd64-unicode) under Wine on a virtual display
# (Xvfb), while ${OxtarnExtractChecked} extracts a payload from a disk file
# (SCREENSHOT_MIB, default 1024 MiB decoded, so that the call lasts seconds).
# The window watcher of tests/window waits until the status line shows a
# percentage of at least 30; the installer is then paused (SIGSTOP) while the
# screen is read, and let go to finish. Needs ./scripts/build.sh first.
# Works in build/screenshot; installs into C:\Program Files\Example App in
# the Wine prefix, removed again.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
source "$root/scripts/lib/wine.sh"

work="$build/screenshot"
caption="Example App 2.4 Setup"
mib=${SCREENSHOT_MIB:-1024}
installed="$WINEPREFIX/drive_c/Program Files/Example App"
rm -rf "$installed" "$work/display"
mkdir -p "$work"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -CONT "$pid" 2>/dev/null || true; kill "$pid" 2>/dev/null || true; done
  wine_stop
}

Xvfb -displayfd 5 -screen 0 800x600x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 300); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "screenshot: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
wine_start
trap cleanup EXIT

step "the payload: $mib MiB in an <app> block, CR LF lines of 76"
if [ ! -f "$work/payload.txt" ] || [ "$(cat "$work/payload.mib" 2>/dev/null)" != "$mib" ]; then
  # Removed at the end: it is large.
  head -c "$((mib << 20))" /dev/urandom >"$work/app.bin"
  "$build/dist/bin/oxtarn" pack -q -t app -o "$work/payload.txt" "$work/app.bin"
  rm -f "$work/app.bin"
  echo "$mib" >"$work/payload.mib"
fi

step "the installer, and its window mid-way"
nsis_compile amd64-unicode "$root/docs/screenshot/progress.nsi" "$work/progress.exe" \
  "-X!addincludedir $root/nsis/Include" "-DINPUT=$(wine_path "$work/payload.txt")" \
  "-DINSTDIR_PATH=C:\Program Files\Example App"
/usr/lib/wine/wine64 "$work/progress.exe" >"$work/installer.log" 2>&1 &
installer=$!
pids+=("$installer")
/usr/lib/wine/wine64 "$build/x86_64/tests/window/watch.exe" "$caption" percent 30 | tr -d '\r'
kill -STOP "$installer"
sleep 1
xwd -silent -root -display "$DISPLAY" | xwdtopnm 2>/dev/null | pnmcrop 2>/dev/null | pnmtopng >"$work/progress.png"
kill -CONT "$installer"
/usr/lib/wine/wine64 "$build/x86_64/tests/window/watch.exe" "$caption" details Completed | tr -d '\r' | tail -3
/usr/lib/wine/wine64 "$build/x86_64/tests/window/watch.exe" "$caption" close
wait "$installer"
cp "$work/progress.png" "$root/docs/progress.png"
rm -rf "$installed" "$work/payload.txt" "$work/payload.mib"
echo "screenshot: wrote docs/progress.png" >&2
