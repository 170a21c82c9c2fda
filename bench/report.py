#!/usr/bin/env python3
"""Writes BENCHMARKS.md and the chart's data from the results of scripts/bench.sh.

Usage: report.py RESULTS_DIR BENCHMARKS_MD CHART_DAT PAYLOAD_MIB CHUNK_BYTES
       report.py --ratios-only RESULTS_DIR BENCHMARKS_MD PAYLOAD_MIB CHUNK_BYTES
       report.py --each-only EACH_RESULTS_DIR BENCHMARKS_MD
The second form rewrites only the ratios' section of BENCHMARKS.md (between
its two marker comments, or after the first paragraph) and keeps the rest;
the third only the section on three blocks in one pass (bench/each.sh's
results), which the first form keeps as it was.
"""
import datetime
import json
import os
import re
import statistics
import subprocess
import sys

RATIOS_ONLY = sys.argv[1] == "--ratios-only"
EACH_ONLY = sys.argv[1] == "--each-only"
if EACH_ONLY:
    each_results = results = sys.argv[2]
    out_md, out_dat, mib, chunk = sys.argv[3], None, 0, 0
elif RATIOS_ONLY:
    results, out_md, mib, chunk = sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
    out_dat = None
else:
    results, out_md, out_dat, mib, chunk = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
data = os.path.join(os.path.dirname(results), "data")
SHAPES = [("line", "one unbroken line"), ("crlf76", "76 digits a line, CR LF"), ("lf64", "64 digits a line, LF"),
          ("big", "the large input: 76 digits a line, CR LF")]
PEERS = ("coreutils", "python", "node", "openssl")
OURS, STREAM, WHOLE = "oxtarn call", "streaming floor", "whole-buffer floor"
# Targets: time against the streaming floor, peak memory at these shapes.
FLOOR_LIMIT, PEAK_LIMIT_MIB, PEAK_SHAPES = 1.0, 24, ("crlf76", "big")
# Under Wine: the call's own cost ÷ the floor's own work; the digest ÷ the plain extraction.
WINE_LIMIT, DIGEST_LIMIT = 1.2, 1.3


def cpu():
    model, flags = "unknown", set()
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name") and model == "unknown":
                model = line.split(":", 1)[1].strip()
            if line.startswith("flags"):
                flags = set(line.split(":", 1)[1].split())
    wanted = ["ssse3", "avx2", "avx512f", "avx512bw", "avx512vbmi", "avx512_vbmi2", "sha_ni"]
    have = [f for f in wanted if f in flags]
    return f"{model}, {os.cpu_count()} cores; {' '.join(have)}"


