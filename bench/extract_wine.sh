#!/usr/bin/env bash
# The amd64 installer's strict `oxtarn::Extract` call (and the same call with
# /LENIENT) against the streaming floor built for Windows, under Wine. The
# input is a random payload of BENCH_MIB MiB (default 192) as Base64 in CR LF
# lines of 76 inside a <data> block, under BENCH_WINE_DIR (default
# X86_64_BUILD/extract-wine).
#
# A call's own cost is (the installer with the call) − (the same installer
# without it); the floor's own work is (floor.exe --chunk, reading the input
# and writing three quarters of each chunk) − (an empty program,
# bench/empty.cpp). All are whole processes started through wine64 with one
# wineserver kept running (wineserver -p), output to a tmpfs, timed by
# bench/timer.py in interleaved rounds (BENCH_RUNS, default 11, after two
# warm-ups; each run after the last output's removal and a sync), medians.
# Given a second folder of plug-ins (BEFORE_PLUGINS, laid out as Plugins/),
# its installer's strict call is timed in the same rounds, for a before and
# after side by side. The table, the ratios and the load (uptime) go to
# standard output and to BENCH_WINE_DIR/extract-wine.md.
#
#   bench/extract_wine.sh X86_64_BUILD [BEFORE_PLUGINS]
#   (X86_64_BUILD: a Release cross build with -DOXTARN_BENCH=ON:
#   Plugins/amd64-unicode, bench/floor.exe, bench/empty.exe, and
#   tools/oxtarn.exe, timed beside the installers when it is there)
set -euo pipefail
source "$(dirname "$0")/../scripts/lib/common.sh"
source "$root/scripts/lib/wine.sh"
xbuild=$(realpath "$1")
before=${2:+$(realpath "$2")}
dir=${BENCH_WINE_DIR:-$xbuild/extract-wine}
runs=${BENCH_RUNS:-11}
mib=${BENCH_MIB:-192}
mkdir -p "$dir"

payload="$dir/payload.bin"
text="$dir/crlf76.txt"
if [ ! -f "$payload" ] || [ "$(stat -c %s "$payload")" -ne $((mib << 20)) ]; then
  head -c $((mib << 20)) /dev/urandom >"$payload"
  rm -f "$text"
fi
if [ ! -f "$text" ]; then
  { printf 'Payload for the installer.\n<data>\n'; base64 -w 76 "$payload" | sed 's/$/\r/'; printf '\n</data>\n'; } \
    >"$text"
fi
# A block of one line: the call's fixed cost (the plug-in unpacked, loaded
# and removed with the installer's temporary folder).
small="$dir/small.txt"
[ -f "$small" ] || printf 'Payload for the installer.\n<data>\n%s\n</data>\n' "$(head -c 57 "$payload" | base64 -w 0)" \
  >"$small"
chunk=$(sed -n 's/.*constexpr size_t kChunkSize = size_t(\([0-9]*\)) << \([0-9]*\);.*/\1 \2/p' \
  "$root/src/engine/engine.h")
