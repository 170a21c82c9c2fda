#!/usr/bin/env bash
# What showing progress costs: oxtarn::Extract on the 263 MiB input of the
# benchmarks (BENCH_MIB, default 192 MiB of random bytes, Base64 in lines of
# 76 with CR LF, in a <data> block) inside the amd64-unicode installer of
# bench/window_extract.nsi under Wine on a virtual display (Xvfb): with its
# window and progress, with its window and /QUIET, and silent (/S). Timed by
# bench/timer.py (BENCH_RUNS interleaved rounds after one warm-up, medians);
# the output goes to a tmpfs. Prints the medians (timer.py's lines); writes
# nothing outside build/bench-window.
set -euo pipefail
source "$(dirname "$0")/../scripts/lib/common.sh"
source "$root/scripts/lib/wine.sh"

mib=${BENCH_MIB:-192}
runs=${BENCH_RUNS:-7}
dir="$build/bench-window"
out_dir="$dir"
[ -d /dev/shm ] && [ -w /dev/shm ] && out_dir=/dev/shm
out="$out_dir/oxtarn-window-bench-$$.bin"
mkdir -p "$dir"
xvfb=""
cleanup() {
  rm -f "$out"
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT

input="$dir/input-$mib.txt"
if [ ! -f "$input" ]; then
  step "input: $mib MiB of random bytes as 76-column CR LF Base64"
  { printf '<data>\r\n'; head -c "$((mib << 20))" /dev/urandom | base64 -w 76 | sed 's/$/\r/'; printf '</data>\r\n'; } \
    >"$input"
fi
echo "input: $(stat -c %s "$input") bytes" >&2

Xvfb -displayfd 5 -screen 0 800x600x24 -nolisten tcp 5>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
for _ in $(seq 300); do
  [ -s "$dir/display" ] && break
  sleep 0.1
done
export DISPLAY=":$(head -n1 "$dir/display")"

wine_start
for variant in progress quiet; do
  options=""
  [ "$variant" = progress ] || options=/QUIET
  nsis_compile amd64-unicode "$root/bench/window_extract.nsi" "$dir/$variant.exe" "-DOPTIONS=$options" \
    "-DINPUT=$(wine_path "$input")" "-DOUTPUT=$(wine_path "$out")"
done
wine64=/usr/lib/wine/wine64
python3 "$root/bench/timer.py" "$dir/results.json" "$runs" 1 "rm -f '$out'; sync" \
  "window, progress shown" "$wine64 $dir/progress.exe" \
  "window, /QUIET" "$wine64 $dir/quiet.exe" \
  "silent (/S)" "$wine64 $dir/progress.exe /S"
