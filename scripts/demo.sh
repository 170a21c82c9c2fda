#!/usr/bin/env bash
# Sets up and builds, packs examples/logo.png the way examples/payload.txt was
# made (and shows that pack gives the same bytes), checks it, then compiles
# the example installers with makensis (examples/example.nsi for x86-unicode
# and x86-ansi, examples/example64.nsi for amd64-unicode), runs each silently
# under Wine and shows that the picture it extracted equals examples/logo.png.
# Then examples/embed.nsi: makensis packs logo.png itself while it builds
# (oxtarn.nsh's ${OxtarnPack} runs build/dist/bin/oxtarn), and the installer
# extracts it with ${OxtarnExtractChecked} against the SHA-256 packing gave.
# On a machine that runs no 32-bit programs the 32-bit installers are
# compiled, and their runs skipped with a line that says so.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"

setup_and_build_quietly

source "$root/scripts/lib/wine.sh"
wine_start
trap wine_stop EXIT

demo="$build/demo"
oxtarn="$build/dist/bin/oxtarn"
original="$root/examples/logo.png"
rm -rf "$demo"
mkdir -p "$demo"
status=0

step "oxtarn pack --tag logo examples/logo.png, then oxtarn check"
"$oxtarn" pack --tag logo -o "$demo/payload.txt" "$original"
if cmp -s "$demo/payload.txt" "$root/examples/payload.txt"; then
  echo "packed $(stat -c %s "$original") bytes into $(stat -c %s "$demo/payload.txt"): the same bytes as examples/payload.txt"
else
  echo "FAILED: oxtarn pack does not reproduce examples/payload.txt" >&2
  status=1
fi
"$oxtarn" check "$demo/payload.txt" logo || status=1

for run in example.nsi:x86-unicode example.nsi:x86-ansi example64.nsi:amd64-unicode; do
  script=${run%%:*} target=${run#*:}
  step "examples/$script for $target: compile with makensis, run under Wine"
  installer="$demo/${script%.nsi}-setup-$target.exe"
  installed="$demo/installed-$target"
  nsis_compile "$target" "$root/examples/$script" "$installer" "-X!addincludedir $root/nsis/Include"
  echo "compiled $installer ($(stat -c %s "$installer") bytes) with Plugins/$target/oxtarn.dll ($(stat -c %s "$build/dist/Plugins/$target/oxtarn.dll") bytes)"
  wine_runs_target "$target" "running $(basename "$installer")" || continue
  # /D= sets the install folder; it must come last and stay unquoted.
  rc=0
  nsis_run_silent "$installer" "/D=$(wine_path "$installed")" || rc=$?
  extracted="$installed/logo.png"
  if [ $rc -eq 0 ] && [ -f "$extracted" ] && cmp -s "$original" "$extracted"; then
    echo "extracted $extracted"
    echo "  equals examples/logo.png: $(stat -c %s "$extracted") bytes, sha256 $(sha256sum <"$extracted" | cut -c1-16)..."
  else
    echo "FAILED: the installer exited with $rc; $extracted does not equal examples/logo.png" >&2
    status=1
  fi
done

digest=$(sha256sum <"$original" | cut -c1-64)
for target in x86-unicode amd64-unicode; do
  step "examples/embed.nsi for $target: makensis packs logo.png while it builds; the installer checks and extracts it"
  installer="$demo/embed-setup-$target.exe"
  installed="$demo/installed-embed-$target"
  # OXTARN_TOOL: this tree's command; with the release archive installed the
  # include finds the NSIS folder's Bin/oxtarn by itself.
  nsis_compile "$target" "$root/examples/embed.nsi" "$installer" \
    "-X!addincludedir $root/nsis/Include" "-DOXTARN_TOOL=$oxtarn"
  echo "compiled $installer: \${OxtarnPack} packed logo.png (SHA-256 ${digest:0:16}...) into its payload"
  wine_runs_target "$target" "running $(basename "$installer")" || continue
  rc=0
  nsis_run_silent "$installer" "/D=$(wine_path "$installed")" || rc=$?
  if [ $rc -eq 0 ] && cmp -s "$original" "$installed/logo.png"; then
    echo "extracted $installed/logo.png: \${OxtarnExtractChecked} gave \"ok\", the bytes have that SHA-256"
  else
    echo "FAILED: the installer exited with $rc; $installed/logo.png does not equal examples/logo.png" >&2
    status=1
  fi
done
[ ${#wine_skips[@]} -eq 0 ] || echo "$(wine_skipped "")"
exit $status
