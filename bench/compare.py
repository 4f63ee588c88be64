#!/usr/bin/env python3
"""Compares the project's roads between two builds of the benchmarks.

usage: compare.py --before BIN --after BIN [--before-label TEXT]
                  [--after-label TEXT] [--runs N] [--cores LIST]
                  [--roads REGEX] [--keep DIR]
       compare.py --list-roads [--roads REGEX]
       compare.py --self-test

Runs each road's benchmark with both binaries in turn (before, after, then
after, before, so a machine that slows or speeds up during the run weighs on
both alike), pinned to the given CPUs, N times each, and prints one table:
road, the median before and now, the ratio (above 1 is worse, whichever way
the figure points) and each side's spread (slowest run over fastest). A road
is marked "worse" where its ratio is above 1.1 and every run of today's was
worse than every run before it: a difference the runs' own spread explains
is not marked. A side with no figure says why: "none" (its build has no such
benchmark, as an earlier revision lacks a road added since), "skipped" (the
benchmark skipped itself, e.g. with no display) or "failed" (its runs
failed); the other side's figure and spread are shown still. It measures
and never fails on a figure: on a shared machine figures are for people to
read. scripts/bench --compare REV builds both binaries and runs this.
--list-roads prints the roads' names (those --roads matches), one a line,
and runs nothing. --self-test checks the table against stand-in builds.
"""

import argparse
import contextlib
import io
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

