#!/usr/bin/env python3
"""Times whole commands in alternation: every round runs each command once,
in the order given, so load that comes and goes falls on all of them alike.
Prints, per command, the median and best wall time of the timed rounds, the
largest peak resident set (from wait4; it counts the interpreter the child
was forked from, so peaks below ~15 MiB read as that) and the median's
ratio to the last command's. The first round is untimed (it warms the page cache).
With --output PATH, PATH is removed before every run and the file systems
synced (untimed), so that each copy starts from an empty output and none
pays for the write-back of the one before. With --pause SECONDS, every run
waits that long first (untimed), as runs a user starts by hand do: this
virtual machine hands out memory left idle for a few seconds more slowly.
With --cpu, the medians of user and system time follow each row.

    bench/paired_runs.py [--output PATH] [--pause SECONDS] [--cpu] REPS NAME 'COMMAND' [NAME 'COMMAND' ...]
"""
import os
import shlex
import statistics
import subprocess
import sys
import time


def main(argv):
    output = None
    pause = 0.0
    cpu = False
    while len(argv) > 1 and argv[1].startswith("--"):
        if argv[1] == "--cpu":
            cpu = True
            argv = argv[:1] + argv[2:]
        elif argv[1] in ("--output", "--pause") and len(argv) > 2:
            if argv[1] == "--output":
                output = argv[2]
            else:
                pause = float(argv[2])
            argv = argv[:1] + argv[3:]
        else:
            sys.exit(__doc__)
    if len(argv) < 4 or len(argv) % 2 != 0:
        sys.exit(__doc__)
    reps = int(argv[1])
    rows = [(argv[i], shlex.split(argv[i + 1])) for i in range(2, len(argv), 2)]
    times = {name: [] for name, _ in rows}
    peak = {name: 0 for name, _ in rows}
    user = {name: [] for name, _ in rows}
    system = {name: [] for name, _ in rows}
    failed = False
    for round_ in range(reps + 1):
        for name, command in rows:
            if output is not None:
                if os.path.lexists(output):
                    os.remove(output)
                os.sync()
            if pause > 0:
                time.sleep(pause)
            start = time.perf_counter()
            child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            _, status, usage = os.wait4(child.pid, 0)
            elapsed = time.perf_counter() - start
            if status != 0:
                print(f"{name}: exit status {status}", file=sys.stderr)
                failed = True
            if round_ > 0:
                times[name].append(elapsed)
                peak[name] = max(peak[name], usage.ru_maxrss)
                user[name].append(usage.ru_utime)
                system[name].append(usage.ru_stime)
    last = statistics.median(times[rows[-1][0]])
    for name, _ in rows:
        median = statistics.median(times[name])
        print(f"{name:24s} median {median * 1000:8.1f} ms  best {min(times[name]) * 1000:8.1f} ms  "
              f"peak {peak[name] / 1024:7.1f} MiB  / last {median / last:.2f}" +
              (f"  user {statistics.median(user[name]) * 1000:6.1f} ms  sys {statistics.median(system[name]) * 1000:6.1f} ms"
               if cpu else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