chunk=$(( ${chunk% *} << ${chunk#* } ))

out_dir=$dir
[ -d /dev/shm ] && [ -w /dev/shm ] && out_dir=/dev/shm
out="$out_dir/oxtarn-extract-wine-$$.bin"
wine_start
trap 'wine_stop; rm -f "$out"' EXIT

words="\"$(wine_path "$text")\" data \"$(wine_path "$out")\""
OXTARN_PLUGINS="$xbuild/Plugins" nsis_compile amd64-unicode "$root/bench/wine_extract.nsi" "$dir/strict.exe" \
  "-DEXTRACT=$words"
OXTARN_PLUGINS="$xbuild/Plugins" nsis_compile amd64-unicode "$root/bench/wine_extract.nsi" "$dir/lenient.exe" \
  "-DEXTRACT=/LENIENT $words"
OXTARN_PLUGINS="$xbuild/Plugins" nsis_compile amd64-unicode "$root/bench/wine_extract.nsi" "$dir/empty-installer.exe" \
  -DEMPTY
OXTARN_PLUGINS="$xbuild/Plugins" nsis_compile amd64-unicode "$root/bench/wine_extract.nsi" "$dir/small.exe" \
  "-DEXTRACT=\"$(wine_path "$small")\" data \"$(wine_path "$out")\""
[ -z "$before" ] || OXTARN_PLUGINS="$before" nsis_compile amd64-unicode "$root/bench/wine_extract.nsi" \
  "$dir/strict-before.exe" "-DEXTRACT=$words"

wine64=/usr/lib/wine/wine64
names=("installer with oxtarn::Extract" "installer with oxtarn::Extract /LENIENT")
commands=("$wine64 $dir/strict.exe /S" "$wine64 $dir/lenient.exe /S")
if [ -n "$before" ]; then
  names+=("installer with oxtarn::Extract, plug-in before")
  commands+=("$wine64 $dir/strict-before.exe /S")
fi
# The command built from the same core, for what the installer adds.
if [ -x "$xbuild/tools/oxtarn.exe" ]; then
  names+=("oxtarn.exe extract")
  commands+=("$wine64 $xbuild/tools/oxtarn.exe extract '$(wine_path "$text")' data '$(wine_path "$out")' >/dev/null")
fi
names+=("installer with oxtarn::Extract of one line")
commands+=("$wine64 $dir/small.exe /S")
names+=("the same installer without the call" "streaming floor (floor.exe)" "an empty program (empty.exe)")
commands+=("$wine64 $dir/empty-installer.exe /S"
  "$wine64 $xbuild/bench/floor.exe --chunk $chunk '$(wine_path "$text")' '$(wine_path "$out")'"
  "$wine64 $xbuild/bench/empty.exe")
for k in "${!names[@]}"; do
  [[ "${names[k]}" == *\ with\ * || "${names[k]}" == oxtarn.exe* ]] || continue
  rm -f "$out"
  bash -c "${commands[k]}"
  [[ "${names[k]}" == *one\ line ]] && continue
  cmp -s "$out" "$payload" || { echo "extract_wine.sh: ${names[k]} gave other bytes" >&2; exit 1; }
done
rm -f "$out"

load_before=$(uptime)
args=()
for k in "${!commands[@]}"; do args+=("${names[k]}" "${commands[k]}"); done
python3 "$root/bench/timer.py" "$dir/extract-wine.json" "$runs" 2 "rm -f '$out'; sync" "${args[@]}" >&2
load_after=$(uptime)
python3 - "$dir/extract-wine.json" "$runs" "$mib" "$load_before" "$load_after" <<'EOF' | tee "$dir/extract-wine.md"
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
print(f"amd64 under Wine, {sys.argv[3]} MiB as CR LF 76 Base64, {sys.argv[2]} interleaved rounds, medians (min–max)\n")
print("| process | median s | min–max s |\n|---|---:|---:|")
for x in r.values():
    print(f"| {x['command']} | {x['median']:.3f} | {x['min']:.3f}–{x['max']:.3f} |")
m = {k: x["median"] for k, x in r.items()}
empty = m["the same installer without the call"]
work = m["streaming floor (floor.exe)"] - m["an empty program (empty.exe)"]
print(f"\nfloor.exe's own work {work:.3f} s\n")
print("| call | own cost s | × the floor's work |\n|---|---:|---:|")
for k in m:
    if k.startswith("installer with"):
        print(f"| {k[len('installer with '):]} | {m[k] - empty:.3f} | {(m[k] - empty) / work:.2f} |")
exe = m.get("oxtarn.exe extract")
if exe is not None:
    own = exe - m["an empty program (empty.exe)"]
    print(f"| oxtarn.exe extract (less empty.exe) | {own:.3f} | {own / work:.2f} |")
print(f"\nload before: {sys.argv[4].strip()}\nload after:  {sys.argv[5].strip()}")
EOF
