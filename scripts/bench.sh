#!/usr/bin/env bash
# Times one extraction against the floors of its design and against the
# decoders an installer author might use instead, and writes BENCHMARKS.md and
# docs/benchmarks.png from the figures.
#
#   scripts/bench.sh [--no-wine] [--chunk-sizes] [--check-only] [--ratios-only] [--each-only]
#                    [--inflate-only] [--wine-extract-only]
#     --no-wine      leaves the installer rows out
#     --chunk-sizes  also times `oxtarn call` built with other chunk sizes
#                    (BENCH_CHUNKS KiB, default 64 256 1024 4096), each built
#                    from the last commit with only kChunkSize changed
#     --check-only   times only `oxtarn check` against `oxtarn extract
#                    --sha256` (both compute the digest) on each shape, and
#                    prints their ratios; BENCHMARKS.md stays as it is
#     --ratios-only  times only what the ratios below need (the three 192 MiB
#                    shapes natively, the amd64 installer under Wine) and
#                    rewrites only BENCHMARKS.md's section on them
#     --each-only    times only three blocks of one input in one pass against
#                    three single extractions (bench/each.sh: the command,
#                    and installers under Wine unless --no-wine) and rewrites
#                    only BENCHMARKS.md's section on them; a full run keeps
#                    that section as it was
#     --inflate-only `oxtarn extract --inflate` on a .gz of a tar of shared
#                    libraries as Base64 text, beside igzip, libdeflate, pigz,
#                    gzip and Python's zlib on the .gz itself, and the
#                    inflater alone (bench/inflate.sh); then, unless
#                    --no-wine, the amd64 installer's Extract /INFLATE call
#                    against oxtarn.exe extract --inflate (bench/inflate_wine.sh);
#                    installs the peers (as root) where they are missing
#     --wine-extract-only
#                    the amd64 installer's strict oxtarn::Extract call (and
#                    /LENIENT, and a one-line block for the call's fixed
#                    cost) against floor.exe's own work and oxtarn.exe
#                    extract under Wine (bench/extract_wine.sh); a folder of
#                    plug-ins in BENCH_BEFORE_PLUGINS is timed beside, in the
#                    same rounds
#
# The ratios, as a user meets them: `oxtarn call` ÷ the streaming floor on
# each shape, whole processes, not pinned, a fresh output each run (the last
# one removed and a sync before it), BENCH_RUNS interleaved rounds (default
# 11); beside it, in the same rounds, the way it was measured before: both
# programs pinned to two cores (taskset -c 2,3) writing over an existing
# output. The digest's cost: `oxtarn extract` with and without --sha256, and
# with --sha256 built without the SHA extensions' kernel (-DOXTARN_SHA_NI=OFF).
# Under Wine the call's own cost (the installer with the call less the same
# installer without it) ÷ the floor's own work (floor.exe less an empty
# program), all with one wineserver kept running (wineserver -p); beside it
# the old figure, the call's cost ÷ floor.exe's whole process.
#
# A random payload (BENCH_MIB, default 192 MiB) is encoded in three shapes
# (one unbroken line; 76 digits a line with CR LF; 64 with LF), each wrapped
# in a <data> block, and a larger payload (BENCH_BIG_MIB, default 748 MiB) in
# the CR LF shape makes an input of 1 GiB. bench/timer.py times whole
# processes in interleaved rounds (BENCH_RUNS rounds after two warm-ups,
# medians; page cache warm; every run after a sync, with the last output
# gone; outputs on a tmpfs, /dev/shm where there is one, so that the disk's
# writeback of earlier outputs does not swamp what the processes do):
# `oxtarn call` on the tagged file, the two floors (bench/floor: through one
# buffer of the engine's chunk size, and through one buffer of the whole
# input; each writes three quarters of what it reads) and the peers on the
# block alone. /usr/bin/time gives peak memory (the maximum resident set, as
# -v reports it; median of three runs).
#
# Under Wine: the plug-in inside a silent installer (x86-ansi, x86-unicode
# and amd64-unicode, built here with mingw-w64), the same installer without
# the call, and the streaming floor built for Windows. 64-bit programs start
# through wine64. Where 32-bit programs run under user-mode emulation (qemu
# registered with binfmt_misc) their rows are marked emulated; a machine that
# runs no 32-bit programs at all runs the 64-bit rows alone.
#
# Everything is built in build-bench/ (or OXTARN_BUILD), apart from the
# folders that scripts/build.sh and the tests use.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
[ -n "${OXTARN_BUILD:-}" ] || build="$root/build-bench"

