#!/usr/bin/env bash
# Times `oxtarn extract --xml` against plain strict `oxtarn extract` on the
# benchmark's CR LF input (a random payload of BENCH_MIB MiB, default 192, as
# Base64 in lines of 76 digits with CR LF in a <data> block: 263 MiB), and
# --xml on the same block as an XML library may write it (each CR as
# "&#13;") and on the input saved as UTF-16 LE; then --xml over worst cases,
# each as large as the CR LF input: one construct repeated all through it
# ("<", "<data", "<!--", "<![CDATA[", "&#13;") before a small element, or
# inside it (comments, "&#13;"), each timed against --xml over the CR LF
# input. Whole processes, interleaved
# rounds (bench/timer.py, BENCH_RUNS rounds after two warm-ups, medians),
# page cache warm, outputs on /dev/shm when there is one, after a sync.
# Inputs and results go to build/bench-xml. BENCH_OXTARN=path/to/oxtarn times
# that build instead of build/native's; BENCH_BEFORE=path/to/oxtarn times
# every row with that build too, in the same rounds (an earlier build, for a
# change's before and after).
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
oxtarn="${BENCH_OXTARN:-$build/native/tools/oxtarn}"
[ -x "$oxtarn" ] || { echo "bench-xml: build first (scripts/build.sh)" >&2; exit 1; }

if [ ! -f "$dir/crlf.txt" ]; then
  step "inputs: $mib MiB of random bytes, as Base64 in lines of 76 with CR LF"
  head -c "$((mib << 20))" /dev/urandom >"$dir/payload.bin"
  { printf '<data>\r\n'; base64 -w 76 "$dir/payload.bin" | sed 's/$/\r/'; printf '</data>\r\n'; } >"$dir/crlf.txt"
  { printf '<data>\r\n'; base64 -w 76 "$dir/payload.bin" | sed 's/$/\&#13;/'; printf '</data>\r\n'; } >"$dir/refs.xml"
  { printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$dir/crlf.txt"; } >"$dir/utf16.txt"
fi
# Worst cases: made once, as large as the CR LF input.
floods=(lt:before:'<' name:before:'<data' comment:before:'<!--' cdata:before:'<![CDATA[' ref:before:'&#13;'
  comment:inside:'<!--' ref:inside:'&#13;')
if [ ! -f "$dir/flood-ref-inside.xml" ]; then
  step "worst cases: one construct repeated through $(stat -c %s "$dir/crlf.txt") bytes"
  python3 - "$dir" "$(stat -c %s "$dir/crlf.txt")" "${floods[@]}" <<'PY'
import sys
folder, size = sys.argv[1], int(sys.argv[2])
# What closes each construct, so that the element after it is found.
close = {"<": ">", "<data": ">", "<!--": "-->", "<![CDATA[": "]]>", "&#13;": ""}
for flood in sys.argv[3:]:
    name, where, unit = flood.split(":", 2)
    body = (unit * (size // len(unit) + 1))[:size // len(unit) * len(unit)]
    if where == "before":
        text = "<r>" + body + close[unit] + "<data>QUJD</data></r>"
    else:
        text = "<data>QUJD" + body + close[unit] + "RA==</data>"
    with open("%s/flood-%s-%s.xml" % (folder, name, where), "w") as f:
        f.write(text)
PY
fi
ls -l "$dir"/*.txt "$dir"/*.xml >&2
flood_rows=()
for flood in "${floods[@]}"; do
  IFS=: read -r name where unit <<<"$flood"
  flood_rows+=("--xml, flood of $unit $where" "'$oxtarn' extract --xml '$dir/flood-$name-$where.xml' data '$out'")
done

rows=("plain strict" "'$oxtarn' extract '$dir/crlf.txt' data '$out'"
  "--xml" "'$oxtarn' extract --xml '$dir/crlf.txt' data '$out'"
  "--xml, &#13; line ends" "'$oxtarn' extract --xml '$dir/refs.xml' data '$out'"
  "UTF-16 LE, plain strict" "'$oxtarn' extract '$dir/utf16.txt' data '$out'"
  "${flood_rows[@]}")
if [ -n "${BENCH_BEFORE:-}" ]; then
  for ((k = 0, n = ${#rows[@]}; k < n; k += 2)); do
    rows+=("before: ${rows[k]}" "${rows[k + 1]/"'$oxtarn'"/"'$BENCH_BEFORE'"}")
  done
fi

step "timing: $runs interleaved rounds"
python3 "$root/bench/timer.py" "$dir/results.json" "$runs" 2 "rm -f '$out'; sync" "${rows[@]}"
python3 - "$dir/results.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
# Each row against plain strict or --xml over the CR LF input of its own build.
median = {r["command"]: r["median"] for r in results}
for r in results:
    before = "before: " if r["command"].startswith("before: ") else ""
    against = "--xml" if "flood" in r["command"] else "plain strict"
    ratio = r["median"] / median[before + against]
    print("%-44s %7.3f s  %.2f x %s" % (r["command"], r["median"], ratio, against))
PY
