#!/usr/bin/env bash
# The inflater beside the peers on one .gz file: a tar of the system's shared
# libraries (/usr/lib/x86_64-linux-gnu/*.so*, files in name order up to
# BENCH_INFLATE_MB, default 300 MB) through `gzip -6`, made once under
# BENCH_INFLATE_DIR. Whole processes, output to a tmpfs, BENCH_RUNS rounds
# (default 5) after a warm-up, medians, by hyperfine:
#   inflate_bench FILE OUT   1 MiB pieces read, 1 MiB spans written
#   igzip -dc, libdeflate-gunzip -c, pigz -dc, gzip -dc
# and inflate_bench --memory: the inflater alone on the file held in memory.
#
#   bench/inflate.sh INFLATE_BENCH   (scripts/bench.sh --inflate-only builds it)
set -euo pipefail
program=$1
dir=${BENCH_INFLATE_DIR:-$(dirname "$program")/inflate}
runs=${BENCH_RUNS:-5}
limit=$(( ${BENCH_INFLATE_MB:-300} * 1048576 ))
mkdir -p "$dir"
gz="$dir/libs.tar.gz"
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
fi
out_dir=$dir
[ -d /dev/shm ] && [ -w /dev/shm ] && out_dir=/dev/shm
out="$out_dir/oxtarn-inflate-$$.bin"
trap 'rm -f "$out"' EXIT
echo "input: $(stat -c %s "$dir/libs.tar") bytes of tar, $(stat -c %s "$gz") bytes gzip -6" >&2
"$program" "$gz" "$out"
cmp -s "$out" "$dir/libs.tar" || { echo "inflate.sh: the inflater's output differs from the tar" >&2; exit 1; }
commands=("$program $gz $out")
names=(oxtarn)
for peer in "igzip -dc" "libdeflate-gunzip -c" "pigz -dc" "gzip -dc"; do
  if command -v "${peer%% *}" >/dev/null; then
    commands+=("$peer $gz >$out")
    names+=("${peer%% *}")
  fi
done
args=()
for k in "${!commands[@]}"; do args+=(-n "${names[$k]}" "${commands[$k]}"); done
hyperfine --warmup 1 --runs "$runs" --export-json "$dir/inflate.json" "${args[@]}" >/dev/null
python3 - "$dir/inflate.json" <<'EOF'
import json, statistics, sys
print("| inflater | median s |\n|---|---:|")
for r in json.load(open(sys.argv[1]))["results"]:
    print(f"| {r['command']} | {statistics.median(r['times']):.2f} |")
EOF
"$program" --memory "$gz"