# The roads: (group, road, benchmark run, figure, unit, scale, better).
# A group is one run of the binary; its benchmarks are the rows' runs. A
# figure is a counter or real_time; aggregates (repeats) are read at their
# median. scale turns the figure into the unit shown.
LOWER, HIGHER = "lower", "higher"
ROADS = [
    ("pad", "pad -> wire, button (p50)", "PadToWire/stick:0/iterations:400/real_time", "p50_us", "us", 1, LOWER),
    ("pad", "pad -> wire, stick (p50)", "PadToWire/stick:1/iterations:400/real_time", "p50_us", "us", 1, LOWER),
    ("datagram", "datagram -> picture (p50)", "BM_SessionVideo720p_DatagramToPicture/moved:0/iterations:600/real_time",
     "picture_p50_us", "us", 1, LOWER),
    ("datagram", "datagram -> picture, moved (p50)",
     "BM_SessionVideo720p_DatagramToPicture/moved:1/iterations:600/real_time", "picture_p50_us", "us", 1, LOWER),
    ("datagram", "datagram -> picture, copies a frame",
     "BM_SessionVideo720p_DatagramToPicture/moved:0/iterations:600/real_time", "payload_copies_per_frame", "", 1,
     LOWER),
    ("datagram", "datagram -> picture, moved, copies a frame",
     "BM_SessionVideo720p_DatagramToPicture/moved:1/iterations:600/real_time", "payload_copies_per_frame", "", 1,
     LOWER),
    ("h264", "H.264 decode, 720p frame", "BM_MediaH264_Stage/1280/720/repeats:7", "real_time", "us", 1, LOWER),
    ("mtf", "move-to-front, AVX2, picture", "BM_MoveToFront_Path/1/0", "real_time", "us", 1e-3, LOWER),
    ("mtf", "move-to-front, pool, picture", "BM_MoveToFront_Pool/1/0/real_time", "real_time", "us", 1e-3, LOWER),
    ("tcp", "TCP packets -> handler", "BM_TcpPacketsToHandler/real_time", "items_per_second", "M/s", 1e-6, HIGHER),
    ("rtp", "RTP packets -> handler", "BM_RtpPacketsToEngineHandler/real_time", "items_per_second", "k/s", 1e-3,
     HIGHER),
    ("sprites", "10k sprites, a tenth moved", "BM_BatchTenPercentDirtyUpdate", "real_time", "us", 1, LOWER),
    ("dom", "DOM change -> texture, WebKitGTK (p50)",
     "BM_BrowserDomChangeToWindow/backend:0/small:0/gap:0/iterations:200/manual_time", "p50_us", "ms", 1e-3, LOWER),
    ("dom", "DOM change -> texture, Chromium (p50)",
     "BM_BrowserDomChangeToWindow/backend:1/small:0/gap:0/iterations:200/manual_time", "p50_us", "ms", 1e-3, LOWER),
    ("framecall", "refused 4 MiB frame call, reader: parsed then judged", "BM_BrowserRefusedFrameCall/0",
     "real_time", "ms", 1, LOWER),
    ("framecall", "refused 4 MiB frame call, reader: envelope judged", "BM_BrowserRefusedFrameCall/1", "real_time",
     "ms", 1, LOWER),
    ("framecall", "refused 4 MiB frame call, reader: held (envelope)", "BM_BrowserRefusedFrameCall/1", "held_bytes",
     "KiB", 1 / 1024, LOWER),
    ("framecall", "refused 4 MiB frame call, reader: held (parsed)", "BM_BrowserRefusedFrameCall/0", "held_bytes",
     "KiB", 1 / 1024, LOWER),
    ("start", "game start -> first picture (p50)", "BM_CreateGameViewToFirstPicture/iterations:1/real_time", "p50_us",
     "ms", 1e-3, LOWER),
    ("logging", "log line (1 thread)", "BM_LogDelivered/threads:1", "real_time", "ns", 1, LOWER),
    ("logging", "log line, nothing kept (1 thread)", "BM_LogLineKept/kept:0/threads:1", "real_time", "ns", 1, LOWER),
    ("logging", "log line, 256 kept (1 thread)", "BM_LogLineKept/kept:256/threads:1", "real_time", "ns", 1, LOWER),
    ("logging", "log line, nothing kept (4 threads)", "BM_LogLineKept/kept:0/threads:4", "real_time", "ns", 1,
     LOWER),
    ("logging", "log line, 256 kept (4 threads)", "BM_LogLineKept/kept:256/threads:4", "real_time", "ns", 1, LOWER),
    ("logging", "page line 2 KB, nothing kept (1 thread)", "BM_PageLineKept/kept:0/threads:1", "real_time", "us",
     1e-3, LOWER),
    ("logging", "page line 2 KB, 256 kept (1 thread)", "BM_PageLineKept/kept:256/threads:1", "real_time", "us", 1e-3,
     LOWER),
    ("logging", "page line 2 KB, 256 kept (4 threads)", "BM_PageLineKept/kept:256/threads:4", "real_time", "us",
     1e-3, LOWER),
    # The same line with 256 start-up values kept as the client keeps them,
    # each in several forms and pieces.
    ("logging", "page line 2 KB, 256 start-up (1 thread)", "BM_PageLineKeptFromStartup/kept:256/threads:1",
     "real_time", "us", 1e-3, LOWER),
    ("logging", "page line 2 KB, 256 start-up (4 threads)", "BM_PageLineKeptFromStartup/kept:256/threads:4",
     "real_time", "us", 1e-3, LOWER),
    ("key", "menu key -> pixel, WebKitGTK (p50)", "BM_WindowKeyToPixel/0/iterations:1/real_time", "key_p50_ms", "ms",
     1, LOWER),
    ("key", "menu key -> pixel, Chromium (p50)", "BM_WindowKeyToPixel/1/iterations:1/real_time", "key_p50_ms", "ms",
     1, LOWER),
]
# A whole run of one group never takes longer than this; a run that does is
# counted as failed, and the next goes on.
RUN_TIMEOUT_S = 900


