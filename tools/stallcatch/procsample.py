#!/usr/bin/env python3
"""Samples a process tree from /proc while it waits, without stopping it.

Every S seconds (default 0.25) writes, for each thread of PID and of its
descendants: the thread's state, its major page faults since the last
sample, the top of its kernel stack, and the file whose code its user
stack pointer's instruction lies in. A thread waiting on the disk inside a
page fault shows as state D with rising faults and a fault-path kernel
stack; gdb cannot be used for this, as attaching reads hundreds of MB of
libraries from the same busy disk. Ends when PID ends or FILE exists.
"""
import argparse
import os
import sys
import time


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def tasks(pid):
    """The process's thread ids, none once it has ended."""
    try:
        return sorted(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return []


def children(pid):
    found = []
    for task in tasks(pid):
        found += read(f"/proc/{pid}/task/{task}/children").split()
    return [int(c) for c in found]


def tree(pid):
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo += children(p)
    return out


def mapping_of(pid, address, cache, fresh=False):
    maps = None if fresh else cache.get(pid)
    if maps is None:
        maps = []
        for line in read(f"/proc/{pid}/maps").splitlines():
            parts = line.split(None, 5)
            if len(parts) == 6 and "x" in parts[1]:
                lo, hi = (int(x, 16) for x in parts[0].split("-"))
                maps.append((lo, hi, os.path.basename(parts[5])))
        cache[pid] = maps
    for lo, hi, name in maps:
        if lo <= address < hi:
            return name
    # Read again once: the process may have mapped more, or become another
    # program (the sandbox's launcher runs WebKit's process in its place).
    return "?" if fresh else mapping_of(pid, address, cache, True)


def main():
    parser = argparse.ArgumentParser(usage="%(prog)s PID OUT [--every S] [--until FILE]", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("pid", type=int, help="the process whose tree is sampled")
    parser.add_argument("out", help="the file the samples are added to")
    parser.add_argument("--every", type=float, default=0.25, metavar="S", help="seconds between samples")
    parser.add_argument("--until", metavar="FILE", help="stop once this file exists")
    args = parser.parse_args()
    if args.every <= 0:
        parser.error("--every takes a number of seconds above 0")
    root, out_path, every, until = args.pid, args.out, args.every, args.until
    last_faults = {}
    maps_cache = {}
    start = time.monotonic()
    with open(out_path, "a") as out:
        while os.path.exists(f"/proc/{root}") and not (until and os.path.exists(until)):
            out.write(f"--- {time.monotonic() - start:.2f} s (at {time.time():.3f})\n")
            for pid in tree(root):
                comm = read(f"/proc/{pid}/comm").strip()
                for task in tasks(pid):
                    base = f"/proc/{pid}/task/{task}"
                    stat = read(f"{base}/stat")
                    if not stat:
                        continue
                    fields = stat[stat.rfind(")") + 2:].split()
                    state, faults = fields[0], int(fields[9])
                    new = faults - last_faults.get((pid, task), faults)
                    last_faults[(pid, task)] = faults
                    name = read(f"{base}/comm").strip()
                    if state == "S" and new == 0:
                        continue   # asleep in a wait of its own: not news
                    kstack = [line.split("]", 1)[-1].strip().split("+")[0]
                              for line in read(f"{base}/stack").splitlines()[:4]]
                    sysc = read(f"{base}/syscall").split()
                    where = mapping_of(pid, int(sysc[-1], 16), maps_cache) if len(sysc) >= 3 else ""
                    out.write(f"{comm}[{pid}] {name}[{task}] {state} majflt+{new} "
                              f"k:{'<'.join(kstack)} u:{where}\n")
            out.flush()
            time.sleep(every)
    return 0


if __name__ == "__main__":
    sys.exit(main())
