#!/usr/bin/env bash
# Compiles tests/e2e/oxtarn.nsi with makensis for each target, runs each
# installer silently under Wine and checks what it wrote. The plug-ins come
# from $OXTARN_PLUGINS (default build/dist/Plugins); each target works in
# build/e2e/<target>.
#   tests/e2e/run.sh [TARGET...]    (default: x86-ansi x86-unicode amd64-unicode)
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$root/scripts/lib/wine.sh"
source "$root/scripts/lib/checks.sh"
checks_name=e2e

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(x86-ansi x86-unicode amd64-unicode)

hex() { od -An -v -tx1 "$1" | tr -d ' \n'; }

# expect FILE HEX: the file holds exactly these bytes
expect() {
  if [ ! -f "$work/$1" ]; then fail "$1 is missing, expected $2"; return; fi
  local got; got=$(hex "$work/$1")
  [ "$got" = "$2" ] || fail "$1 holds ${got:0:64}, expected $2"
}
expect_absent() { [ ! -e "$work/$1" ] || fail "$1 was written"; }

write_inputs() {
  printf 'xx<data>QUJD</data>yy' >"$work/block.txt"
  printf '<data>\r\nQUJD\r\nRA==\r\n</data>' >"$work/crlf.txt"
  printf 'xxQUJDyy' >"$work/nomarker.txt"
  printf '<data>QUJD</data><data>YWJj</data>' >"$work/twoblocks.txt"
  printf '<data></data>' >"$work/emptyblock.txt"
  printf '<data>QUJD\r\n' >"$work/noend.txt"
  printf '<>QUJD</>' >"$work/emptytag.txt"
  printf '<a x=1>QUJD</a> <a*>' >"$work/star.txt"
  printf '<data>YWJj</data>' >"$work/stdin.txt"
  printf '<d\xc3\xa4t\xc3\xa4>QUJD</d\xc3\xa4t\xc3\xa4>' >"$work/eingabe-äöü-日本.txt"
  for f in kept.bin emptied.bin held.bin; do printf 'old' >"$work/$f"; done
  # Three megabytes and one byte of fixed pseudo-random data, as Base64 in
  # lines of 76 with CR LF.
  python3 - "$work" <<'PY'
import base64, random, sys
data = random.Random(7).randbytes(3 * 1024 * 1024 + 1)
open(sys.argv[1] + "/large.payload", "wb").write(data)
lines = base64.encodebytes(data).replace(b"\n", b"\r\n")
open(sys.argv[1] + "/large.txt", "wb").write(b"head <blob>\r\n" + lines + b"</blob> tail")
PY
  # 1.9 GB that takes no disk space: holes after a block.
  printf '<data>QUJD</data>' >"$work/huge.txt"
  truncate -s 1900M "$work/huge.txt"
}

check_outputs() {
  expect block.bin 414243
  expect crlf.bin 41424344
  cmp -s "$work/large.bin" "$work/large.payload" || fail "large.bin differs from the payload"
  expect_absent nomarker.bin
  expect kept.bin 6f6c64
  expect_absent case.bin
  expect first.bin 414243
  expect emptied.bin ""
  expect noend.bin 414243
  expect emptytag.bin 414243
  expect star.bin 414243fda6
  expect stdin.bin 616263
  expect_absent stdin-again.bin
  expect_absent unterminated.bin
  expect_absent missing.bin
  expect_absent noinput.bin
  expect_absent no-such-folder
  expect held.bin 6f6c64
  expect pushed.bin 414243
  expect stack.txt "$(printf below | od -An -tx1 | tr -d ' \n')"
  expect_absent huge.bin
  if [ "$target" != x86-ansi ]; then
    expect "выход-😀.bin" 414243
  fi
  expect done.txt "$(printf done | od -An -tx1 | tr -d ' \n')"
}

wine_start
trap wine_stop EXIT

for target in "${targets[@]}"; do
  checks_context=$target
  step "end to end: $target installer under Wine"
  work="$build/e2e/$target"
  rm -rf "$work"
  mkdir -p "$work"
  write_inputs
  installer="$build/e2e/oxtarn-e2e-$target.exe"
  nsis_compile "$target" "$root/tests/e2e/oxtarn.nsi" "$installer" "-DWORK=$(wine_path "$work")"
  start=$(date +%s%N)
  rc=0
  nsis_run_silent "$installer" <"$work/stdin.txt" || rc=$?
  [ $rc -eq 0 ] || fail "the installer exited with $rc"
  check_outputs
  echo "e2e $target: the installer ran in $((($(date +%s%N) - start) / 1000000)) ms" >&2
done

checks_summary "for ${targets[*]}"
