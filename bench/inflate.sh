#!/usr/bin/env bash
# The inflater beside the peers on one .gz file: a tar of the system's shared
# libraries (/usr/lib/x86_64-linux-gnu/*.so*, files in name order up to
# BENCH_INFLATE_MB, default 300 MB) through `gzip -6`, made once under
# BENCH_INFLATE_DIR, and the same .gz as Base64 in CR LF lines of 76 inside
# a <data> block (with a line of text before and after it).
#
# End to end, whole processes, output to a tmpfs, bench/timer.py's
# interleaved rounds (BENCH_RUNS rounds, default 11, after two warm-ups; each
# run after the last output's removal and a sync), medians:
#   oxtarn extract --inflate  on the Base64 text: decodes and inflates
#   igzip -dc, libdeflate-gunzip -c, pigz -dc, gzip -dc, and Python's zlib
#                             (1 MiB reads through decompressobj) on the .gz
#   inflate_bench FILE OUT    the inflater alone on the .gz: 1 MiB pieces
#                             read, 1 MiB spans written
# each also as a ratio to igzip. Then inflate_bench --memory: the inflater
# alone on the .gz held in memory. The table goes to standard output and to
# BENCH_INFLATE_DIR/inflate.md, the load (uptime) before and after with it.
#
#   bench/inflate.sh INFLATE_BENCH OXTARN
#   (scripts/bench.sh --inflate-only builds both and installs the peers)
#   bench/inflate.sh --inputs-only   makes the .gz and the Base64 text only
set -euo pipefail
inputs_only=0
if [ "${1:-}" = --inputs-only ]; then
  inputs_only=1
else
  program=$1
  oxtarn=$2
fi
here=$(cd "$(dirname "$0")" && pwd)
dir=${BENCH_INFLATE_DIR:-$(dirname "${program:-.}")/inflate}
runs=${BENCH_RUNS:-11}
limit=$(( ${BENCH_INFLATE_MB:-300} * 1048576 ))
mkdir -p "$dir"
gz="$dir/libs.tar.gz"
text="$dir/libs.tar.gz.txt"
if [ ! -f "$gz" ]; then
  : >"$dir/list.txt"
  total=0
  for f in /usr/lib/x86_64-linux-gnu/*.so*; do
    [ -L "$f" ] && continue
    size=$(stat -c %s "$f")
    [ $((total + size)) -le $limit ] || continue
    echo "$f" >>"$dir/list.txt"
    total=$((total + size))
  done
  tar cf "$dir/libs.tar" -T "$dir/list.txt" 2>/dev/null
  gzip -6 -c "$dir/libs.tar" >"$gz"
  rm -f "$text"
fi
if [ ! -f "$text" ]; then
  { printf 'The payload, gzip-compressed:\r\n<data>\r\n'; base64 -w 76 "$gz" | sed 's/$/\r/'; printf '</data>\r\n'; } \
    >"$text"
fi
[ $inputs_only -eq 0 ] || exit 0
out_dir=$dir
[ -d /dev/shm ] && [ -w /dev/shm ] && out_dir=/dev/shm
out="$out_dir/oxtarn-inflate-$$.bin"
trap 'rm -f "$out"' EXIT
echo "input: $(stat -c %s "$dir/libs.tar") bytes of tar, $(stat -c %s "$gz") bytes gzip -6," \
  "$(stat -c %s "$text") bytes of Base64 text" >&2

python_zlib="python3 -c 'import sys, zlib
d = zlib.decompressobj(31)
with open(sys.argv[1], \"rb\") as i, open(sys.argv[2], \"wb\") as o:
    while b := i.read(1 << 20): o.write(d.decompress(b))
    o.write(d.flush())' $gz $out"
names=("oxtarn extract --inflate (Base64 text)")
commands=("$oxtarn extract --inflate $text data $out")
for peer in "igzip -dc" "libdeflate-gunzip -c" "pigz -dc" "gzip -dc"; do
  if command -v "${peer%% *}" >/dev/null; then
    names+=("$peer")
    commands+=("$peer $gz >$out")
  fi
done
names+=("Python's zlib" "inflate_bench (the inflater alone, file to file)")
commands+=("$python_zlib" "$program $gz $out")

# Every command's output is the tar before any is timed.
for k in "${!commands[@]}"; do
  rm -f "$out"
  bash -c "${commands[k]}" >/dev/null
  cmp -s "$out" "$dir/libs.tar" || { echo "inflate.sh: ${names[k]} gave other bytes" >&2; exit 1; }
done
rm -f "$out"

load_before=$(uptime)
args=()
for k in "${!commands[@]}"; do args+=("${names[k]}" "${commands[k]}"); done
python3 "$here/timer.py" "$dir/inflate.json" "$runs" 2 "rm -f '$out'; sync" "${args[@]}" >&2
load_after=$(uptime)
memory=$("$program" --memory "$gz")
python3 - "$dir/inflate.json" "$runs" "$load_before" "$load_after" "$memory" <<'EOF' | tee "$dir/inflate.md"
import json, sys
results = json.load(open(sys.argv[1]))["results"]
igzip = next((r["median"] for r in results if r["command"].startswith("igzip")), None)
print(f"{sys.argv[2]} interleaved rounds, medians (min–max); ratio to igzip -dc\n")
print("| inflater | median s | min–max s | × igzip |\n|---|---:|---:|---:|")
for r in results:
    ratio = f"{r['median'] / igzip:.2f}" if igzip else "–"
    print(f"| {r['command']} | {r['median']:.3f} | {r['min']:.3f}–{r['max']:.3f} | {ratio} |")
print(f"\nload before: {sys.argv[3].strip()}\nload after:  {sys.argv[4].strip()}\n")
print(sys.argv[5])
EOF
