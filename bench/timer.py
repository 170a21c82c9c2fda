#!/usr/bin/env python3
"""Times whole processes in interleaved rounds and writes their medians.

Usage: timer.py OUT_JSON ROUNDS WARMUPS PREPARE NAME COMMAND [NAME COMMAND ...]

Each round runs PREPARE (a shell command: remove the last output, sync), then
one command, for every command in turn; the order rotates by one each round.
On a machine that others share, a burst of their load then falls on every
command alike rather than on whichever hyperfine was timing at the moment, so
the ratios between the commands hold better than their absolute times.
WARMUPS rounds run first and are not counted. The commands run under bash
(wall time includes bash's start, about a millisecond); a command that fails
stops the timing. The JSON has hyperfine's shape: results[].command, .median,
.times.
"""
import json
import statistics
import subprocess
import sys
import time

out_json, rounds, warmups, prepare = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
pairs = sys.argv[5:]
if len(pairs) % 2 or not pairs:
    sys.exit(__doc__)
names, commands = pairs[0::2], pairs[1::2]
times = [[] for _ in names]

for r in range(warmups + rounds):
    for k in range(len(names)):
        i = (k + r) % len(names)
        subprocess.run(["bash", "-c", prepare], check=True)
        start = time.perf_counter()
        done = subprocess.run(["bash", "-c", "exec " + commands[i]], stdin=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        if done.returncode != 0:
            sys.exit(f"timer: {names[i]} failed ({done.returncode}): {commands[i]}")
        if r >= warmups:
            times[i].append(elapsed)

results = [{"command": n, "median": statistics.median(t), "min": min(t), "max": max(t), "times": t}
           for n, t in zip(names, times)]
with open(out_json, "w") as f:
    json.dump({"results": results}, f, indent=1)
for r in results:
    print(f"{r['command']:45s} {r['median']:8.3f} s  ({r['min']:.3f}–{r['max']:.3f})")
