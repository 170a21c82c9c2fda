#!/usr/bin/env bash
# The recommended call against the streaming floor, and the tree before a
# change against the tree after it, side by side in the same rounds:
# `oxtarn extract` (strict), `oxtarn extract --lenient` and `oxtarn call` (the
# silent call) of each tree, and the streaming floor (`floor --chunk
# 1048576`: read a chunk, write three quarters of it) on the benchmark's
# three shapes of a random payload (BENCH_MIB, default 192 MiB: one unbroken
# line; 76 digits a line with CR LF; 64 with LF) and on the CR LF shape of a
# third of it as UTF-16 LE with a byte order mark (with its own floor, which
# reads the same bytes and writes what they decode to, three eighths).
#
# Whole processes, not pinned, bench/timer.py: BENCH_RUNS interleaved rounds
# (default 11) after two warm-ups, each run after the last output's removal
# and a sync, outputs on /dev/shm where there is one; medians, and each
# row's ratio to the floor of its input.
#
#   bench/overlap.sh BEFORE-BUILD AFTER-BUILD
#     each a native build directory (Release, -DOXTARN_BENCH=ON) holding
#     tools/oxtarn and bench/floor; the floor is taken from AFTER-BUILD.
#     Inputs go to $build/bench-overlap (made once), results beside them.
set -euo pipefail
source "$(dirname "$0")/../scripts/lib/common.sh"

before=$1
after=$2
mib=${BENCH_MIB:-192}
runs=${BENCH_RUNS:-11}
dir="$build/bench-overlap"
mkdir -p "$dir"
out_dir="$dir"
[ -d /dev/shm ] && [ -w /dev/shm ] && out_dir=/dev/shm
out="$out_dir/oxtarn-bench-overlap-$$.bin"
trap 'rm -f "$out"' EXIT
for b in "$before" "$after"; do
  [ -x "$b/tools/oxtarn" ] || { echo "overlap: no $b/tools/oxtarn" >&2; exit 1; }
done
floor="$after/bench/floor"
[ -x "$floor" ] || { echo "overlap: no $floor (configure with -DOXTARN_BENCH=ON)" >&2; exit 1; }

if [ ! -f "$dir/payload.bin" ] || [ "$(stat -c %s "$dir/payload.bin")" -ne $((mib << 20)) ]; then
  step "inputs: $mib MiB of random bytes in three shapes, and a third of it as UTF-16 LE"
  head -c "$((mib << 20))" /dev/urandom >"$dir/payload.bin"
  rm -f "$dir"/*.txt
fi
wrap() { printf 'Payload for the installer.\r\n<data>\r\n'; cat; printf '</data>\r\n'; }
[ -f "$dir/line.txt" ] || base64 -w 0 "$dir/payload.bin" | wrap >"$dir/line.txt"
[ -f "$dir/crlf76.txt" ] || base64 -w 76 "$dir/payload.bin" | sed 's/$/\r/' | wrap >"$dir/crlf76.txt"
[ -f "$dir/lf64.txt" ] || base64 -w 64 "$dir/payload.bin" | wrap >"$dir/lf64.txt"
if [ ! -f "$dir/utf16.txt" ]; then
  head -c "$((mib / 3 << 20))" "$dir/payload.bin" >"$dir/payload-utf16.bin"
  { printf '\xff\xfe'; base64 -w 76 "$dir/payload-utf16.bin" | sed 's/$/\r/' | wrap | iconv -f UTF-8 -t UTF-16LE; } \
    >"$dir/utf16.txt"
fi

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
report="$dir/overlap.md"
: >"$report"
for shape in line crlf76 lf64 utf16; do
  in="$dir/$shape.txt"
  utf16=
  [ $shape = utf16 ] && utf16=--utf16
  args=("floor" "'$floor' --chunk 1048576 $utf16 '$in' '$out'")
  for side in before after; do
    b=$before
    [ $side = after ] && b=$after
    args+=("strict, $side" "'$b/tools/oxtarn' extract '$in' data '$out'")
    args+=("lenient, $side" "'$b/tools/oxtarn' extract --lenient '$in' data '$out'")
    args+=("silent call, $side" "'$b/tools/oxtarn' call '|$in|data|$out|'")
  done
  step "shape $shape: $runs interleaved rounds"
  python3 "$root/bench/timer.py" "$dir/$shape.json" "$runs" 2 "rm -f '$out'; sync" "${args[@]}" >/dev/null
  python3 - "$dir/$shape.json" "$shape" <<'PY' | tee -a "$report"
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
floor = r["floor"]
print(f"\n{sys.argv[2]}: floor {floor:.3f} s\n")
print("| call | before s | × floor | after s | × floor |\n|---|---:|---:|---:|---:|")
for call in ("strict", "lenient", "silent call"):
    b, a = r[f"{call}, before"], r[f"{call}, after"]
    print(f"| {call} | {b:.3f} | {b / floor:.2f} | {a:.3f} | {a / floor:.2f} |")
PY
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$report" >&2
