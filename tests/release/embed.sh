#!/usr/bin/env bash
# Packing while makensis runs, with the release archive as an installer
# author on Linux has it: unpacked over a copy of the NSIS folder, so that
# oxtarn.nsh's ${OxtarnPack} runs the archive's own Bin/oxtarn.
#  - Examples/oxtarn/embed.nsi, built with nothing but NSISDIR set, packs
#    logo.png at compile time; its installer, run under Wine, extracts the
#    picture with ${OxtarnExtractChecked} and the digest that packing gave.
#  - An installer of checked and lenient calls: the macros pass the digest
#    and /LENIENT, and leave the result and the error flag as they say.
#  - Builds whose packing or check fails stop with an error.
# On a machine that runs no 32-bit programs the x86-unicode installers are
# built, and their runs skipped with a line that says so.
# Works in build/release/embed.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$root/scripts/lib/wine.sh"
source "$root/scripts/lib/checks.sh"
checks_name=release-embed

archive=$("$root/scripts/package.sh")
work="$build/release/embed"
nsisdir="$work/nsis"
rm -rf "$work"
mkdir -p "$work"
cp -r /usr/share/nsis "$nsisdir"
unzip -q -o "$archive" -d "$nsisdir"
targets=(x86-unicode amd64-unicode)

# build SCRIPT OUTFILE [MAKENSIS-OPTION...]: makensis as a user with the
# archive installed runs it, its messages on standard error
build() {
  local script=$1 outfile=$2; shift 2
  NSISDIR="$nsisdir" makensis -V2 "$@" "$script" "-XOutFile $outfile" >&2
}

wine_start
trap wine_stop EXIT

step "release-embed: Examples/oxtarn/embed.nsi packs logo.png at compile time; its installer extracts it under Wine"
for target in "${targets[@]}"; do
  installer="$work/embed-$target.exe" installed="$work/installed-$target"
  if ! build "$nsisdir/Examples/oxtarn/embed.nsi" "$installer" "-XTarget $target"; then
    fail "$target: makensis could not build Examples/oxtarn/embed.nsi"
    continue
  fi
  wine_runs_target "$target" "running the $target embed.nsi installer (compiled only)" || continue
  rc=0
  nsis_run_silent "$installer" "/D=$(wine_path "$installed")" || rc=$?
  if [ $rc -eq 0 ] && cmp -s "$root/examples/logo.png" "$installed/logo.png"; then
    echo "$target: packed while building, extracted and checked against its SHA-256: logo.png equals the original"
  else
    fail "$target: the installer exited with $rc, and $installed/logo.png is not the original"
  fi
  [ ! -e "$installed/payload.txt" ] || fail "$target: the installer left payload.txt behind"
done

# The calls, one a row: NAME|NSIS LINES (";" between lines)|the log line it
# must write, an extended regular expression|OUTPUT's expected content: a
# file to compare with, or "absent". Each row's output is NAME.bin.
# payload.txt holds logo.png packed at compile time; pasted.txt a block whose
# "=" ends decoding before more digits, which only /LENIENT accepts (as "AB").
calls=$(cat <<'END'
checked|SetErrors;${OxtarnExtractChecked} "$EXEDIR\payload.txt" logo "$EXEDIR\checked.bin" ${LOGO_SHA256} $0|ok, no flag|logo.png
checked-variable|StrCpy $1 ${LOGO_SHA256};${OxtarnExtractChecked} "$EXEDIR\payload.txt" logo "$EXEDIR\checked-variable.bin" $1 $0|ok, no flag|logo.png
checked-no-digest|${OxtarnExtractChecked} "$EXEDIR\payload.txt" logo "$EXEDIR\checked-no-digest.bin" "" $0|ok, no flag|logo.png
checked-wrong-digest|${OxtarnExtractChecked} "$EXEDIR\payload.txt" logo "$EXEDIR\checked-wrong-digest.bin" ${WRONG} $0|error: the SHA-256 of the bytes decoded from .* is [0-9a-f]{64}, not 0{64}: nothing written, flag|absent
checked-pasted|${OxtarnExtractChecked} "$EXEDIR\pasted.txt" data "$EXEDIR\checked-pasted.bin" "" $0|error: the block in .*pasted.txt.* is not whole: .*, flag|absent
lenient-pasted|${OxtarnExtractLenient} "$EXEDIR\pasted.txt" data "$EXEDIR\lenient-pasted.bin" "" $0|ok, no flag|AB
lenient-wrong-digest|${OxtarnExtractLenient} "$EXEDIR\payload.txt" logo "$EXEDIR\lenient-wrong-digest.bin" ${WRONG} $0|error: the SHA-256 .*, flag|absent
END
)