wine_rows=1
chunk_sizes=0
check_only=0
ratios_only=0
each_only=0
inflate_only=0
wine_extract_only=0
for arg in "$@"; do
  case "$arg" in
    --no-wine) wine_rows=0 ;;
    --chunk-sizes) chunk_sizes=1 ;;
    --check-only) check_only=1 ;;
    --ratios-only) ratios_only=1 ;;
    --each-only) each_only=1 ;;
    --inflate-only) inflate_only=1 ;;
    --wine-extract-only) wine_extract_only=1 ;;
    *) echo "usage: $0 [--no-wine] [--chunk-sizes] [--check-only] [--ratios-only] [--each-only] [--inflate-only] [--wine-extract-only]" >&2; exit 2 ;;
  esac
done

mib=${BENCH_MIB:-192}
big_mib=${BENCH_BIG_MIB:-748}
runs=${BENCH_RUNS:-11}
dir="$build/bench"
data="$dir/data"
results="$dir/results"
# Where the timed commands write: memory, when the machine has a tmpfs.
out_dir="$data"
[ -d /dev/shm ] && [ -w /dev/shm ] && out_dir=/dev/shm
out="$out_dir/oxtarn-bench-$$.bin"
# The old way's output, left in place between its runs.
kept="$out_dir/oxtarn-bench-kept-$$.bin"
cleanup() { rm -f "$out" "$kept"; }
trap cleanup EXIT

# The engine's chunk: the streaming floor reads through a buffer of the same size.
chunk=$(sed -n 's/.*constexpr size_t kChunkSize = size_t(\([0-9]*\)) << \([0-9]*\);.*/\1 \2/p' \
  "$root/src/engine/engine.h")