def tree():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    try:
        return subprocess.run(["git", "-C", root, "describe", "--always", "--dirty"], capture_output=True,
                              text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def slug(name):
    return re.sub(r"[^a-zA-Z0-9\n]", "_", name)


def load(prefix):
    """The timer's rows for one set of commands, each with its median peak memory (0 when not taken)."""
    with open(os.path.join(results, f"{prefix}.json")) as f:
        rows = json.load(f)["results"]
    table = []
    for r in rows:
        kib = 0
        mem = os.path.join(results, f"{prefix}.mem.{slug(r['command'])}")
        if os.path.exists(mem):
            with open(mem) as f:
                kib = statistics.median(int(x) for x in f.read().split())
        table.append({"name": r["command"], "median": r["median"], "min": r["min"], "max": r["max"],
                      "peak_mib": kib / 1024})
    return table


def find(table, name):
    return next(r for r in table if r["name"] == name)


def is_peer(name):
    return name.split()[0].lower() in PEERS


def size_mib(path):
    return os.path.getsize(path) / 2**20


RATIOS_BEGIN, RATIOS_END = "<!-- ratios: begin (bench.sh --ratios-only rewrites this) -->", "<!-- ratios: end -->"


def wine_ratio(table):
    """(call's own s, floor's own s, new ratio, old ratio) from an installer table, or None."""
    call, empty = table[0]["median"], table[1]["median"]
    floor = next(r["median"] for r in table if r["name"].startswith("streaming floor"))
    nothing = next((r["median"] for r in table if r["name"].startswith("an empty program")), None)
    if nothing is None:
        return None
    own, floor_own = call - empty, floor - nothing
    return own, floor_own, own / floor_own, own / floor


def rounds(prefix):
    with open(os.path.join(results, f"{prefix}.json")) as f:
        return len(json.load(f)["results"][0]["times"])


def ratios_section():
    out = [RATIOS_BEGIN, "## The ratios as a user meets them", ""]
    o = out.append
    goals = []
    o(f"From one run of `./scripts/bench.sh --ratios-only` on {datetime.date.today().isoformat()}, tree "
      f"`{tree()}`, CPU: {cpu()}; {rounds('ratios-crlf76')} "
      "interleaved rounds after two warm-ups, medians. Whole processes, not pinned, a fresh output each run")
    o("(the last one removed and a sync before each run), outputs on a tmpfs. Beside them, timed in the same")
    o("rounds, the way these figures were taken before: both programs pinned to two cores (`taskset -c 2,3`)")
    o("and writing over an output that is already there. The machine is a shared 8-core VM on which other")
    o("builds and tests ran at the same time: compare within a table. The rest of this file comes from the")
    o("last full run of `./scripts/bench.sh` (its first line says when, and from which tree).")
    o("")
    o(f"`oxtarn call` ÷ the streaming floor (`bench/floor --chunk {chunk}`), on {mib} MiB of payload:")
    o("")
    o("| shape | call s | floor s | × floor, as a user runs it | pinned, output kept: call s | floor s | × floor, the old way |")
    o("|---|---:|---:|---:|---:|---:|---:|")
    for shape, title in SHAPES[:3]:
        path = os.path.join(results, f"ratios-{shape}.json")
        if not os.path.exists(path):
            continue
        t = {r["name"]: r["median"] for r in load(f"ratios-{shape}")}
        c, f_ = t["oxtarn call"], t["streaming floor"]
        cp, fp = t["oxtarn call, pinned, output kept"], t["streaming floor, pinned, output kept"]
        o(f"| {title} | {c:.3f} | {f_:.3f} | **{c / f_:.2f}** | {cp:.3f} | {fp:.3f} | {cp / fp:.2f} |")
        goals.append((f"`oxtarn call` ÷ the streaming floor, {title}, unpinned", c / f_, FLOOR_LIMIT))
    o("")
    path = os.path.join(results, "wine-amd64-unicode.json")
    if os.path.exists(path):
        r = wine_ratio(load("wine-amd64-unicode"))
        t = load("wine-amd64-unicode")
        if r:
            own, floor_own, new, old = r
            o("Under Wine, an amd64 installer, one `wineserver -p` kept running throughout (medians, s):")
            o("")
            o("| program | median s |")
            o("|---|---:|")
            for row in t:
                o(f"| {row['name']} | {row['median']:.3f} |")
            o("")
            o(f"The call's own cost, the installer with the call less the same installer without it: {own:.3f} s. "
              f"`floor.exe`'s own work, the floor less the empty program: {floor_own:.3f} s. ")
            o(f"**The DLL's call is {new:.2f} × `floor.exe`'s own work**; the old figure, the call's cost over "
              f"`floor.exe`'s whole process (Wine's start included), is {old:.2f} ×.")
            o("")
            goals.append(("the DLL's call ÷ `floor.exe`'s own work, amd64 under Wine", new, WINE_LIMIT))
            o("The reader's hand-off is a flag each way, with the system's event only for a side that has gone")
            o("to sleep. Under Wine each event set and each wait is a round trip to the Wine server; the engine")
            o("mostly finds its chunk read already, so per 1 MiB chunk what remains is the reader's sleep between")
            o("asks and the engine's SetEvent that wakes it: two round trips where there were four (under")
            o("`strace -f -c`, about 440 fewer requests to the Wine server on this input, 1,800 fewer reads")
            o("and writes in all). On")
            o("native Windows a SetEvent or a wait is one system call of a microsecond or so, not a round trip")
            o("to another process: there the change saves a few hundred system calls on this input, under a")
            o("millisecond, and the short spin before sleeping (tens of microseconds) only catches a read that is")
            o("about to finish. Timed against the earlier hand-off (an event each way, every time) in the same")
            o("rounds on this machine, the installer's wall time moved by less than the noise (0.340 s against")
            o("0.347 s, medians of 15): here the round trips were not what the call's extra time is made of.")
            o("")
    path = os.path.join(results, "digest.json")
    if os.path.exists(path):
        t = {r["name"]: r["median"] for r in load("digest")}
        plain = t["oxtarn extract"]
        with open(os.path.join(results, "digest.sha_ni")) as f:
            has = f.read().strip() == "yes"
        o(f"The digest (`oxtarn extract`, 76 digits a line with CR LF, {mib} MiB decoded; this CPU "
          f"{'has' if has else 'lacks'} the SHA extensions):")
        o("")
        o("| command | median s | × without the digest |")
        o("|---|---:|---:|")
        for name, label in (("oxtarn extract", "without --sha256"),
                            ("oxtarn extract --sha256", "--sha256, SHA extensions" if has else "--sha256"),
                            ("oxtarn extract --sha256, portable SHA-256",
                             "--sha256, portable SHA-256 (built with -DOXTARN_SHA_NI=OFF)")):
            o(f"| {label} | {t[name]:.3f} | {t[name] / plain:.2f} |")
        o("")
        o("With the SHA extensions the reader thread hashes each decoded piece beside the next read and the")
        o("next piece's decoding; the portable SHA-256 hashes on the engine's thread, after each piece's")
        o("decoding (beside the reads it measured slower still on this machine).")
        o("")
        goals.append(("`Extract /SHA256=` ÷ the plain extraction" + (", SHA extensions" if has else ""),
                      t["oxtarn extract --sha256"] / plain, DIGEST_LIMIT))
    if goals:
        o("| goal | measured | at most | |")
        o("|---|---:|---:|---|")
        for name, value, limit in goals:
            o(f"| {name} | {value:.2f} | {limit} | {'met' if value <= limit else '**missed**'} |")
        o("")
    o(RATIOS_END)
    return out


EACH_BEGIN, EACH_END = "<!-- each: begin (bench.sh --each-only rewrites this) -->", "<!-- each: end -->"
SPLITS = {
    "thirds": "three blocks of a third each, in the order c, a, b: both ways decode the same, and the single "
              "extractions, each stopping at its block's end, read a third, two thirds and all of the file",
    "big-first": "one big block (a) and then two small ones (b, 2 KiB, a certificate; c, 16 KiB, a licence), "
                 "as a config file often holds an application first: each single extraction reads (nearly) "
                 "the whole file",
}


def quartiles(values):
    """(first quartile, median, third quartile)."""
    if len(values) < 2:
        return values[0], values[0], values[0]
    q = statistics.quantiles(values, n=4, method="inclusive")
    return q[0], statistics.median(values), q[2]


def each_section(folder):
    """The section on three blocks in one pass, from bench/each.sh's results in folder."""
    def table(name):
        with open(os.path.join(folder, f"{name}.json")) as f:
            return {r["command"]: r for r in json.load(f)["results"]}

    def read(name):
        with open(os.path.join(folder, name)) as f:
            return f.read().split()

    splits = [s for s in SPLITS if os.path.exists(os.path.join(folder, f"native-{s}.json"))]
    first = table(f"native-{splits[0]}")
    n = len(next(iter(first.values()))["times"])
    out = [EACH_BEGIN, "## Three blocks in one pass", ""]
    o = out.append
    measured = read("tree")[0] if os.path.exists(os.path.join(folder, "tree")) else tree()
    o(f"From one run of `./scripts/bench.sh --each-only` on {datetime.date.today().isoformat()}, tree "
      f"`{measured}`, CPU: {cpu()}. `bench/each.sh` times, as users run them, three blocks taken out of one")
    o("input in one pass (`oxtarn extract IN a A b B c C`; in an installer one `oxtarn::ExtractEach … /END`)")
    o("against three single extractions (`oxtarn extract IN t O` three times; three `oxtarn::Extract`")
    o("calls), and the one pass with `--strip` (`/STRIP`), which then rewrites the input without the")
    o(f"blocks' content. Whole processes, not pinned, {n} interleaved rounds after two warm-ups (the order")
    o("rotating each round); before every run the outputs removed, the input a fresh copy (the stripping")
    o("rows replace it) and a sync; input copy and outputs on /dev/shm. **The machine is a shared 8-core VM**")
    load = ""
    if os.path.exists(os.path.join(folder, "load.before")) and os.path.exists(os.path.join(folder, "load.after")):
        load = (f" (load average, over 1, 5 and 15 minutes, {' '.join(read('load.before'))} before the timing, "
                f"{' '.join(read('load.after'))} after it)")
    o(f"on which other helpers' builds and tests ran at the same time{load}: compare within a table.")
    o("")
    o("The input is the benchmark's CR LF file (a random payload, Base64 in lines of 76 digits with CR LF)")
    o("cut in three, in two splits:")
    o("")
    for s in splits:
        blocks = read(f"{s}.blocks")
        mib = sum(int(b) for b in blocks[1::2]) / 2**20
        size = int(read(f"{s}.input-bytes")[0]) / 2**20
        o(f"- **{s}** ({size:.0f} MiB of text, {mib:.0f} MiB decoded): {SPLITS[s]}.")
    o("")
    o("In short (medians):")
    o("")
    for s in splits:
        t = table(f"native-{s}")
        one, three = t["one pass, three pairs"]["median"], t["three single extractions"]["median"]
        line = (f"**{s}**: natively one pass {one:.3f} s against three single extractions {three:.3f} s")
        path = os.path.join(folder, f"wine-amd64-unicode-{s}.json")
        if os.path.exists(path):
            w = table(f"wine-amd64-unicode-{s}")
            empty = w["the installer without a call"]["times"]
            cost = lambda key: statistics.median(a - b for a, b in zip(w[key]["times"], empty))
            line += (f"; in an amd64 installer one `ExtractEach` {cost('ExtractEach, one pass'):.3f} s against "
                     f"three `Extract` calls {cost('three Extract calls'):.3f} s (the calls' own cost)")
        o(f"- {line}.")
    if "big-first" in splits:
        t = table("native-big-first")
        line = (f"- The one pass ÷ a single extraction of the big block alone (big-first, the same rounds): "
                f"{t['one pass, three pairs']['median'] / t['block a alone, a single extraction']['median']:.2f} "
                "natively")
        if os.path.exists(os.path.join(folder, "wine-amd64-unicode-big-first.json")):
            w = table("wine-amd64-unicode-big-first")
            empty = w["the installer without a call"]["times"]
            cost = lambda key: statistics.median(a - b for a, b in zip(w[key]["times"], empty))
            line += (f", {cost('ExtractEach, one pass') / cost('one Extract call, block a alone'):.2f} in an amd64 "
                     "installer (the calls' own cost)")
        o(line + ".")
    o("")
    o("Natively, the command (median and range of the wall times, s):")
    o("")
    o("| split | one pass | with --strip | three single extractions | three ÷ one pass | --strip adds | block a alone |")
    o("|---|---:|---:|---:|---:|---:|---:|")
    for s in splits:
        t = table(f"native-{s}")
        one, strip, three, alone = (t[k] for k in ("one pass, three pairs", "one pass, three pairs, --strip",
                                                   "three single extractions", "block a alone, a single extraction"))
        cell = lambda r: f"{r['median']:.3f} ({min(r['times']):.3f}–{max(r['times']):.3f})"
        adds = quartiles([a - b for a, b in zip(strip["times"], one["times"])])
        o(f"| {s} | {cell(one)} | {cell(strip)} | {cell(three)} | **{three['median'] / one['median']:.2f}** | "
          f"{adds[1] * 1000:+.0f} ms | {cell(alone)} |")
    o("")
    o("*--strip adds*: the median of each round's difference, the run with `--strip` less the one without.")
    o("*Block a alone*: one single extraction of block a, timed in the same rounds; in the big-first split")
    o("nearly the whole payload, so that the one pass's cost beside it is what taking three blocks costs")
    o("over taking one of the same size.")
    o("")
    emulated = os.path.exists(os.path.join(folder, "wine.emulated32"))
    wine_done = False
    for target in ("amd64-unicode", "x86-unicode"):
        names = [s for s in splits if os.path.exists(os.path.join(folder, f"wine-{target}-{s}.json"))]
        if not names:
            continue
        wine_done = True
        dll = read(f"wine-{target}.dll")[0]
        o(f"Under Wine, the {target} installer{' (emulated by qemu-i386)' if emulated and target.startswith('x86') else ''}"
          f" (`bench/each_extract.nsi`, the plug-in {dll} bytes), one `wineserver -p` kept running. The")
        o("calls' own cost is each installer less the same installer without a call, taken round by round:")
        o("median (first–third quartile) of those differences, s; the installers' own medians beside them.")
        o("")
        o("| split | installer without a call | ExtractEach | with /STRIP | three Extract calls | three ÷ ExtractEach | /STRIP adds | one Extract, block a alone |")
        o("|---|---:|---:|---:|---:|---:|---:|---:|")
        for s in names:
            t = table(f"wine-{target}-{s}")
            empty = t["the installer without a call"]["times"]
            own = {}
            for key in ("ExtractEach, one pass", "ExtractEach /STRIP, one pass", "three Extract calls",
                        "one Extract call, block a alone"):
                own[key] = quartiles([a - b for a, b in zip(t[key]["times"], empty)])
            each, strip, three = (own[k] for k in ("ExtractEach, one pass", "ExtractEach /STRIP, one pass",
                                                   "three Extract calls"))
            cell = lambda q, key: f"{q[1]:.3f} ({q[0]:.3f}–{q[2]:.3f}); {t[key]['median']:.3f}"
            adds = quartiles([a - b for a, b in zip(t["ExtractEach /STRIP, one pass"]["times"],
                                                     t["ExtractEach, one pass"]["times"])])
            o(f"| {s} | {t['the installer without a call']['median']:.3f} | {cell(each, 'ExtractEach, one pass')} | "
              f"{cell(strip, 'ExtractEach /STRIP, one pass')} | {cell(three, 'three Extract calls')} | "
              f"**{three[1] / each[1]:.2f}** | {adds[1] * 1000:+.0f} ms | "
              f"{cell(own['one Extract call, block a alone'], 'one Extract call, block a alone')} |")
        o("")
    if not wine_done:
        o("Not measured under Wine in this run.")
        o("")
    skipped = os.path.join(folder, "wine.skipped")
    if os.path.exists(skipped):
        o(f"Left out: the {', '.join(read('wine.skipped'))} installers (no 32-bit program runs on this machine).")
        o("")
    o(f"To repeat: `BENCH_RUNS={n} ./scripts/bench.sh --each-only` (add `--no-wine` for the command alone), or")
    o("`bench/each.sh` with the command and plug-ins of `./scripts/build.sh`; `BENCH_EACH_SPLITS` and")
    o("`BENCH_EACH_TARGETS` choose the splits and the installers.")
    o("")
    o(EACH_END)
    return out


def old_section(begin, end):
    """A section of the BENCHMARKS.md there is, with its markers, or None."""
    if not os.path.exists(out_md):
        return None
    with open(out_md) as f:
        text = f.read()
    if begin not in text or end not in text:
        return None
    return begin + text.split(begin, 1)[1].split(end, 1)[0] + end


if EACH_ONLY:
    with open(out_md) as f:
        text = f.read()
    section = "\n".join(each_section(each_results))
    if EACH_BEGIN in text and EACH_END in text:
        head, rest = text.split(EACH_BEGIN, 1)
        text = head + section + rest.split(EACH_END, 1)[1]
    elif RATIOS_END in text:
        at = text.index(RATIOS_END) + len(RATIOS_END)
        text = text[:at] + "\n\n" + section + text[at:]
    else:
        at = text.index("\n\n", text.index("Written by")) + 2
        text = text[:at] + section + "\n\n" + text[at:]
    with open(out_md, "w") as f:
        f.write(text)
    sys.exit(0)

if RATIOS_ONLY:
    with open(out_md) as f:
        text = f.read()
    section = "\n".join(ratios_section())
    if RATIOS_BEGIN in text and RATIOS_END in text:
        head, rest = text.split(RATIOS_BEGIN, 1)
        tail = rest.split(RATIOS_END, 1)[1]
        text = head + section + tail
    else:
        at = text.index("\n\n", text.index("Written by")) + 2
        text = text[:at] + section + "\n\n" + text[at:]
    with open(out_md, "w") as f:
        f.write(text)
    sys.exit(0)

lines = []
add = lines.append
add("# Benchmarks")
add("")
add(f"Written by `./scripts/bench.sh` on {datetime.date.today().isoformat()} from `{tree()}`. "
    f"CPU: {cpu()}.")
add("")
add("**The figures come from one run on a shared 8-core VM** on which other builds ran at the same time:")
add("absolute times swing from run to run, by a third and more; the ratios between commands timed in the")
add("same rounds hold better.")
add("")
add(f"A random payload of {mib} MiB, Base64 encoded in three shapes and wrapped in a `<data>` block, and a")
add(f"larger one ({size_mib(os.path.join(data, 'payload-big.bin')):.0f} MiB) in the CR LF shape, "
    f"{size_mib(os.path.join(data, 'big.txt')) / 1024:.2f} GiB of text. Whole processes, page")
add("cache warm, outputs written to a tmpfs (so that the disk's writeback of one run does not land on the")
add("next). `bench/timer.py` times the commands of a table in interleaved rounds (a sync and the last output")
add("removed before each run; two rounds of warm-up, then the median of the rest), so that a burst of the")
add("machine's other load falls on all of them alike. Peak memory is the maximum resident set size that")
add("`/usr/bin/time` reports (as `-v` does; median of three runs, each program started directly, not")
add("through a shell).")
add("")
add(f"`oxtarn call` reads the tagged file through the streaming engine, {chunk >> 10} KiB at a time. The")
add("**streaming floor** is that design with nothing between the read and the write: one buffer of the")
add(f"same {chunk >> 10} KiB, each read followed by a write of three quarters of what it got. The "
    "**whole-buffer floor**")
add("reads the whole input into one buffer and writes three quarters of it. The peers decode the block")
add("alone. Every output is checked against the payload before timing.")
add("")
lines.extend(ratios_section())
add("")
kept_each = old_section(EACH_BEGIN, EACH_END)
if kept_each:
    add(kept_each)
    add("")

chart = []
headline = {}
for shape, title in SHAPES:
    table = load(shape)
    input_mib = size_mib(os.path.join(data, f"{shape}.txt"))
    floor = find(table, STREAM)["median"]
    peers = [r for r in table if is_peer(r["name"])]
    fastest = min(peers, key=lambda r: r["median"])
    ours = find(table, OURS)
    headline[shape] = (ours, floor, fastest, input_mib)
    add(f"## {title} ({input_mib:.0f} MiB of text)")
    add("")
    add("| command | median wall s | range s | peak MiB | × streaming floor | fastest peer ÷ this |")
    add("|---|---:|---:|---:|---:|---:|")
    for r in table:
        add(f"| {r['name']} | {r['median']:.3f} | {r['min']:.2f}–{r['max']:.2f} | {r['peak_mib']:.1f} | "
            f"{r['median'] / floor:.2f} | {fastest['median'] / r['median']:.2f} |")
    add("")
    if shape == "big":
        add("Node is left out here: its strings end short of 1 GiB.")
        add("")
    chart.append((shape, {r["name"]: r for r in table}))

add("## Inside an installer under Wine (76 digits a line, CR LF)")
add("")
add("A silent installer compiled by makensis whose one section calls `oxtarn::Oxtarn \"|in|data|out|\"`")
add("(`bench/wine_extract.nsi`, the plug-in from this tree built with mingw-w64 and found through")
add("`!addplugindir`), the same installer without the call, and the streaming floor built for Windows")
add(f"(`bench/floor.cpp`: kernel32's ReadFile and WriteFile, {chunk >> 10} KiB read, three quarters written), "
    "all under")
add("Wine. Peak memory is the Wine process's, Wine's own libraries included.")
add("")
wine_done = False
emulated32 = os.path.exists(os.path.join(results, "wine.emulated32"))
if emulated32:
    add("**The 32-bit rows ran under emulation**: this VM's kernel runs no 32-bit programs itself, so")
    add("qemu-i386 (user mode, registered with binfmt_misc) runs Wine's 32-bit loader and everything it")
    add("starts, the floor included. Compare them with each other, not with the amd64 rows.")
    add("")
for target, arch in (("x86-ansi", "i686"), ("x86-unicode", "i686"), ("amd64-unicode", "x86_64")):
    path = os.path.join(results, f"wine-{target}.json")
    if not os.path.exists(path):
        if target.startswith("x86-") and os.path.exists(os.path.join(results, "wine.no32")):
            add(f"The {target} rows are missing from this run: the VM's kernel runs no 32-bit programs (no")
            add("IA-32 emulation), so neither the 32-bit installer nor Wine's 32-bit loader can start.")
            add("")
        continue
    wine_done = True
    table = load(f"wine-{target}")
    floor_row = next(r for r in table if r["name"].startswith("streaming floor"))
    call, empty = table[0], table[1]
    add(f"### {target}" + (" (emulated)" if emulated32 and arch == "i686" else ""))
    add("")
    dll = os.path.join(results, f"wine-{target}.dll")
    if os.path.exists(dll):
        with open(dll) as f:
            size = int(f.read())
        add(f"The plug-in: {size} bytes.")
        add("")
    add("| program | median wall s | range s | peak MiB | ÷ floor |")
    add("|---|---:|---:|---:|---:|")
    for r in table:
        add(f"| {r['name']} | {r['median']:.3f} | {r['min']:.2f}–{r['max']:.2f} | {r['peak_mib']:.1f} | "
            f"{r['median'] / floor_row['median']:.2f} |")
    own = call["median"] - empty["median"]
    add("")
    r = wine_ratio(table)
    if r:
        add(f"The call itself (with the call less without): {own:.3f} s, {r[2]:.2f} × the floor's own work "
            f"(the floor less the empty program), {r[3]:.2f} × the floor's whole process.")
    else:
        add(f"The call itself (with the call less without): {own:.3f} s, {own / floor_row['median']:.2f} × the "
            "floor's whole process.")
    add("")
if not wine_done:
    add("Not measured in this run.")
    add("")

chunks = os.path.join(results, "chunks.json")
if os.path.exists(chunks):
    table = load("chunks")
    add(f"## Chunk size (76 digits a line, CR LF, {size_mib(os.path.join(data, 'crlf76.txt')):.0f} MiB of text)")
    add("")
    add("`oxtarn call` built from the last commit with only `kChunkSize` changed, beside the streaming floor")
    add("through a buffer of the same size; all timed in the same rounds.")
    add("")
    add("| chunk | oxtarn call s | range s | peak MiB | streaming floor s | peak MiB | call ÷ floor |")
    add("|---|---:|---:|---:|---:|---:|---:|")
    for r in table:
        m = re.match(r"oxtarn call, (\d+) KiB", r["name"])
        if not m:
            continue
        f = find(table, f"streaming floor, {m.group(1)} KiB")
        add(f"| {m.group(1)} KiB | {r['median']:.3f} | {r['min']:.2f}–{r['max']:.2f} | {r['peak_mib']:.1f} | "
            f"{f['median']:.3f} | {f['peak_mib']:.1f} | {r['median'] / f['median']:.2f} |")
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


def verdict(ok):
    return "met" if ok else "**missed**"


add("## Targets")
add("")
add(f"`oxtarn call` at most {FLOOR_LIMIT} × the streaming floor and faster than every peer on every shape; "
    f"peak memory at most {PEAK_LIMIT_MIB} MiB")
add("on the 76-column CR LF input and on the large one. Ratios from the run above.")
add("")
add("| shape | × streaming floor | fastest peer ÷ oxtarn call | peak MiB |")
add("|---|---:|---:|---:|")
for shape, _ in SHAPES:
    ours, floor, fastest, input_mib = headline[shape]
    ratio, lead = ours["median"] / floor, fastest["median"] / ours["median"]
    peak = f"{ours['peak_mib']:.1f}"
    if shape in PEAK_SHAPES:
        peak += f" ({verdict(ours['peak_mib'] <= PEAK_LIMIT_MIB)})"
    add(f"| {shape} ({input_mib:.0f} MiB) | {ratio:.2f} ({verdict(ratio <= FLOOR_LIMIT)}) | "
        f"{lead:.2f}, {fastest['name']} ({verdict(lead > 1)}) | {peak} |")
add("")
add("![wall time and peak memory](docs/benchmarks.png)")
add("")

with open(out_md, "w") as f:
    f.write("\n".join(lines))

# The chart: every command of the first shape, a missing one as NaN.
names = list(chart[0][1].keys())
with open(out_dat, "w") as f:
    f.write("# command " + " ".join(s for s, _ in chart) + " " + " ".join(f"{s}_mem" for s, _ in chart) + "\n")
    for name in names:
        label = name.split(" (")[0].replace(" ", "\\n", 1)
        times = " ".join(f"{t[name]['median']:.4f}" if name in t else "NaN" for _, t in chart)
        peaks = " ".join(f"{t[name]['peak_mib']:.1f}" if name in t else "NaN" for _, t in chart)
        f.write(f'"{label}" {times} {peaks}\n')
