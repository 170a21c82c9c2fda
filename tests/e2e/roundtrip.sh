#!/usr/bin/env bash
# Round trips: fixed pseudo-random files (empty up to a few MiB) packed by the
# native `oxtarn pack` with both alphabets, several widths, LF and CR LF, each
# alone and several in one text under their own tags; then extracted
#  - by the native `oxtarn extract`,
#  - by one installer per target that makes every extraction through
#    oxtarn.nsh's ${OxtarnExtract}, run silently under Wine,
# and compared byte for byte with the originals. Last, the Windows command,
# oxtarn.exe, runs under Wine: pack (the same bytes as the native pack, in a
# file and through pipes), extract, check, --version, and the Windows habits
# (/? after each command, attached option values). On a machine that runs
# no 32-bit programs the 32-bit installers are compiled, not run, and the
# 64-bit build of oxtarn.exe runs in place of the shipped 32-bit one; each
# skip says so in a line.
# Works in build/roundtrip; the plug-ins come from $OXTARN_PLUGINS (default
# build/dist/Plugins).
#   tests/e2e/roundtrip.sh [TARGET...]    (default: all three)
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$root/scripts/lib/wine.sh"
source "$root/scripts/lib/checks.sh"
checks_name=roundtrip

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${plugin_targets[@]}")

oxtarn="$build/dist/bin/oxtarn"
work="$build/roundtrip"
in="$work/in"
rm -rf "$work"
mkdir -p "$in"

# The originals: rt-N.bin of sizes[N] bytes. Two of them repeat the bytes FB
# FF BF, all of whose digits are the ones the two alphabets spell apart.
sizes=(0 1 2 3 4 5 6 7 8 56 57 58 59 60 100 255 1000 4096 65535 65536 65537
  1048577 3145730 3000 3001)
python3 - "$in" "${sizes[@]}" <<'PY'
import random, sys
folder, sizes = sys.argv[1], [int(s) for s in sys.argv[2:]]
rng = random.Random(5)
for n, size in enumerate(sizes):
    data = rng.randbytes(size) if n < len(sizes) - 2 else (b"\xfb\xff\xbf" * size)[:size]
    open(f"{folder}/rt-{n}.bin", "wb").write(data)
PY

# Each file gets its own mix of alphabet, width and line ends.
widths=(76 0 4 64 1 3 77 1000 72)
options() {  # N: the pack options of case N
  local n=$1
  local opts=(--width "${widths[$((n % ${#widths[@]}))]}")
  [ $((n % 2)) -eq 1 ] && opts+=(--url-safe)
  [ $((n / 2 % 2)) -eq 1 ] && opts+=(--lf)
  echo "${opts[@]}"
}
# The first cases once more, each under the tag bN, one after another in
# all.txt (which starts as a line of other text).
multi=16

step "round trips: pack ${#sizes[@]} files with the native oxtarn, extract them with it"
printf 'several blocks, each under its own tag\n' >"$in/all.txt"
for n in "${!sizes[@]}"; do
  # shellcheck disable=SC2046 # the options are words
  "$oxtarn" pack $(options "$n") -o "$in/rt-$n.txt" "$in/rt-$n.bin"
  if [ "$n" -lt $multi ]; then
    "$oxtarn" pack $(options "$n") --tag "b$n" --append "$in/all.txt" "$in/rt-$n.bin"
  fi
  "$oxtarn" extract "$in/rt-$n.txt" data "$work/native-$n.bin" || fail "oxtarn extract rt-$n.txt failed"
  cmp -s "$in/rt-$n.bin" "$work/native-$n.bin" || fail "oxtarn extract: rt-$n.txt ($(options "$n")) does not give rt-$n.bin"
done
echo "packed $(du -cb "$in"/rt-*.bin | tail -1 | cut -f1) bytes into $(du -cb "$in"/*.txt | tail -1 | cut -f1) bytes of text"

# One installer for all extractions; IN and OUT are given when it is compiled.
nsi="$work/roundtrip.nsi"
{
  echo '; Made by tests/e2e/roundtrip.sh: every extraction of the round trips.'
  echo 'Name "oxtarn round trips"'
  echo 'SilentInstall silent'
  echo 'RequestExecutionLevel user'
  echo '!include oxtarn.nsh'
  echo 'Section'
  for n in "${!sizes[@]}"; do
    echo "  \${OxtarnExtract} \"\${IN}\\rt-$n.txt\" data \"\${OUT}\\rt-$n.bin\""
  done
  echo '  StrCpy $0 "${IN}\all.txt"'
  for ((n = 0; n < multi; n++)); do
    echo "  StrCpy \$1 b$n"
    echo "  \${OxtarnExtract} \$0 \$1 \"\${OUT}\\all-$n.bin\""
  done
  echo 'SectionEnd'
} >"$nsi"

wine_start
trap wine_stop EXIT

for target in "${targets[@]}"; do
  step "round trips: extract them with \${OxtarnExtract} in a $target installer under Wine"
  out="$work/out-$target"
  mkdir -p "$out"
  installer="$work/roundtrip-$target.exe"
  nsis_compile "$target" "$nsi" "$installer" "-X!addincludedir $root/nsis/Include" \
    "-DIN=$(wine_path "$in")" "-DOUT=$(wine_path "$out")"
  wine_runs_target "$target" "running the $target installer (compiled only)" || continue
  start=$(date +%s%N)
  rc=0
  nsis_run_silent "$installer" || rc=$?
  [ $rc -eq 0 ] || fail "$target: the installer exited with $rc"
  good=0
  for n in "${!sizes[@]}"; do
    if cmp -s "$in/rt-$n.bin" "$out/rt-$n.bin"; then good=$((good + 1)); else
      fail "$target: rt-$n.txt ($(options "$n")) does not give rt-$n.bin"
    fi
    [ "$n" -lt $multi ] || continue
    if cmp -s "$in/rt-$n.bin" "$out/all-$n.bin"; then good=$((good + 1)); else
      fail "$target: <b$n> of all.txt does not give rt-$n.bin"
    fi
  done
  echo "$target: $good of $((${#sizes[@]} + multi)) extractions equal their originals; the installer ran in $((($(date +%s%N) - start) / 1000000)) ms"
