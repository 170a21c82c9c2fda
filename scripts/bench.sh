#!/usr/bin/env bash
# Times one extraction against the floor of its own design and against the
# decoders an installer author might use instead, and writes BENCHMARKS.md and
# docs/benchmarks.png from the figures.
#
# A random payload (BENCH_MIB, default 192 MiB) is encoded in three shapes
# (one unbroken line; 76 digits a line with CR LF; 64 with LF), each wrapped
# in a <data> block. hyperfine times whole processes (BENCH_RUNS runs after
# two warm-ups, medians; page cache warm; outputs on a tmpfs, /dev/shm where
# there is one, so that the disk's writeback of earlier outputs does not swamp
# what the processes do): `oxtarn call` on the tagged file,
# the floor (read the whole file into one buffer, write three quarters of
# it), and the peers on the block alone. /usr/bin/time -v gives peak memory.
# The in-memory kernel figures come from bench/decode_bench (Google
# Benchmark), and the steps of one call from bench/call_phases.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"

mib=${BENCH_MIB:-192}
runs=${BENCH_RUNS:-10}
dir="$build/bench"
data="$dir/data"
results="$dir/results"
# Where the timed commands write: memory, when the machine has a tmpfs.
out_dir="$data"
[ -d /dev/shm ] && [ -w /dev/shm ] && out_dir=/dev/shm
out="$out_dir/oxtarn-bench-$$.bin"
trap 'rm -f "$out"' EXIT

"$root/scripts/setup.sh"
step "build (Release) into $dir"
cmake -S "$root" -B "$dir" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release -DOXTARN_TESTS=OFF -DOXTARN_BENCH=ON \
  >/dev/null
cmake --build "$dir" -j "$jobs"
oxtarn="$dir/tools/oxtarn"