[ -n "$chunk" ] || { echo "bench: no kChunkSize in src/engine/engine.h" >&2; exit 1; }
chunk=$(( ${chunk% *} << ${chunk#* } ))

"$root/scripts/setup.sh"

# The inflater against the fastest inflaters: only the benchmark needs them.
if [ $inflate_only -eq 1 ]; then
  peers=(pigz libdeflate-tools isal)
  for p in "${peers[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      [ "$(id -u)" -eq 0 ] || { echo "bench: as root: apt-get install ${peers[*]}" >&2; exit 1; }
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${peers[@]}" >/dev/null
      break
    fi
  done
  step "build (Release): inflate_bench and the command into $dir"
  configure "$dir" -DCMAKE_BUILD_TYPE=Release -DOXTARN_TESTS=OFF -DOXTARN_BENCH=ON >/dev/null
  cmake --build "$dir" -j "$jobs" --target inflate_bench oxtarn
  BENCH_INFLATE_DIR="$dir/inflate" BENCH_RUNS=$runs "$root/bench/inflate.sh" "$dir/bench/inflate_bench" \
    "$dir/tools/oxtarn"
  if [ $wine_rows -eq 1 ]; then
    step "build (Release, amd64): the plug-in, oxtarn.exe and empty.exe into $build/x86_64"
    configure "$build/x86_64" -DCMAKE_BUILD_TYPE=Release -DOXTARN_TESTS=OFF -DOXTARN_BENCH=ON \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-x86_64.cmake" >/dev/null
    cmake --build "$build/x86_64" -j "$jobs" --target oxtarn_plugin_amd64_unicode oxtarn empty
    BENCH_INFLATE_DIR="$dir/inflate" BENCH_RUNS=$runs "$root/bench/inflate_wine.sh" "$build/x86_64"
  fi
  exit 0
fi

# The strict call under Wine: the amd64 cross build's plug-in, command, floor
# and empty program, then bench/extract_wine.sh (BENCH_MIB, BENCH_RUNS).
if [ $wine_extract_only -eq 1 ]; then
  step "build (Release, amd64): the plug-in, oxtarn.exe, floor.exe and empty.exe into $build/x86_64"
  configure "$build/x86_64" -DCMAKE_BUILD_TYPE=Release -DOXTARN_TESTS=OFF -DOXTARN_BENCH=ON \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-x86_64.cmake" >/dev/null
  cmake --build "$build/x86_64" -j "$jobs" --target oxtarn_plugin_amd64_unicode oxtarn empty floor
  BENCH_WINE_DIR="$dir/extract-wine" BENCH_MIB=$mib BENCH_RUNS=$runs "$root/bench/extract_wine.sh" \
    "$build/x86_64" ${BENCH_BEFORE_PLUGINS:+"$BENCH_BEFORE_PLUGINS"}
  exit 0
fi

# Three blocks in one pass: the command and the plug-ins alone, built as below,
# then bench/each.sh (which reads BENCH_MIB and BENCH_RUNS as this does).
if [ $each_only -eq 1 ]; then
  step "build (Release): the command into $dir, the plug-ins into $build/x86_64 and $build/i686"
  configure "$dir" -DCMAKE_BUILD_TYPE=Release -DOXTARN_TESTS=OFF -DOXTARN_BENCH=ON >/dev/null
  cmake --build "$dir" -j "$jobs" --target oxtarn
  each_plugins="$build/each-plugins"
  each_args=()
  if [ $wine_rows -eq 1 ]; then
    for pair in amd64-unicode:x86_64 x86-unicode:i686; do
      target=${pair%:*} arch=${pair#*:}
      configure "$build/$arch" -DCMAKE_BUILD_TYPE=Release -DOXTARN_TESTS=OFF -DOXTARN_BENCH=ON \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-$arch.cmake" >/dev/null
      cmake --build "$build/$arch" -j "$jobs" --target "oxtarn_plugin_${target//-/_}"
      mkdir -p "$each_plugins/$target"
      cp "$build/$arch/Plugins/$target/oxtarn.dll" "$each_plugins/$target/oxtarn.dll"
    done
  else
    each_args=(--no-wine)
  fi
  BENCH_EACH_DIR="$dir/each" OXTARN_EACH_COMMAND="$dir/tools/oxtarn" OXTARN_PLUGINS="$each_plugins" \
    BENCH_MIB=$mib BENCH_RUNS=$runs "$root/bench/each.sh" "${each_args[@]}"
  python3 "$root/bench/report.py" --each-only "$dir/each/results" "$root/BENCHMARKS.md"
  echo "bench: rewrote the section of BENCHMARKS.md on three blocks in one pass" >&2
  exit 0
fi

step "build (Release) into $dir"
configure "$dir" -DCMAKE_BUILD_TYPE=Release -DOXTARN_TESTS=OFF -DOXTARN_BENCH=ON >/dev/null
cmake --build "$dir" -j "$jobs"
oxtarn="$dir/tools/oxtarn"
step "build without the SHA extensions' kernel into $dir-portable-sha"
configure "$dir-portable-sha" -DCMAKE_BUILD_TYPE=Release -DOXTARN_TESTS=OFF -DOXTARN_SHA_NI=OFF >/dev/null
cmake --build "$dir-portable-sha" -j "$jobs" --target oxtarn

step "inputs: a $mib MiB random payload in three shapes, and $big_mib MiB in the CR LF shape"
mkdir -p "$data" "$results"
rm -f "$results"/*
make_payload() {  # file MiB
  if [ ! -f "$1" ] || [ "$(stat -c %s "$1")" -ne $(($2 << 20)) ]; then
    head -c "$(($2 << 20))" /dev/urandom >"$1"
    return 0
  fi
  return 1
}
make_payload "$data/payload.bin" "$mib" && rm -f "$data"/{line,crlf76,lf64}.{b64,txt}
[ $ratios_only -eq 1 ] || { make_payload "$data/payload-big.bin" "$big_mib" && rm -f "$data"/big.{b64,txt}; }
encode() {  # shape payload -> the Base64 text alone
  case "$1" in
    line) base64 -w 0 "$2" ;;
    crlf76 | big) base64 -w 76 "$2" | sed 's/$/\r/' ;;
    lf64) base64 -w 64 "$2" ;;
  esac
}
payload_of() { [ "$1" = big ] && echo "$data/payload-big.bin" || echo "$data/payload.bin"; }
shapes=(line crlf76 lf64 big)
[ $ratios_only -eq 1 ] && shapes=(line crlf76 lf64)
for shape in "${shapes[@]}"; do
  if [ ! -f "$data/$shape.txt" ]; then
    encode "$shape" "$(payload_of "$shape")" >"$data/$shape.b64"
    { printf 'Payload for the installer.\n<data>\n'; cat "$data/$shape.b64"; printf '\n</data>\n'; } \
      >"$data/$shape.txt"
  fi
done

# `oxtarn check` reads the whole input and computes the digest, as a strict
# `oxtarn extract --sha256` does, without writing: the two, interleaved, on
# each shape, and check's time over extract's.
bench_check() {
  local shape sha args
  for shape in "${shapes[@]}"; do
    sha=$(sha256sum "$(payload_of "$shape")" | cut -d' ' -f1)
    args=("oxtarn check" "$oxtarn check --sha256 $sha $data/$shape.txt data >/dev/null"
      "oxtarn extract --sha256" "$oxtarn extract --sha256 $sha $data/$shape.txt data $out")
    step "shape $shape: oxtarn check against oxtarn extract --sha256"
    python3 "$root/bench/timer.py" "$results/check-$shape.json" "$runs" 2 "rm -f '$out'; sync" "${args[@]}" \
      | tee "$results/check-$shape.timer.txt" >&2
    python3 -c 'import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
c, e = r["oxtarn check"], r["oxtarn extract --sha256"]
print(f"{sys.argv[2]}: check {c:.3f} s, extract --sha256 {e:.3f} s: {c / e:.2f} x")' \
      "$results/check-$shape.json" "$shape" | tee -a "$results/check.txt" >&2
  done
  rm -f "$out"
}
if [ $check_only -eq 1 ]; then
  bench_check
  exit 0
fi

# name|command with {in} (tagged file), {block} and {out}. Node's strings end
# short of 1 GiB: it sits out the big input.
commands=(
  "oxtarn call|$oxtarn call '|{in}|data|{out}|'"
  "streaming floor|$dir/bench/floor --chunk $chunk {in} {out}"
  "whole-buffer floor|$dir/bench/floor {in} {out}"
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
slug() { echo "$1" | tr -c 'a-zA-Z0-9\n' '_'; }

# Peak memory of a command, three times, into a file: run by this shell, so
# that time's child is the program itself and not a shell started for it.
peak_memory() {  # command file
  for _ in 1 2 3; do
    rm -f "$out"
    eval "/usr/bin/time -f %M -o '$results/mem.tmp' $1"
    cat "$results/mem.tmp" >>"$2"
  done
}

bench_ratios() {
  local shape cmd args
  for shape in line crlf76 lf64; do
    step "ratios, $shape: oxtarn call and the streaming floor, unpinned and fresh, and pinned over a kept output"
    local call="$oxtarn call '|$data/$shape.txt|data|{o}|'"
    local floor="$dir/bench/floor --chunk $chunk $data/$shape.txt {o}"
    args=("oxtarn call" "${call//\{o\}/$out}" "streaming floor" "${floor//\{o\}/$out}"
      "oxtarn call, pinned, output kept" "taskset -c 2,3 ${call//\{o\}/$kept}"
      "streaming floor, pinned, output kept" "taskset -c 2,3 ${floor//\{o\}/$kept}")
    rm -f "$out"
    bash -c "${args[1]}"
    cmp "$out" "$data/payload.bin"
    python3 "$root/bench/timer.py" "$results/ratios-$shape.json" "$runs" 2 "rm -f '$out'; sync" "${args[@]}" \
      | tee "$results/ratios-$shape.timer.txt" >&2
  done
  step "the digest: oxtarn extract without and with --sha256, with the SHA extensions and without"
  local sha
  sha=$(sha256sum "$data/payload.bin" | cut -c1-64)
  local in="$data/crlf76.txt"
  args=("oxtarn extract" "$oxtarn extract $in data $out"
    "oxtarn extract --sha256" "$oxtarn extract --sha256 $sha $in data $out"
    "oxtarn extract --sha256, portable SHA-256" "$dir-portable-sha/tools/oxtarn extract --sha256 $sha $in data $out")
  for ((k = 1; k < ${#args[@]}; k += 2)); do
    rm -f "$out"
    bash -c "${args[k]}"
    cmp "$out" "$data/payload.bin"
  done
  grep -qw sha_ni /proc/cpuinfo && echo yes >"$results/digest.sha_ni" || echo no >"$results/digest.sha_ni"
  python3 "$root/bench/timer.py" "$results/digest.json" "$runs" 2 "rm -f '$out'; sync" "${args[@]}" \
    | tee "$results/digest.timer.txt" >&2
  rm -f "$out" "$kept"
}
mkdir -p "$results"
bench_ratios

for shape in "${shapes[@]}"; do
  [ $ratios_only -eq 1 ] && break
  step "shape $shape: check every output, then time"
  args=()
  for entry in "${commands[@]}"; do
    name=${entry%%|*}
    [ "$shape" = big ] && [[ "$name" == node* ]] && continue
    cmd=$(expand "${entry#*|}" "$shape")
    rm -f "$out"
    bash -c "$cmd"
    if [[ "$name" != *floor ]] && ! cmp -s "$out" "$(payload_of "$shape")"; then
      echo "bench: $name gave other bytes on $shape" >&2
      exit 1
    fi
    peak_memory "$cmd" "$results/$shape.mem.$(slug "$name")"
    args+=("$name" "$cmd")
  done
  python3 "$root/bench/timer.py" "$results/$shape.json" "$runs" 2 "rm -f '$out'; sync" "${args[@]}" \
    | tee "$results/$shape.timer.txt" >&2
done
rm -f "$out"

[ $ratios_only -eq 1 ] || bench_check

[ $ratios_only -eq 1 ] || step "in memory: the kernels, memcpy and the marker search (Google Benchmark)"
[ $ratios_only -eq 1 ] || "$dir/bench/decode_bench" --benchmark_min_time=0.5 --benchmark_format=json \
  --benchmark_out="$results/decode_bench.json" --benchmark_out_format=json >/dev/null 2>"$results/decode_bench.err"

bench_chunk_sizes() {
  local k src args=() sizes=(${BENCH_CHUNKS:-64 256 1024 4096})
  local in="$data/crlf76.txt"
  for k in "${sizes[@]}"; do
    step "oxtarn built with a chunk of $k KiB"
    src="$build/chunk/src-$k"
    rm -rf "$src"
    mkdir -p "$src"
    git -C "$root" archive HEAD | tar -x -C "$src"
    sed -i "s/constexpr size_t kChunkSize = .*;/constexpr size_t kChunkSize = size_t($k) << 10;/" \
      "$src/src/engine/engine.h"
    configure "$build/chunk/build-$k" -S "$src" -DCMAKE_BUILD_TYPE=Release -DOXTARN_TESTS=OFF >/dev/null
    cmake --build "$build/chunk/build-$k" -j "$jobs" --target oxtarn
    local cmd="$build/chunk/build-$k/tools/oxtarn call '|$in|data|$out|'"
    rm -f "$out"
    bash -c "$cmd"
    cmp "$out" "$data/payload.bin"
    peak_memory "$cmd" "$results/chunks.mem.$(slug "oxtarn call, $k KiB")"
    args+=("oxtarn call, $k KiB" "$cmd")
    cmd="$dir/bench/floor --chunk $((k << 10)) $in $out"
    peak_memory "$cmd" "$results/chunks.mem.$(slug "streaming floor, $k KiB")"
    args+=("streaming floor, $k KiB" "$cmd")
  done
  step "chunk sizes: timing"
  python3 "$root/bench/timer.py" "$results/chunks.json" "$runs" 2 "rm -f '$out'; sync" "${args[@]}" \
    | tee "$results/chunks.timer.txt" >&2
  rm -f "$out"
}
[ $chunk_sizes -eq 1 ] && bench_chunk_sizes

bench_wine() {
  local pair target arch exe request
  wout="$out_dir/oxtarn-bench-wine-$$.bin"
  source "$root/scripts/lib/wine.sh"
  # The plug-in folders to time, each with its build folder; wine.sh knows
  # whether 32-bit programs run here.
  local pairs=(amd64-unicode:x86_64)
  if [ "$OXTARN_WINE32" = 1 ] && [ $ratios_only -eq 0 ]; then
    pairs=(x86-ansi:i686 x86-unicode:i686 "${pairs[@]}")
    # Where the kernel runs no 32-bit programs they run under qemu-i386.
    if grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-i386 2>/dev/null; then
      echo "emulated" >"$results/wine.emulated32"
    fi
  else
    echo "bench: this kernel runs no 32-bit programs: the 32-bit rows are left out" >&2
    echo "no32" >"$results/wine.no32"
    # The timed commands run in a shell of their own, which knows nothing of
    # wine.sh's functions: a wine on PATH starts the 64-bit loader directly.
    mkdir -p "$build/wine64-only"
    for shim in wine wine-stable; do
      printf '#!/bin/sh\nexport WINELOADER=/usr/lib/wine/wine64\nexec /usr/lib/wine/wine64 "$@"\n' \
        >"$build/wine64-only/$shim"
      chmod +x "$build/wine64-only/$shim"
    done
    export PATH="$build/wine64-only:$PATH"
  fi
  wine_start
  trap 'wine_stop; cleanup; rm -f "$wout"' EXIT
  for pair in "${pairs[@]}"; do
    target=${pair%:*} arch=${pair#*:}
    step "the $target plug-in inside an installer under Wine"
    configure "$build/$arch" -DCMAKE_BUILD_TYPE=Release -DOXTARN_TESTS=OFF -DOXTARN_BENCH=ON \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-$arch.cmake" >/dev/null
    cmake --build "$build/$arch" -j "$jobs"
    export OXTARN_PLUGINS="$build/$arch/Plugins"
    request="|$(wine_path "$data/crlf76.txt")|data|$(wine_path "$wout")|"
    exe="$dir/wine/bench-$target"
    nsis_compile "$target" "$root/bench/wine_extract.nsi" "$exe-call.exe" "-DREQUEST=$request"
    nsis_compile "$target" "$root/bench/wine_extract.nsi" "$exe-empty.exe" -DREQUEST=none -DEMPTY
    local launcher=wine
    [ "$arch" = x86_64 ] && launcher=/usr/lib/wine/wine64
    local floor_cmd="$launcher $build/$arch/bench/floor.exe --chunk $chunk '$(wine_path "$data/crlf76.txt")' '$(wine_path "$wout")'"
    rm -f "$wout"
    wine_run "$exe-call.exe" /S
    cmp "$wout" "$data/payload.bin"
    stat -c %s "$build/$arch/Plugins/$target/oxtarn.dll" >"$results/wine-$target.dll"
    local args=("installer with one oxtarn call" "$launcher $exe-call.exe /S"
      "the same installer without the call" "$launcher $exe-empty.exe /S"
      "streaming floor ($arch floor.exe)" "$floor_cmd"
      "an empty program ($arch empty.exe)" "$launcher $build/$arch/bench/empty.exe")
    local k
    for ((k = 0; k < ${#args[@]}; k += 2)); do
      peak_memory "${args[k + 1]}" "$results/wine-$target.mem.$(slug "${args[k]}")"
    done
    python3 "$root/bench/timer.py" "$results/wine-$target.json" "$runs" 2 "rm -f '$wout'; sync" "${args[@]}" \
      | tee "$results/wine-$target.timer.txt" >&2
    rm -f "$wout"
  done
}
[ $wine_rows -eq 1 ] && bench_wine

step "BENCHMARKS.md and docs/benchmarks.png"
mkdir -p "$root/docs"
if [ $ratios_only -eq 1 ]; then
  python3 "$root/bench/report.py" --ratios-only "$results" "$root/BENCHMARKS.md" "$mib" "$chunk"
  echo "bench: rewrote the ratios' section of BENCHMARKS.md" >&2
  exit 0
fi
python3 "$root/bench/report.py" "$results" "$root/BENCHMARKS.md" "$root/docs/benchmarks.dat" "$mib" "$chunk"
gnuplot -e "datafile='$root/docs/benchmarks.dat'; outfile='$root/docs/benchmarks.png'" "$root/bench/chart.gp"
rm -f "$root/docs/benchmarks.dat"
echo "bench: wrote BENCHMARKS.md and docs/benchmarks.png" >&2
