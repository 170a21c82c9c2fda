#!/usr/bin/env bash
# The amd64 installer's `oxtarn::Extract /INFLATE` call against
# `oxtarn.exe extract --inflate` on the same file, under Wine. The input is
# bench/inflate.sh's, smaller: a tar of the shared libraries up to
# BENCH_INFLATE_WINE_MB (default 150 MB) through `gzip -6`, as Base64 in CR LF
# lines of 76 inside a <data> block, under BENCH_INFLATE_DIR/wine.
#
# The call's own cost is (the installer with the call) − (the same installer
# without it); the program's own work is (oxtarn.exe) − (an empty program,
# bench/empty.cpp). All four are whole processes started through wine64 with
# one wineserver kept running (wineserver -p), output to a tmpfs, timed by
# bench/timer.py in interleaved rounds (BENCH_RUNS, default 11, after two
# warm-ups; each run after the last output's removal and a sync), medians.
# Given a second folder of plug-ins (BEFORE_PLUGINS, laid out as Plugins/),
# its installer's call is timed in the same rounds, for a before and after
# side by side. The table, the ratios and the load (uptime) go to standard
# output and to BENCH_INFLATE_DIR/wine/inflate-wine.md.
#
#   bench/inflate_wine.sh X86_64_BUILD [BEFORE_PLUGINS]   (a Release cross build with
#   -DOXTARN_BENCH=ON: Plugins/amd64-unicode, tools/oxtarn.exe,
#   bench/empty.exe; scripts/bench.sh --inflate-only makes it)
set -euo pipefail
source "$(dirname "$0")/../scripts/lib/common.sh"
source "$root/scripts/lib/wine.sh"
xbuild=$(realpath "$1")
before=${2:+$(realpath "$2")}
dir=${BENCH_INFLATE_DIR:-$xbuild/inflate}/wine
runs=${BENCH_RUNS:-11}
BENCH_INFLATE_DIR="$dir" BENCH_INFLATE_MB=${BENCH_INFLATE_WINE_MB:-150} "$root/bench/inflate.sh" --inputs-only
text="$dir/libs.tar.gz.txt"
echo "input: $(stat -c %s "$dir/libs.tar") bytes of tar, $(stat -c %s "$dir/libs.tar.gz") bytes gzip -6," \
  "$(stat -c %s "$text") bytes of Base64 text" >&2

out_dir=$dir
[ -d /dev/shm ] && [ -w /dev/shm ] && out_dir=/dev/shm
out="$out_dir/oxtarn-inflate-wine-$$.bin"
wine_start
trap 'wine_stop; rm -f "$out"' EXIT

export OXTARN_PLUGINS="$xbuild/Plugins"
words="/INFLATE \"$(wine_path "$text")\" data \"$(wine_path "$out")\""
nsis_compile amd64-unicode "$root/bench/wine_extract.nsi" "$dir/call.exe" "-DEXTRACT=$words"
nsis_compile amd64-unicode "$root/bench/wine_extract.nsi" "$dir/empty-installer.exe" -DEMPTY
[ -z "$before" ] || OXTARN_PLUGINS="$before" nsis_compile amd64-unicode "$root/bench/wine_extract.nsi" \
  "$dir/call-before.exe" "-DEXTRACT=$words"
wine64=/usr/lib/wine/wine64
names=("installer with oxtarn::Extract /INFLATE" "the same installer without the call"
  "oxtarn.exe extract --inflate" "an empty program (empty.exe)")
commands=("$wine64 $dir/call.exe /S" "$wine64 $dir/empty-installer.exe /S"
  "$wine64 $xbuild/tools/oxtarn.exe extract --inflate '$(wine_path "$text")' data '$(wine_path "$out")' >/dev/null"
  "$wine64 $xbuild/bench/empty.exe")
checked=(0 2)
if [ -n "$before" ]; then
  names+=("installer with oxtarn::Extract /INFLATE, plug-in before")
  commands+=("$wine64 $dir/call-before.exe /S")
  checked+=(4)
fi
for k in "${checked[@]}"; do
  rm -f "$out"
  bash -c "${commands[k]}"
  cmp -s "$out" "$dir/libs.tar" || { echo "inflate_wine.sh: ${names[k]} gave other bytes" >&2; exit 1; }
done
rm -f "$out"

load_before=$(uptime)
args=()
for k in "${!commands[@]}"; do args+=("${names[k]}" "${commands[k]}"); done
python3 "$root/bench/timer.py" "$dir/inflate-wine.json" "$runs" 2 "rm -f '$out'; sync" "${args[@]}" >&2
load_after=$(uptime)
python3 - "$dir/inflate-wine.json" "$runs" "$load_before" "$load_after" <<'EOF' | tee "$dir/inflate-wine.md"
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print(f"amd64 under Wine, {sys.argv[2]} interleaved rounds, medians (min–max)\n")
print("| process | median s | min–max s |\n|---|---:|---:|")
for x in r:
    print(f"| {x['command']} | {x['median']:.3f} | {x['min']:.3f}–{x['max']:.3f} |")
m = [x["median"] for x in r]
call, work = m[0] - m[1], m[2] - m[3]
print(f"\nthe call's own cost {call:.3f} s; oxtarn.exe's own work {work:.3f} s; ratio {call / work:.2f}")
if len(m) > 4:
    print(f"the plug-in before: the call's own cost {m[4] - m[1]:.3f} s; ratio {(m[4] - m[1]) / work:.2f}")
print(f"\nload before: {sys.argv[3].strip()}\nload after:  {sys.argv[4].strip()}")
EOF