step "inputs: a $mib MiB random payload in three shapes"
mkdir -p "$data" "$results"
rm -f "$results"/*
if [ ! -f "$data/payload.bin" ] || [ "$(stat -c %s "$data/payload.bin")" -ne $((mib << 20)) ]; then
  head -c "$((mib << 20))" /dev/urandom >"$data/payload.bin"
  rm -f "$data"/*.b64 "$data"/*.txt
fi
make_block() {  # shape -> the Base64 text alone
  case "$1" in
    line) base64 -w 0 "$data/payload.bin" ;;
    crlf76) base64 -w 76 "$data/payload.bin" | sed 's/$/\r/' ;;
    lf64) base64 -w 64 "$data/payload.bin" ;;
  esac
}
shapes=(line crlf76 lf64)
for shape in "${shapes[@]}"; do
  if [ ! -f "$data/$shape.txt" ]; then
    make_block "$shape" >"$data/$shape.b64"
    { printf 'Payload for the installer.\n<data>\n'; cat "$data/$shape.b64"; printf '\n</data>\n'; } \
      >"$data/$shape.txt"
  fi
done

# name|command with {in} (tagged file), {block} and {out}.
commands=(
  "oxtarn call|$oxtarn call '|{in}|data|{out}|'"
  "floor (read all, write 3/4)|$dir/bench/floor {in} {out}"
  "coreutils base64 -d -i|base64 -d -i {block} > {out}"
  "python binascii.a2b_base64|python3 -c 'import binascii,sys; open(sys.argv[2],\"wb\").write(binascii.a2b_base64(open(sys.argv[1],\"rb\").read()))' {block} {out}"
  "node Buffer.from base64|node -e 'const fs=require(\"fs\"); fs.writeFileSync(process.argv[2], Buffer.from(fs.readFileSync(process.argv[1], \"latin1\"), \"base64\"))' {block} {out}"
  "openssl base64 -d|openssl base64 -d {openssl_flags} -in {block} -out {out}"
)

expand() {  # template shape -> command
  local c=$1 shape=$2 flags=""
  [ "$shape" = line ] && flags="-A"
  c=${c//\{in\}/$data/$shape.txt}
  c=${c//\{block\}/$data/$shape.b64}
  c=${c//\{out\}/$out}
  c=${c//\{openssl_flags\}/$flags}
  printf '%s' "$c"
}

for shape in "${shapes[@]}"; do
  step "shape $shape: check every output, then time"
  args=()
  for entry in "${commands[@]}"; do
    name=${entry%%|*}
    cmd=$(expand "${entry#*|}" "$shape")
    rm -f "$out"
    bash -c "$cmd"
    if [[ "$name" != floor* ]] && ! cmp -s "$out" "$data/payload.bin"; then
      echo "bench: $name gave other bytes on $shape" >&2
      exit 1
    fi
    # Peak memory: the median of three runs.
    for k in 1 2 3; do
      /usr/bin/time -f '%M' -o "$results/mem.tmp" bash -c "exec $cmd"
      cat "$results/mem.tmp" >>"$results/$shape.mem.$(echo "$name" | tr -c 'a-zA-Z0-9\n' '_')"
    done
    args+=(--command-name "$name" "$cmd")
  done
  # Every run starts with the last output gone and nothing left to write back,
  # so no command pays for the writeback of another's output.
  hyperfine --warmup 2 --runs "$runs" --style basic --prepare "rm -f '$out'; sync" \
    --export-json "$results/$shape.json" "${args[@]}" \
    >"$results/$shape.hyperfine.txt"
done
rm -f "$out"

step "in memory: the kernels, memcpy and the marker search (Google Benchmark)"
"$dir/bench/decode_bench" --benchmark_min_time=0.5 --benchmark_format=json \
  --benchmark_out="$results/decode_bench.json" --benchmark_out_format=json >/dev/null 2>"$results/decode_bench.err"

step "the steps of one call (crlf76)"
"$dir/bench/call_phases" "$data/crlf76.txt" data "$out" 7 >"$results/phases.txt"
rm -f "$out"

step "the x86-ansi DLL inside an installer under Wine"
# The newer of the released plug-in and the 32-bit build's own.
dll="$build/dist/Plugins/x86-ansi/oxtarn.dll"
[ "$build/i686/Plugins/x86-ansi/oxtarn.dll" -nt "$dll" ] && dll="$build/i686/Plugins/x86-ansi/oxtarn.dll"
if [ -f "$dll" ] && [ -f "$root/scripts/lib/wine.sh" ]; then
  source "$root/scripts/lib/wine.sh"
  export OXTARN_PLUGINS="${dll%/x86-ansi/oxtarn.dll}"
  wine_start
  trap 'wine_stop; rm -f "$out"' EXIT
  mkdir -p "$dir/wine"
  request="|$(wine_path "$data/crlf76.txt")|data|$(wine_path "$data/out.bin")|"
  nsis_compile x86-ansi "$root/bench/wine_extract.nsi" "$dir/wine/extract.exe" "-DREQUEST=$request"
  nsis_compile x86-ansi "$root/bench/wine_extract.nsi" "$dir/wine/empty.exe" -DREQUEST=none -DEMPTY
  rm -f "$data/out.bin"
  wine_run "$dir/wine/extract.exe" /S
  cmp "$data/out.bin" "$data/payload.bin"
  hyperfine --warmup 1 --runs "$runs" --style basic --export-json "$results/wine.json" \
    --command-name "installer with one oxtarn call" "wine $dir/wine/extract.exe /S" \
    --command-name "the same installer without the call" "wine $dir/wine/empty.exe /S" \
    >"$results/wine.hyperfine.txt"
  rm -f "$data/out.bin"
else
  echo "bench: no $dll (or scripts/lib/wine.sh) yet; the Wine run is left out" >&2
fi

step "BENCHMARKS.md and docs/benchmarks.png"
mkdir -p "$root/docs"
python3 "$root/bench/report.py" "$results" "$root/BENCHMARKS.md" "$root/docs/benchmarks.dat" "$mib"
gnuplot -e "datafile='$root/docs/benchmarks.dat'; outfile='$root/docs/benchmarks.png'" "$root/bench/chart.gp"
rm -f "$root/docs/benchmarks.dat"
echo "bench: wrote BENCHMARKS.md and docs/benchmarks.png" >&2
