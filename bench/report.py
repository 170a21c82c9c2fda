#!/usr/bin/env python3
"""Writes BENCHMARKS.md and the chart's data from the results of scripts/bench.sh.

Usage: report.py RESULTS_DIR BENCHMARKS_MD CHART_DAT PAYLOAD_MIB
"""
import datetime
import json
import os
import re
import statistics
import sys

results, out_md, out_dat, mib = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
SHAPES = [("line", "one unbroken line"), ("crlf76", "76 digits a line, CR LF"), ("lf64", "64 digits a line, LF")]
PEERS = ("coreutils", "python", "node", "openssl")
OURS, FLOOR = "oxtarn call", "floor (read all, write 3/4)"


def cpu():
    model, flags = "unknown", set()
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name") and model == "unknown":
                model = line.split(":", 1)[1].strip()
            if line.startswith("flags"):
                flags = set(line.split(":", 1)[1].split())
    wanted = ["ssse3", "avx2", "avx512f", "avx512bw", "avx512vbmi", "avx512_vbmi2"]
    have = [f for f in wanted if f in flags]
    return f"{model}, {os.cpu_count()} cores; {' '.join(have)}"


def slug(name):
    return re.sub(r"[^a-zA-Z0-9\n]", "_", name)


def load_shape(shape):
    with open(os.path.join(results, f"{shape}.json")) as f:
        rows = json.load(f)["results"]
    table = []
    for r in rows:
        name = r["command"]
        mem_file = os.path.join(results, f"{shape}.mem.{slug(name)}")
        with open(mem_file) as f:
            kib = statistics.median(int(x) for x in f.read().split())
        table.append({"name": name, "median": r["median"], "peak_mib": kib / 1024})
    return table


def is_peer(name):
    return name.split()[0].lower() in PEERS


lines = []
add = lines.append
add("# Benchmarks")
add("")
add(f"Written by `./scripts/bench.sh` on {datetime.date.today().isoformat()}. CPU: {cpu()}.")
add("")
add(f"A random payload of {mib} MiB, Base64 encoded in three shapes and wrapped in a `<data>` block. Whole")
add("processes, page cache warm, outputs written to a tmpfs (so that the disk's writeback of one run does not")
add("land on the next), timed by hyperfine (median of the runs after two warm-ups); peak memory is")
add("the maximum resident set size from `/usr/bin/time -v` (median of three runs). `oxtarn call` reads the")
add("tagged file; the floor is the same whole-file design with nothing between the read and the write (one")
add("buffer of the input's size, one read, three quarters of it written); the peers decode the block alone.")
add("Every output is checked against the payload before timing.")
add("")

chart = []
headline = {}
input_mib = {}
for shape, title in SHAPES:
    table = load_shape(shape)
    input_mib[shape] = os.path.getsize(os.path.join(os.path.dirname(results), "data", f"{shape}.txt")) / 2**20
    floor = next(r for r in table if r["name"] == FLOOR)["median"]
    peers = [r for r in table if is_peer(r["name"])]
    fastest = min(peers, key=lambda r: r["median"])
    ours = next(r for r in table if r["name"] == OURS)
    headline[shape] = (ours, floor, fastest)
    add(f"## {title} ({input_mib[shape]:.0f} MiB of text)")
    add("")
    add("| command | median wall s | peak MiB | × floor | fastest peer ÷ this |")
    add("|---|---:|---:|---:|---:|")
    for r in table:
        add(f"| {r['name']} | {r['median']:.3f} | {r['peak_mib']:.0f} | {r['median'] / floor:.2f} | "
            f"{fastest['median'] / r['median']:.2f} |")
    add("")
    add(f"`oxtarn call`: {ours['median'] / floor:.2f} × the floor, {fastest['median'] / ours['median']:.1f} × faster "
        f"than the fastest peer ({fastest['name']}); peak memory {ours['peak_mib']:.0f} MiB for "
        f"{input_mib[shape]:.0f} MiB of input (limit 1.05 × input + 8 MiB = {1.05 * input_mib[shape] + 8:.0f}).")
    add("")
    chart.append((shape, {r["name"]: r for r in table}))

wine = os.path.join(results, "wine.json")
if os.path.exists(wine):
    with open(wine) as f:
        rows = json.load(f)["results"]
    add("## The x86-ansi DLL inside an installer under Wine (crlf76)")
    add("")
    add("| installer | median wall s |")
    add("|---|---:|")
    for r in rows:
        add(f"| {r['command']} | {r['median']:.3f} |")
    add("")

with open(os.path.join(results, "decode_bench.json")) as f:
    bench = json.load(f)["benchmarks"]