def parse_args(argv):
    parser = argparse.ArgumentParser(
        prog="compare.py", description="Compares the project's roads between two builds of the benchmarks.")
    parser.add_argument("--before", help="the earlier revision's qv_bench")
    parser.add_argument("--after", help="today's qv_bench")
    parser.add_argument("--before-label", default="before")
    parser.add_argument("--after-label", default="now")
    parser.add_argument("--runs", type=int, default=5, help="runs of each binary (1 to 50; default 5)")
    parser.add_argument("--cores", default="", help="CPUs to pin every run to (taskset -c LIST); default unpinned")
    parser.add_argument("--roads", default="", help="only the roads whose name matches this regular expression")
    parser.add_argument("--keep", default="", help="a folder to keep every run's JSON in")
    parser.add_argument("--list-roads", action="store_true",
                        help="print the roads' names (those --roads matches) and run nothing")
    parser.add_argument("--self-test", action="store_true",
                        help="check the table against stand-in builds and run nothing else")
    args = parser.parse_args(argv)
    try:
        re.compile(args.roads)
    except re.error as error:
        parser.error(f"--roads takes a regular expression ({error})")
    if args.list_roads or args.self_test:
        return args
    if not 1 <= args.runs <= 50:
        parser.error(f"--runs takes a whole number from 1 to 50 (got {args.runs})")
    if not args.before or not args.after:
        parser.error("--before and --after are needed")
    for binary in (args.before, args.after):
        if not os.access(binary, os.X_OK):
            parser.error(f"no benchmark program at {binary}")
    return args


def matching_roads(pattern):
    """The roads whose name the regular expression matches."""
    return [road for road in ROADS if re.search(pattern, road[1])]


# Why a side has no figure for a road, the first that applies over its runs:
# a run of its build failed, or the benchmark skipped itself, or the build
# has no such benchmark.
FAILED, SKIPPED, NONE = "failed", "skipped", "none"


def figure(entries, run, key):
    """The figure of one run's benchmark, or the reason it has none (SKIPPED
    when it ran without it, NONE when the build has no such benchmark)."""
    for entry in entries:
        plain = entry.get("name") == run and entry.get("run_type", "iteration") == "iteration"
        median = entry.get("run_name") == run and entry.get("aggregate_name") == "median"
        if not (plain or median):
            continue
        if entry.get("error_occurred"):
            return SKIPPED
        value = entry.get(key)
        return float(value) if isinstance(value, (int, float)) else SKIPPED
    return NONE


def run_group(binary, runs, cores, keep, name):
    """One run of the binary over a group's benchmarks: its JSON entries, or
    None with the reason on stderr."""
    # The listed names, whole: the filter sees a run's options too.
    pattern = "^(" + "|".join(re.escape(r) for r in runs) + ")$"
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as out:
        out_path = out.name
    command = [binary, "--benchmark_filter=" + pattern, "--benchmark_out=" + out_path,
               "--benchmark_out_format=json"]
    if cores:
        command = ["taskset", "-c", cores] + command
    try:
        result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=RUN_TIMEOUT_S,
                                check=False)
        if result.returncode != 0:
            tail = result.stderr.decode(errors="replace").strip().splitlines()[-3:]
            print(f"compare: {name} failed with status {result.returncode}: {' / '.join(tail)}", file=sys.stderr)
            return None
        # A build with none of the group's benchmarks (a group added since)
        # says so on stderr, exits 0 and writes nothing.
        if os.path.getsize(out_path) == 0:
            return []
        with open(out_path, encoding="utf-8") as handle:
            data = json.load(handle)
        if keep:
            os.makedirs(keep, exist_ok=True)
            index = len(os.listdir(keep))
            with open(os.path.join(keep, f"{index:03d}-{name}.json"), "w", encoding="utf-8") as handle:
                json.dump(data, handle)
        return data.get("benchmarks", [])
    except subprocess.TimeoutExpired:
        print(f"compare: {name} took over {RUN_TIMEOUT_S} s; counted as failed", file=sys.stderr)
        return None
    except (OSError, ValueError) as error:
        print(f"compare: {name}: {error}", file=sys.stderr)
        return None
    finally:
        os.unlink(out_path)


def worse_ratio(before, now, better):
    """How many times worse today's figure is (below 1: better)."""
    if better == LOWER:
        return now / before if before > 0 else float("inf")
    return before / now if now > 0 else float("inf")


