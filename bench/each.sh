#!/usr/bin/env bash
# Times three blocks taken out of one input in one pass against three single
# extractions (a pass each), natively with the command, on a 263 MiB input: three
# random payloads of 64 MiB, Base64 in lines of 76 with CR LF, in the order
# c, a, b. Whole processes in interleaved rounds (bench/timer.py), outputs on
# /dev/shm, the page cache warm. Uses the command of
# scripts/build.sh (build/dist); the input goes to build/bench-each.
#   bench/each.sh [ROUNDS]    (default 7)
set -euo pipefail
source "$(dirname "$0")/../scripts/lib/common.sh"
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