rate = {b["name"]: b.get("bytes_per_second", 0) / 1e9 for b in bench if "error_occurred" not in b}
add("## Decoding in memory (Google Benchmark, `bench/decode_bench`)")
add("")
add("GB/s of Base64 text (10^9 bytes a second), decoding from one buffer into another; memcpy of the same")
add("size is the ceiling. A kernel the CPU lacks is left out.")
add("")
add("| kernel | line 64 KiB | line 64 MiB | 76 CR LF 64 KiB | 76 CR LF 64 MiB | 64 LF 64 KiB | 64 LF 64 MiB |")
add("|---|---:|---:|---:|---:|---:|---:|")
for kernel in ("scalar", "ssse3", "avx2", "avx512"):
    cells = []
    for shape in ("line", "76crlf", "64lf"):
        for size in ("64KiB", "64MiB"):
            v = rate.get(f"decode/{kernel}/{shape}/{size}")
            cells.append(f"{v:.2f}" if v else "–")
    if any(c != "–" for c in cells):
        add(f"| {kernel} | " + " | ".join(cells) + " |")
add(f"| memcpy | {rate.get('memcpy/64KiB', 0):.2f} | {rate.get('memcpy/64MiB', 0):.2f} | | | | |")
add("")
add("The marker search (the end marker over a whole 76 CR LF block, which holds none of it until its end):")
add("")
add("| search | 64 KiB | 64 MiB |")
add("|---|---:|---:|")
add(f"| FindBytes | {rate.get('find_end_marker/76crlf/64KiB', 0):.2f} | {rate.get('find_end_marker/76crlf/64MiB', 0):.2f} |")
add(f"| glibc memchr of one absent byte | {rate.get('memchr/76crlf/64KiB', 0):.2f} | {rate.get('memchr/76crlf/64MiB', 0):.2f} |")
add(f"| FindBytes, 100 MiB of `<` against a 200-byte marker | | {rate.get('find_adversarial/100MiB', 0):.2f} |")
add(f"| FindBytes, 100 MiB of `a` against `a`×150 `b` `a`×49 (linear fallback) | | {rate.get('find_adversarial_middle/100MiB', 0):.2f} |")
add("")
best = max((k for k in ("avx512", "avx2", "ssse3") if rate.get(f"decode/{k}/76crlf/64MiB")), default=None,
           key=lambda k: rate[f"decode/{k}/76crlf/64MiB"])
add("## Targets")
add("")
if rate.get("decode/avx2/76crlf/64MiB"):
    add(f"- 76-column CR LF at 64 MiB with AVX2: {rate['decode/avx2/76crlf/64MiB']:.2f} GB/s (target ≥ 5).")
if best:
    add(f"- The same with the best kernel ({best}): {rate[f'decode/{best}/76crlf/64MiB']:.2f} GB/s = "
        f"{rate[f'decode/{best}/76crlf/64MiB'] / rate['memcpy/64MiB']:.2f} × memcpy (target ≥ 0.33).")
for shape, _ in SHAPES:
    ours, floor, fastest = headline[shape]
    add(f"- `oxtarn call`, {shape}: {ours['median'] / floor:.2f} × the floor (target ≤ 1.3), "
        f"{fastest['median'] / ours['median']:.1f} × faster than the fastest peer (target ≥ 3), "
        f"peak {ours['peak_mib']:.0f} MiB for {input_mib[shape]:.0f} MiB of input "
        f"(limit {1.05 * input_mib[shape] + 8:.0f}).")
add("")
add("## Where the time of one call goes (crlf76, `bench/call_phases`, ms)")
add("")
add("The steps as the plug-in runs them, with the core's own functions; `cut` is the end-marker search over")
add("the block, `free` returns the buffer.")
add("")
add("```")
with open(os.path.join(results, "phases.txt")) as f:
    lines.extend(l.rstrip("\n") for l in f)
add("```")
add("")
add("![wall time and peak memory](docs/benchmarks.png)")
add("")

with open(out_md, "w") as f:
    f.write("\n".join(lines))

names = [r for r in chart[0][1].keys()]
with open(out_dat, "w") as f:
    f.write("# command " + " ".join(s for s, _ in chart) + " " + " ".join(f"{s}_mem" for s, _ in chart) + "\n")
    for name in names:
        label = name.split(" (")[0].replace(" ", "\\n", 1)
        f.write(f'"{label}" ' + " ".join(f"{t[name]['median']:.4f}" for _, t in chart) + " " +
                " ".join(f"{t[name]['peak_mib']:.1f}" for _, t in chart) + "\n")