def spread_of(values):
    """A side's worst run over its best."""
    return worse_ratio(min(values), max(values), LOWER) if min(values) > 0 else float("inf")


def table_row(road, before, now, reasons):
    """One road's line of the table. A side with no figure says why, and the
    other side's figure and spread stand alone: a road added since REV is read
    by today's figure."""
    name, unit, better = road[1], road[4], road[6]

    def cell(values, side):
        if not values:
            reason = next((r for r in (FAILED, SKIPPED, NONE) if r in reasons[side]), NONE)
            return f"{reason:>13}", f"{'-':>5}"
        return f"{statistics.median(values):>9.4g} {unit:<3}", f"{spread_of(values):>5.2f}"

    (b_cell, b_spread), (n_cell, n_spread) = cell(before, "before"), cell(now, "after")
    ratio, mark = "", ""
    if before and now:
        value = worse_ratio(statistics.median(before), statistics.median(now), better)
        # The best run now against the worst run before.
        best_now = min(now) if better == LOWER else max(now)
        worst_before = max(before) if better == LOWER else min(before)
        separate = worse_ratio(worst_before, best_now, better) > 1.0
        ratio = f"{value:.2f}"
        mark = "worse" if value > 1.1 and separate else ""
    return (f"| {name:<44} | {b_cell} | {n_cell} | {ratio:>6} | "
            f"{b_spread} / {n_spread:<5} | {mark:<5} |")


def compare(args, roads):
    if not roads:
        print(f"compare: no road matches '{args.roads}'", file=sys.stderr)
        return 2
    groups = []
    for road in roads:
        if road[0] not in groups:
            groups.append(road[0])
    values = {(road[1], side): [] for road in roads for side in ("before", "after")}
    reasons = {road[1]: {"before": set(), "after": set()} for road in roads}
    for group in groups:
        rows = [road for road in roads if road[0] == group]
        runs = sorted({road[2] for road in rows})
        for turn in range(args.runs):
            # ABBA: the order flips every turn.
            order = [("before", args.before), ("after", args.after)]
            if turn % 2:
                order.reverse()
            for side, binary in order:
                print(f"compare: {group} {turn + 1}/{args.runs} {side}", file=sys.stderr, flush=True)
                entries = run_group(binary, runs, args.cores, args.keep, f"{group}-{side}")
                for road in rows:
                    value = FAILED if entries is None else figure(entries, road[2], road[3])
                    if isinstance(value, str):
                        reasons[road[1]][side].add(value)
                    else:
                        values[(road[1], side)].append(value * road[5])

    print(f"before: {args.before_label}   now: {args.after_label}   runs: {args.runs} each"
          + (f", pinned to CPUs {args.cores}" if args.cores else ""))
    print("ratio: now against before, above 1 is worse; spread: a side's worst run over its best;")
    print("'worse': ratio above 1.1 and every run now worse than every run before;")
    print("no figure: 'none' (that build has no such road), 'skipped' (it skipped itself), 'failed' (its runs failed)")
    header = f"| {'road':<44} | {'before':>13} | {'now':>13} | {'ratio':>6} | {'spread':>13} | {'':<5} |"
    print(header)
    print("|" + "|".join("-" * (len(cell)) for cell in header.split("|")[1:-1]) + "|")
    for road in roads:
        print(table_row(road, values[(road[1], "before")], values[(road[1], "after")], reasons[road[1]]))
    return 0


# A stand-in for a build of the benchmarks, for --self-test: it answers the
# filter with the figures its table holds (a benchmark's list of figures is
# read one per run, in turn), writes nothing when it holds none of them, as
# the benchmark library does, and fails a run whose filter names "Crash".
STAND_IN = """#!/usr/bin/env python3
import json, os, re, sys
table = json.loads(TABLE)
args = dict(a[2:].split("=", 1) for a in sys.argv[1:])
if "Crash" in args["benchmark_filter"]:
    sys.exit(1)
count = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.path.basename(__file__) + ".runs")
turn = int(open(count).read()) if os.path.exists(count) else 0
open(count, "w").write(str(turn + 1))
entries = []
for name, fields in table.items():
    if re.fullmatch(args["benchmark_filter"], name):
        entry = {"name": name, "run_type": "iteration"}
        for key, value in fields.items():
            entry[key] = value[turn % len(value)] if isinstance(value, list) else value
        entries.append(entry)
if entries:
    json.dump({"benchmarks": entries}, open(args["benchmark_out"], "w"))
"""