# The script: each row's lines, then "NAME: $0, flag" (or "no flag") in the
# log. The installer works in its own folder, where makensis packed
# payload.txt.
calls_script() {
  echo '!include oxtarn.nsh'
  echo '!include LogicLib.nsh'
  echo 'RequestExecutionLevel user'
  echo '${OxtarnPack} logo.png logo payload.txt LOGO_SHA256'
  echo '!define WRONG 0000000000000000000000000000000000000000000000000000000000000000'
  echo 'Section'
  echo '  FileOpen $9 "$EXEDIR\log.txt" w'
  local name lines pattern output
  while IFS='|' read -r name lines pattern output; do
    printf '  %s\n' "${lines//;/$'\n'  }"
    echo '  ${If} ${Errors}'
    echo "    FileWrite \$9 \"$name: \$0, flag\$\\n\""
    echo '  ${Else}'
    echo "    FileWrite \$9 \"$name: \$0, no flag\$\\n\""
    echo '  ${EndIf}'
  done <<<"$calls"
  echo '  FileClose $9'
  echo 'SectionEnd'
}

step "release-embed: \${OxtarnExtractChecked} and \${OxtarnExtractLenient} in installers under Wine"
for target in "${targets[@]}"; do
  dir="$work/calls-$target"
  mkdir -p "$dir"
  cp "$root/examples/logo.png" "$dir/"
  printf '<data>QUI=QUJD</data>' >"$dir/pasted.txt"
  printf 'AB' >"$dir/AB"
  calls_script >"$dir/calls.nsi"
  if ! build "$dir/calls.nsi" "$dir/calls.exe" "-XTarget $target"; then
    fail "$target: makensis could not build $dir/calls.nsi"
    continue
  fi
  wine_runs_target "$target" "running the $target installer of calls (compiled only)" || continue
  rc=0
  nsis_run_silent "$dir/calls.exe" || rc=$?
  if [ $rc -ne 0 ] || [ ! -f "$dir/log.txt" ]; then
    fail "$target: the installer of calls exited with $rc and wrote no log"
    continue
  fi
  before=$failures
  log=$(tr -d '\r' <"$dir/log.txt")
  while IFS='|' read -r name lines pattern output; do
    line=$(grep "^$name: " <<<"$log") || true
    [[ $line =~ ^$name:\ $pattern$ ]] || fail "$target $name: the log says \"$line\", expected /$pattern/"
    if [ "$output" = absent ]; then
      [ ! -e "$dir/$name.bin" ] || fail "$target $name: $name.bin was left"
    else
      cmp -s "$dir/$output" "$dir/$name.bin" || fail "$target $name: $name.bin is not the same as $output"
    fi
  done <<<"$calls"
  [ "$(wc -l <<<"$log")" -eq "$(wc -l <<<"$calls")" ] || fail "$target: the log has other lines:"$'\n'"$log"
  [ "$failures" -ne "$before" ] ||
    echo "$target: $(wc -l <<<"$calls") calls through the include gave their results, error flags and files"
done

# Builds that must stop, one a row: NAME|makensis option or "-"|the script's
# line. Each runs in a folder of its own with logo.png and pasted.txt.
failing="pack: a missing file|-|\${OxtarnPack} missing.png logo payload.txt D
pack: OXTARN_TOOL names no program|-DOXTARN_TOOL=$work/no-such-oxtarn|\${OxtarnPack} logo.png logo payload.txt D
check: a payload with warnings|-|\${OxtarnCheckPayload} pasted.txt data D
check: a payload without the block|-|\${OxtarnCheckPayload} logo.png data D"

step "release-embed: a build whose packing or check fails stops with an error"
n=0
while IFS='|' read -r name option line; do
  n=$((n + 1))
  dir="$work/failing-$n"
  mkdir -p "$dir"
  cp "$root/examples/logo.png" "$dir/"
  printf '<data>QUI=QUJD</data>' >"$dir/pasted.txt"
  printf '!include oxtarn.nsh\n%s\nSection\nSectionEnd\n' "$line" >"$dir/failing.nsi"
  options=()
  [ "$option" = - ] || options=("$option")
  if build "$dir/failing.nsi" "$dir/failing.exe" "${options[@]}" 2>"$dir/makensis.txt"; then
    fail "$name: makensis built the installer"
  elif [ -e "$dir/failing.exe" ] || [ -e "$dir/payload.txt" ]; then
    fail "$name: makensis failed but left $(ls "$dir")"
  elif ! grep -q '^!error: oxtarn: ' "$dir/makensis.txt"; then
    fail "$name: makensis failed without the include's error:"$'\n'"$(cat "$dir/makensis.txt")"
  else
    echo "$name: the build stopped: $(grep '^!error: ' "$dir/makensis.txt" | cut -c1-100)..."
  fi
done <<<"$failing"

checks_summary "$(wine_skipped "(" ")")"
