#!/usr/bin/env bash
# Times three blocks taken out of one input in one pass against three single
# extractions (a pass each), as users run them: natively with the command
# (`oxtarn extract IN a A b B c C` against three `oxtarn extract IN t O`), and
# under Wine inside installers (one `oxtarn::ExtractEach ... /END` against
# three `oxtarn::Extract`, each installer less the same installer without a
# call). Beside them, the one pass with --strip (/STRIP), which rewrites the
# input without the blocks' content, and a single extraction of block a
# alone (in the big-first split below nearly the whole payload: what one
# block of that size costs through the single extraction).
#
#   bench/each.sh [--no-wine]
#
# The input is the benchmark's 263 MiB file cut in three: a random payload of
# BENCH_MIB MiB (default 192), made as scripts/bench.sh makes its CR LF shape
# (Base64 in lines of 76 digits with CR LF), in two splits:
#   thirds     three blocks of a third each, in the order c, a, b: every
#              block costs both ways the same decoding, and a single
#              extraction, which stops at its block's end, reads a third, two
#              thirds and all of the file, twice the file in all
#   big-first  one big block (a) and then two small ones (b, 2 KiB, a
#              certificate; c, 16 KiB, a licence): the application first, as
#              a config file often holds it, where each of the three calls
#              reads (nearly) the whole file
#
# Whole processes, not pinned, interleaved rounds (bench/timer.py: BENCH_RUNS
# rounds after two warm-ups, default 11; the 32-bit installers BENCH_RUNS32,
# default BENCH_RUNS: fewer where qemu-i386 emulates them, as
# scripts/setup.sh arranges on a kernel that runs no 32-bit programs). Before every run the
# outputs are removed, the input is a fresh copy (the /STRIP rows replace
# it), and a sync. The copy and the outputs sit on /dev/shm where there is
# one, so that no disk writeback lands on the next run.
#
# Uses the command and plug-ins of scripts/build.sh (build/dist), or
# OXTARN_EACH_COMMAND and OXTARN_PLUGINS (a folder of TARGET/oxtarn.dll);
# BENCH_EACH_TARGETS lists the installers' targets (default "amd64-unicode
# x86-unicode"; x86 ones are left out where no 32-bit program runs), and
# BENCH_EACH_SPLITS the splits (default "thirds big-first"). Inputs and results (JSON, as
# bench/timer.py writes them) go to BENCH_EACH_DIR (default build/bench-each);
# scripts/bench.sh --each-only runs this and puts the figures into
# BENCHMARKS.md.
set -euo pipefail
source "$(dirname "$0")/../scripts/lib/common.sh"

wine_rows=1
for arg in "$@"; do
  case "$arg" in
    --no-wine) wine_rows=0 ;;
    *) echo "usage: $0 [--no-wine]" >&2; exit 2 ;;
  esac
done

mib=${BENCH_MIB:-192}
runs=${BENCH_RUNS:-11}
runs32=${BENCH_RUNS32:-$runs}
read -r -a targets <<<"${BENCH_EACH_TARGETS:-amd64-unicode x86-unicode}"
read -r -a splits <<<"${BENCH_EACH_SPLITS:-thirds big-first}"
dir=${BENCH_EACH_DIR:-$build/bench-each}
oxtarn=${OXTARN_EACH_COMMAND:-$build/dist/bin/oxtarn}
export OXTARN_PLUGINS=${OXTARN_PLUGINS:-$build/dist/Plugins}
data="$dir/data"
results="$dir/results"
[ -x "$oxtarn" ] || { echo "bench-each: no $oxtarn (scripts/build.sh builds it)" >&2; exit 1; }