def self_test():
    """The table over stand-in builds: each case's row, cell by cell."""
    # road, unit, better, the earlier build's benchmark, today's (None: the
    # build has no such benchmark), the row's cells after the road's name.
    err = {"error_occurred": True, "error_message": "no display"}
    cases = [
        ("both, worse", "ns", LOWER, {"real_time": 100}, {"real_time": 130},
         ["100 ns", "130 ns", "1.30", "1.00 / 1.00", "worse"]),
        ("both, within the spread", "ns", LOWER, {"real_time": [100, 140]}, {"real_time": [130, 170]},
         ["120 ns", "150 ns", "1.25", "1.40 / 1.31", ""]),
        ("higher is better", "M/s", HIGHER, {"real_time": 1, "items_per_second": 2e6},
         {"real_time": 1, "items_per_second": 1e6}, ["2 M/s", "1 M/s", "2.00", "1.00 / 1.00", "worse"]),
        ("added since", "ns", LOWER, None, {"real_time": 50}, ["none", "50 ns", "", "- / 1.00", ""]),
        ("removed since", "ns", LOWER, {"real_time": 50}, None, ["50 ns", "none", "", "1.00 / -", ""]),
        ("skips itself before", "ns", LOWER, err, {"real_time": 70}, ["skipped", "70 ns", "", "- / 1.00", ""]),
        ("Crash in its group", "ns", LOWER, {"real_time": 1}, {"real_time": 1}, ["failed", "failed", "", "- / -", ""]),
        ("Group added since", "ns", LOWER, None, {"real_time": 60}, ["none", "60 ns", "", "- / 1.00", ""]),
    ]
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        roads, builds = [], {"before": {}, "after": {}}
        for n, (road, unit, better, before, after, _) in enumerate(cases):
            # A road whose name starts with a capital runs in a group of its
            # own, named by its first word.
            group = road.split()[0] if road[0].isupper() else "all"
            run = f"BM_{group}{n}"
            key = "items_per_second" if better == HIGHER else "real_time"
            roads.append((group, road, run, key, unit, 1e-6 if unit == "M/s" else 1, better))
            for side, fields in (("before", before), ("after", after)):
                if fields is not None:
                    builds[side][run] = fields
        paths = {}
        for side, table in builds.items():
            paths[side] = os.path.join(folder, f"{side}_bench")
            with open(paths[side], "w", encoding="utf-8") as handle:
                handle.write(STAND_IN.replace("TABLE", repr(json.dumps(table))))
            os.chmod(paths[side], 0o755)
        args = argparse.Namespace(before=paths["before"], after=paths["after"], before_label="before",
                                  after_label="now", runs=2, cores="", roads="", keep="")
        out = io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
            compare(args, roads)
        rows = {cells[0]: cells[1:] for cells in
                ([c.strip() for c in line.split("|")[1:-1]] for line in out.getvalue().splitlines()
                 if line.startswith("| "))}
        for road, _, _, _, _, want in cases:
            got = [" ".join(cell.split()) for cell in rows.get(road, [])]
            if got != want:
                failures.append(f"{road}: got {got}, want {want}")
    if failures:
        print("compare.py self-test failed:\n  " + "\n  ".join(failures))
        return 1
    print("compare.py self-test passed")
    return 0


def main(argv):
    args = parse_args(argv)
    if args.self_test:
        return self_test()
    if args.list_roads:
        for road in matching_roads(args.roads):
            print(road[1])
        return 0
    return compare(args, matching_roads(args.roads))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
