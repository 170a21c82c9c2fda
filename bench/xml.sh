#!/usr/bin/env bash
# Times `oxtarn extract --xml` against plain strict `oxtarn extract` on the
# benchmark's CR LF input (a random payload of BENCH_MIB MiB, default 192, as
# Base64 in lines of 76 digits with CR LF in a <data> block: 263 MiB), and
# --xml on the same block as an XML library may write it (each CR as
# "&#13;") and on the input saved as UTF-16 LE. Whole processes, interleaved
# rounds (bench/timer.py, BENCH_RUNS rounds after two warm-ups, medians),
# page cache warm, outputs on /dev/shm when there is one, after a sync.
# Inputs and results go to build/bench-xml.
set -euo pipefail
source "$(dirname "$0")/../scripts/lib/common.sh"

mib=${BENCH_MIB:-192}
runs=${BENCH_RUNS:-9}
dir="$build/bench-xml"
mkdir -p "$dir"
out_dir="$dir"
[ -d /dev/shm ] && [ -w /dev/shm ] && out_dir=/dev/shm
out="$out_dir/oxtarn-bench-xml-$$.bin"
trap 'rm -f "$out"' EXIT
oxtarn="$build/native/tools/oxtarn"
[ -x "$oxtarn" ] || { echo "bench-xml: build first (scripts/build.sh)" >&2; exit 1; }

if [ ! -f "$dir/crlf.txt" ]; then
  step "inputs: $mib MiB of random bytes, as Base64 in lines of 76 with CR LF"
  head -c "$((mib << 20))" /dev/urandom >"$dir/payload.bin"
  { printf '<data>\r\n'; base64 -w 76 "$dir/payload.bin" | sed 's/$/\r/'; printf '</data>\r\n'; } >"$dir/crlf.txt"
  { printf '<data>\r\n'; base64 -w 76 "$dir/payload.bin" | sed 's/$/\&#13;/'; printf '</data>\r\n'; } >"$dir/refs.xml"
  { printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$dir/crlf.txt"; } >"$dir/utf16.txt"
fi
ls -l "$dir"/*.txt "$dir"/*.xml >&2

step "timing: $runs interleaved rounds"
python3 "$root/bench/timer.py" "$dir/results.json" "$runs" 2 "rm -f '$out'; sync" \
  "plain strict" "'$oxtarn' extract '$dir/crlf.txt' data '$out'" \
  "--xml" "'$oxtarn' extract --xml '$dir/crlf.txt' data '$out'" \
  "--xml, &#13; line ends" "'$oxtarn' extract --xml '$dir/refs.xml' data '$out'" \
  "UTF-16 LE, plain strict" "'$oxtarn' extract '$dir/utf16.txt' data '$out'"
python3 - "$dir/results.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
base = results[0]["median"]
for r in results:
    print("%-26s %7.3f s  %.2f x plain strict" % (r["command"], r["median"], r["median"] / base))
PY
