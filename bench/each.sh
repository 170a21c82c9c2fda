#!/usr/bin/env bash
# Times three blocks taken out of one input in one pass against three single
# extractions (a pass each), natively with the command and under Wine with
# installers (x86-unicode and amd64-unicode), on a 263 MiB input: three
# random payloads of 64 MiB, Base64 in lines of 76 with CR LF, in the order
# c, a, b. Whole processes in interleaved rounds (bench/timer.py), outputs on
# /dev/shm, the page cache warm. Uses the plug-ins and command of
# scripts/build.sh (build/dist); the input and installers go to
# build/bench-each.
#   bench/each.sh [ROUNDS]    (default 7)
set -euo pipefail
source "$(dirname "$0")/../scripts/lib/common.sh"
source "$root/scripts/lib/wine.sh"
rounds=${1:-7}
dir="$build/bench-each"
out=/dev/shm/oxtarn-bench-each
mkdir -p "$dir" "$out"
trap 'rm -rf "$out"' EXIT
if [ ! -f "$dir/three.txt" ]; then
  python3 - "$dir" <<'PY'
import base64, random, sys
folder = sys.argv[1]
r = random.Random(24)
with open(f"{folder}/three.txt", "wb") as out:
    out.write(b"<config>\r\n")
    for tag in ("c", "a", "b"):
        data = r.randbytes(64 << 20)
        open(f"{folder}/{tag}.payload", "wb").write(data)
        out.write(b"<%s>\r\n" % tag.encode() + base64.encodebytes(data).replace(b"\n", b"\r\n") +
                  b"</%s>\r\n" % tag.encode())
    out.write(b"</config>\r\n")
PY
fi
in="$dir/three.txt"
o="$build/dist/bin/oxtarn"
step "natively: oxtarn extract, three pairs in one pass against three calls"
python3 "$root/bench/timer.py" "$dir/native.json" "$rounds" 2 "rm -f $out/*; sync" \
  "one pass, three pairs" "$o extract $in a $out/a.bin b $out/b.bin c $out/c.bin" \
  "three calls" "bash -c '$o extract $in a $out/a.bin && $o extract $in b $out/b.bin && $o extract $in c $out/c.bin'"
for tag in a b c; do cmp "$dir/$tag.payload" "$out/$tag.bin"; done

wine_start
trap 'wine_stop; rm -rf "$out"' EXIT
for target in x86-unicode amd64-unicode; do
  step "under Wine: the $target installer, one ExtractEach call against three Extract calls"
  defines=("-DIN=$(wine_path "$in")" "-DOUT=$(wine_path "$out")")
  for kind in each three empty; do
    flag=()
    [ $kind = each ] && flag=(-DEACH)
    [ $kind = empty ] && flag=(-DEMPTY)
    nsis_compile "$target" "$root/bench/each_extract.nsi" "$dir/$target-$kind.exe" "${defines[@]}" "${flag[@]}"
  done
  launcher=wine
  [ "$target" = amd64-unicode ] && launcher=/usr/lib/wine/wine64
  rm -f "$out"/*
  $launcher "$dir/$target-each.exe" /S
  for tag in a b c; do cmp "$dir/$tag.payload" "$out/$tag.bin"; done
  python3 "$root/bench/timer.py" "$dir/wine-$target.json" "$rounds" 2 "rm -f $out/*; sync" \
    "ExtractEach, one pass" "$launcher $dir/$target-each.exe /S" \
    "three Extract calls" "$launcher $dir/$target-three.exe /S" \
    "the installer without a call" "$launcher $dir/$target-empty.exe /S"
done