scratch="$dir/scratch"
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch=/dev/shm/oxtarn-bench-each-$$
work="$scratch/in.txt"
out="$scratch/out"
cleanup() { rm -rf "$scratch"; }
trap cleanup EXIT
mkdir -p "$data" "$results" "$out"
rm -f "$results"/*

# The blocks of a split, "TAG BYTES" in the file's order.
blocks_of() {  # split
  local total=$((mib << 20))
  case "$1" in
    thirds) printf "%s\n" "c $((total / 3))" "a $((total / 3))" "b $((total - 2 * (total / 3)))" ;;
    big-first) printf "%s\n" "a $((total - 2048 - 16384))" "b 2048" "c 16384" ;;
    *) echo "bench-each: unknown split $1" >&2; return 2 ;;
  esac
}

# The input of a split, its payloads (SPLIT.TAG.bin) and the input as /STRIP
# leaves it (SPLIT.stripped), each made once for a given size.
make_input() {  # split
  local split=$1 tag bytes
  local stamp
  stamp="$mib $(blocks_of "$split" | tr '\n' ' ')"
  if [ -f "$data/$split.txt" ] && [ "$(cat "$data/$split.stamp" 2>/dev/null)" = "$stamp" ]; then
    return 0
  fi
  step "input: $split ($(blocks_of "$split" | tr '\n' ' '))"
  {
    printf 'Payloads for the installer.\r\n<config>\r\n'
    for entry in $(blocks_of "$split" | tr ' ' ':'); do
      tag=${entry%:*} bytes=${entry#*:}
      head -c "$bytes" /dev/urandom >"$data/$split.$tag.bin"
      printf '<%s>\r\n' "$tag"
      base64 -w 76 "$data/$split.$tag.bin" | sed 's/$/\r/'
      printf '</%s>\r\n' "$tag"
    done
    printf '</config>\r\n'
  } >"$data/$split.txt"
  # Written apart from the input: the markers kept, what lay between them gone.
  {
    printf 'Payloads for the installer.\r\n<config>\r\n'
    for entry in $(blocks_of "$split" | tr ' ' ':'); do
      printf '<%s></%s>\r\n' "${entry%:*}" "${entry%:*}"
    done
    printf '</config>\r\n'
  } >"$data/$split.stripped"
  echo "$stamp" >"$data/$split.stamp"
}

prepare() {  # split -> the timer's PREPARE command
  printf "rm -f '%s'/* '%s'; cp '%s' '%s'; sync" "$out" "$work" "$data/$1.txt" "$work"
}

# Every output against its payload, and the input: as it was, or stripped.
check_outputs() {  # split stripped(0|1)
  local tag
  for tag in a b c; do cmp "$data/$1.$tag.bin" "$out/$tag.bin"; done
  if [ "$2" = 1 ]; then cmp "$data/$1.stripped" "$work"; else cmp -s "$data/$1.txt" "$work"; fi
}

# A command once, outside the timing, and what it left.
try() {  # split stripped command
  bash -c "$(prepare "$1")"
  bash -c "$3"
  check_outputs "$1" "$2"
}

for split in "${splits[@]}"; do
  make_input "$split"
  printf '%s\n' "$(stat -c %s "$data/$split.txt")" >"$results/$split.input-bytes"
  blocks_of "$split" >"$results/$split.blocks"
done

# The tree measured, and the machine's load (one, five and fifteen minutes)
# before the timing and after it.
git -C "$root" describe --always --dirty >"$results/tree" 2>/dev/null || echo unknown >"$results/tree"
cut -d' ' -f1-3 /proc/loadavg >"$results/load.before"
trap 'cut -d" " -f1-3 /proc/loadavg >"$results/load.after"; cleanup' EXIT

# Natively: the command.
for split in "${splits[@]}"; do
  step "natively, $split: oxtarn extract, three pairs in one pass, against three single extractions"
  one="'$oxtarn' extract '$work' a '$out/a.bin' b '$out/b.bin' c '$out/c.bin'"
  strip="'$oxtarn' extract --strip '$work' a '$out/a.bin' b '$out/b.bin' c '$out/c.bin'"
  alone="'$oxtarn' extract '$work' a '$out/a.bin'"
  three="bash -c \"'$oxtarn' extract '$work' a '$out/a.bin' && '$oxtarn' extract '$work' b '$out/b.bin' && '$oxtarn' extract '$work' c '$out/c.bin'\""
  try "$split" 0 "$one"
  try "$split" 1 "$strip"
  try "$split" 0 "$three"
  bash -c "$(prepare "$split")"
  bash -c "$alone"
  cmp "$data/$split.a.bin" "$out/a.bin"
  python3 "$root/bench/timer.py" "$results/native-$split.json" "$runs" 2 "$(prepare "$split")" \
    "one pass, three pairs" "$one" \
    "one pass, three pairs, --strip" "$strip" \
    "three single extractions" "$three" \
    "block a alone, a single extraction" "$alone" | tee "$results/native-$split.timer.txt" >&2
done

[ $wine_rows -eq 1 ] || exit 0

# Under Wine: installers, each beside the same installer without a call.
source "$root/scripts/lib/wine.sh"
wine_start
trap 'cut -d" " -f1-3 /proc/loadavg >"$results/load.after"; wine_stop; cleanup' EXIT
for target in "${targets[@]}"; do
  wine_runs_target "$target" "the $target installers" || { echo "$target" >>"$results/wine.skipped"; continue; }
  dll="$OXTARN_PLUGINS/$target/oxtarn.dll"
  [ -f "$dll" ] || { echo "bench-each: no $dll" >&2; exit 1; }
  grep -qa ExtractEach "$dll" || { echo "bench-each: $dll exports no ExtractEach" >&2; exit 1; }
  launcher=wine rounds=$runs
  [ "$target" = amd64-unicode ] && launcher=/usr/lib/wine/wine64
  if [ "$target" != amd64-unicode ]; then
    rounds=$runs32
    grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-i386 2>/dev/null && echo emulated >"$results/wine.emulated32"
  fi
  stat -c %s "$OXTARN_PLUGINS/$target/oxtarn.dll" >"$results/wine-$target.dll"
  defines=("-DIN=$(wine_path "$work")" "-DOUT=$(wine_path "$out")")
  exe="$dir/installers/$target"
  for kind in each strip three one empty; do
    nsis_compile "$target" "$root/bench/each_extract.nsi" "$exe-$kind.exe" "${defines[@]}" "-D${kind^^}"
  done
  for split in "${splits[@]}"; do
    step "under Wine, $target, $split: one ExtractEach call against three Extract calls"
    try "$split" 0 "$launcher '$exe-each.exe' /S"
    try "$split" 1 "$launcher '$exe-strip.exe' /S"
    try "$split" 0 "$launcher '$exe-three.exe' /S"
    bash -c "$(prepare "$split")"
    $launcher "$exe-one.exe" /S
    cmp "$data/$split.a.bin" "$out/a.bin"
    python3 "$root/bench/timer.py" "$results/wine-$target-$split.json" "$rounds" 2 "$(prepare "$split")" \
      "ExtractEach, one pass" "$launcher '$exe-each.exe' /S" \
      "ExtractEach /STRIP, one pass" "$launcher '$exe-strip.exe' /S" \
      "three Extract calls" "$launcher '$exe-three.exe' /S" \
      "one Extract call, block a alone" "$launcher '$exe-one.exe' /S" \
      "the installer without a call" "$launcher '$exe-empty.exe' /S" | tee "$results/wine-$target-$split.timer.txt" >&2
  done
done
