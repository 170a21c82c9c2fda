#!/usr/bin/env bash
# Sets up, builds, compiles examples/example.nsi with makensis for each
# plug-in target, runs each installer silently under Wine, and shows that the
# picture it extracted equals examples/logo.png.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"

"$root/scripts/setup.sh"
"$root/scripts/build.sh"

source "$root/scripts/lib/wine.sh"
wine_start
trap wine_stop EXIT

demo="$build/demo"
original="$root/examples/logo.png"
status=0
for target in x86-unicode x86-ansi amd64-unicode; do
  step "example installer, $target: compile with makensis, run under Wine"
  installer="$demo/example-setup-$target.exe"
  installed="$demo/installed-$target"
  rm -rf "$installed"
  nsis_compile "$target" "$root/examples/example.nsi" "$installer"
  echo "compiled $installer ($(stat -c %s "$installer") bytes) with Plugins/$target/oxtarn.dll ($(stat -c %s "$build/dist/Plugins/$target/oxtarn.dll") bytes)"
  # /D= sets the install folder; it must come last and stay unquoted.
  nsis_run_silent "$installer" "/D=$(wine_path "$installed")" || true
  extracted="$installed/logo.png"
  if [ -f "$extracted" ] && cmp -s "$original" "$extracted"; then
    echo "extracted $extracted"
    echo "  equals examples/logo.png: $(stat -c %s "$extracted") bytes, sha256 $(sha256sum <"$extracted" | cut -c1-16)..."
  else
    echo "FAILED: $extracted does not equal examples/logo.png" >&2
    status=1
  fi
done
exit $status