done

step "round trips: the Windows command, oxtarn.exe, under Wine"
exe="$build/dist/bin/oxtarn.exe"
# The shipped oxtarn.exe is a 32-bit program; the 64-bit build of the same
# sources stands in for it where 32-bit programs cannot run.
exe64="$build/x86_64/tools/oxtarn.exe"
if [ "$OXTARN_WINE32" = 0 ] && [ -f "$exe64" ]; then
  wine_runs_32bit "the 32-bit oxtarn.exe (its 64-bit build, $exe64, runs instead)" || exe=$exe64
elif ! wine_runs_32bit "oxtarn.exe under Wine (a 32-bit program)"; then
  checks_summary "(${targets[*]}$(wine_skipped))"
  exit 0
fi
win() { wine_path "$1"; }
version=$("$oxtarn" --version)
got=$(wine_run "$exe" --version | tr -d '\r') || true
[ "$got" = "$version" ] || fail "oxtarn.exe --version says \"$got\", expected \"$version\""
for n in 3 17 22 24; do
  opts=$(options "$n")
  # shellcheck disable=SC2086
  wine_run "$exe" pack $opts -o "$(win "$work/exe-$n.txt")" "$(win "$in/rt-$n.bin")" ||
    fail "oxtarn.exe pack rt-$n.bin failed"
  cmp -s "$in/rt-$n.txt" "$work/exe-$n.txt" || fail "oxtarn.exe pack $opts differs from the native pack of rt-$n.bin"
  wine_run "$exe" extract "$(win "$work/exe-$n.txt")" data "$(win "$work/exe-$n.bin")" ||
    fail "oxtarn.exe extract exe-$n.txt failed"
  cmp -s "$in/rt-$n.bin" "$work/exe-$n.bin" || fail "oxtarn.exe extract does not give rt-$n.bin"
  report=$(wine_run "$exe" check "$(win "$work/exe-$n.txt")" data | tr -d '\r') || fail "oxtarn.exe check exe-$n.txt: exit $?"
  grep -Eq "^decoded: +${sizes[$n]} bytes$" <<<"$report" || fail "oxtarn.exe check exe-$n.txt: no \"decoded: ${sizes[$n]} bytes\" in: $report"
done
# Standard input and output are pipes here.
wine_run "$exe" pack --url-safe - <"$in/rt-20.bin" | wine_run "$exe" extract - data - >"$work/exe-pipe.bin" ||
  fail "oxtarn.exe pack - | oxtarn.exe extract - data - failed"
cmp -s "$in/rt-20.bin" "$work/exe-pipe.bin" || fail "oxtarn.exe through pipes does not give rt-20.bin back"
# check's exit codes: 1 with a warning (no end marker) and without a block, 2
# for a usage error alone.
printf '<data>QUJD\r\n' >"$work/noend.txt"
rc=0; wine_run "$exe" check "$(win "$work/noend.txt")" data >/dev/null || rc=$?
[ $rc -eq 1 ] || fail "oxtarn.exe check of a block without an end marker exited with $rc, expected 1"
rc=0; wine_run "$exe" check "$(win "$work/noend.txt")" other >/dev/null 2>&1 || rc=$?
[ $rc -eq 1 ] || fail "oxtarn.exe check without a block exited with $rc, expected 1"
rc=0; wine_run "$exe" check --sha256 12 "$(win "$work/noend.txt")" data >/dev/null 2>&1 || rc=$?
[ $rc -eq 2 ] || fail "oxtarn.exe check with a malformed --sha256 exited with $rc, expected 2"

# Windows habits, one row each: the arguments after oxtarn.exe (a "|" between
# them), the exit code, and the start of what it prints on standard output.
# "/?" asks for help after each command, as the help promises.
habits="/?|0|usage: oxtarn COMMAND
pack|/?|0|usage: oxtarn pack
extract|/?|0|usage: oxtarn extract
check|/?|0|usage: oxtarn check
call|/?|0|usage: oxtarn call
help|/?|0|usage: oxtarn COMMAND
extract|$(win "$work/noend.txt")|/?|0|usage: oxtarn extract
pack|-w0|-tx|-q|$(win "$in/rt-3.bin")|0|<x>"
while IFS= read -r row; do
  IFS='|' read -ra fields <<<"$row"
  n=${#fields[@]}
  args=("${fields[@]:0:n-2}") want_rc=${fields[n-2]} want_out=${fields[n-1]}
  rc=0
  got=$(wine_run "$exe" "${args[@]}" 2>/dev/null | tr -d '\r') || rc=$?
  if [ $rc -ne "$want_rc" ] || [[ "$got" != "$want_out"* ]]; then
    fail "oxtarn.exe ${args[*]} exited with $rc and printed \"${got%%$'\n'*}\", expected $want_rc and \"$want_out...\""
  fi
done <<<"$habits"

checks_summary "(${targets[*]}, oxtarn.exe$(wine_skipped))"
