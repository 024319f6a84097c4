#!/usr/bin/env python3
"""Runs the runner's benchmarks side by side with their floors and peers; prints every figure.

usage: compare.py --bin-dir DIR --program PATH [--counts 1000,10000,100000] [--rounds R]
                  [--file-entries N] [--file-rounds R] [--start-rounds R]
                  [--sections check,writes,entries,files,startup]

DIR holds runner_bench, thread_floor, gtest_peer, empty_static, empty_linked, empty_bare and
process_timer (build/linux-release/bench/runner); PATH is the check program. Every program under test
writes its report into a pipe that `cat` drains, and reports its own time and memory on
standard error. Within a round every configuration runs once, so a ratio is taken between
runs made moments apart; figures are medians over the rounds, with [min-max].
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

FORMATS = ["pretty", "terse", "json", "junit"]
RESULT = re.compile(r"result total_ns=(\d+) rss_before_kib=(\d+) hwm_kib=(\d+)")
TERSE_LINE = 87


def expected_pieces(fmt, n):
    """The number of writes the format makes for n passing entries (no colour, no times)."""
    if fmt == "pretty":
        return 1 + 3 * n + 5  # header; name part, word, line feed; five summary pieces
    if fmt == "terse":
        return 1 + n + n // TERSE_LINE + 5  # header; a character each; markers; summary
    if fmt == "json":
        return 1 + 2 * n + 1  # run start; started and result records; run end
    return 1 + 2 + n + 5  # declaration; suites opened; a testcase each; five closing pieces


def base_env():
    env = {k: v for k, v in os.environ.items() if not k.startswith("CORVANE_")}
    env["CORVANE_TEST_UNSTABLE"] = "1"
    return env


class Bench:
    def __init__(self, args):
        self.bin = args.bin_dir
        self.program = args.program
        self.workers = os.cpu_count() or 1
        self.env = base_env()

    def tool(self, name):
        return os.path.join(self.bin, name)

    def runner_cmd(self, n, body, fmt, workers):
        cmd = [self.tool("runner_bench"), str(n), body, "--format", fmt]
        cmd += ["--test-threads", str(workers)]
        if fmt in ("json", "junit"):
            cmd += ["-Z", "unstable-options"]
        return cmd

    def floor_cmd(self, n, fmt, workers, body="trivial"):
        return [self.tool("thread_floor"), str(n), fmt, str(workers), body]

    def peer_cmd(self, n, body):
        return [self.tool("gtest_peer"), str(n), body]

    def run_piped(self, cmd):
        """Runs cmd with its standard output drained by cat; returns (ns, growth_kib, hwm_kib)."""
        prog = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env)
        drain = subprocess.Popen(["cat"], stdin=prog.stdout, stdout=subprocess.DEVNULL)
        prog.stdout.close()
        err = prog.stderr.read().decode(errors="replace")
        status = prog.wait()
        drain.wait()
        m = RESULT.search(err)
        if status != 0 or not m:
            sys.exit(f"compare: {' '.join(cmd)} failed (status {status}): {err}")
        ns, before, hwm = (int(g) for g in m.groups())
        return ns, hwm - before, hwm

    def output_of(self, cmd):
        out = subprocess.run(cmd, capture_output=True, env=self.env, check=True).stdout
        return out.decode()


def fmt_range(values, scale=1.0, digits=1):
    med = statistics.median(values) * scale
    lo, hi = min(values) * scale, max(values) * scale
    return f"{med:.{digits}f} [{lo:.{digits}f}-{hi:.{digits}f}]"


def masked(text, multi, fmt):
    text = re.sub(r"finished in \d+\.\d\ds", "finished in T", text)
    text = re.sub(r'"exec_time": [0-9.]+', '"exec_time": T', text)
    if not multi:
        return text
    # Several workers finish in any order: compare the lines (the testcases) as sets.
    if fmt == "junit":
        case = r"<testcase [^>]*/>"
        return [re.sub(case, "", text)] + sorted(re.findall(case, text))
    return sorted(text.split("\n"))


def section_check(b):
    print("== the floor writes the runner's report, byte for byte (200 entries, times masked)")
    bad = 0
    for fmt in FORMATS:
        for workers in (1, b.workers):
            runner = b.output_of(b.runner_cmd(200, "trivial", fmt, workers))
            floor = b.output_of(b.floor_cmd(200, fmt, workers))
            multi = workers > 1
            same = masked(runner, multi, fmt) == masked(floor, multi, fmt)
            bad += not same
            how = "same" if same else "DIFFERENT"
            print(f"  {fmt:6} {workers:2} worker(s): {how}{' (as sets of lines)' if multi else ''}")
    print()
    return bad == 0


def count_writes(b, cmd):
    with tempfile.TemporaryDirectory() as tmp:
        trace = os.path.join(tmp, "trace")
        subprocess.run(["strace", "-f", "-qq", "-e", "trace=write", "-o", trace] + cmd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=b.env,
                       check=True)
        with open(trace, encoding="utf-8", errors="replace") as f:
            return sum(1 for line in f if re.match(r"^\d+\s+write\(1,", line))


def section_writes(b):
    n = 200
    print(f"== writes to standard output under strace -f -e trace=write, {n} entries")
    print("   (a count does not vary with load; 'pieces' is what the format writes for them)")
    print(f"  {'format':6} {'workers':>7} {'pieces':>7} {'runner':>7} {'runner,print':>12} "
          f"{'floor':>7}")
    ok = True
    for fmt in FORMATS:
        for workers in (1, b.workers):
            want = expected_pieces(fmt, n)
            got = count_writes(b, b.runner_cmd(n, "trivial", fmt, workers))
            got_print = count_writes(b, b.runner_cmd(n, "print", fmt, workers))
            got_floor = count_writes(b, b.floor_cmd(n, fmt, workers))
            verdict = "ok" if want == got == got_print == got_floor else "MISMATCH"
            ok = ok and verdict == "ok"
            print(f"  {fmt:6} {workers:7} {want:7} {got:7} {got_print:12} {got_floor:7}  "
                  f"{verdict}")
    print()
    return ok


def section_entries(b, counts, rounds):
    modes = [1, b.workers]
    configs = []
    for fmt in FORMATS:
        for workers in modes:
            for body in ("trivial", "print"):
                configs.append((("runner", fmt, workers, body), None))
            configs.append((("floor", fmt, workers, "trivial"), None))
    configs.append((("gtest", "-", 1, "trivial"), None))
    configs.append((("gtest", "-", 1, "print"), None))

    def cmd_of(key, n):
        kind, fmt, workers, body = key
        if kind == "runner":
            return b.runner_cmd(n, body, fmt, workers)
        if kind == "floor":
            return b.floor_cmd(n, fmt, workers)
        return b.peer_cmd(n, body)

    times = {}  # (key, n) -> [ns per round]
    growth = {}  # (key, n) -> [kib per round]
    peak = {}  # (key, n) -> [VmHWM kib per round]
    for n in counts:
        r_n = rounds_for(n, counts, rounds)
        print(f"   running {n} entries: {len(configs)} configurations x {r_n} rounds ...",
              file=sys.stderr, flush=True)
        for _ in range(r_n):
            for key, _unused in configs:
                ns, kib, hwm = b.run_piped(cmd_of(key, n))
                times.setdefault((key, n), []).append(ns)
                growth.setdefault((key, n), []).append(kib)
                peak.setdefault((key, n), []).append(hwm)

    print("== cost per entry, microseconds: median over rounds [min-max]; trivial bodies unless")
    print("   noted; runner/floor is the median of the per-round ratios [min-max]")
    for n in counts:
        print(f"  {n} entries ({rounds_for(n, counts, rounds)} rounds)")
        print(f"  {'format':6} {'workers':>7}  {'runner':>22}  {'floor':>22}  "
              f"{'runner/floor':>18}  {'runner, print body':>22}  {'runner total ms':>15}")
        for fmt in FORMATS:
            for workers in modes:
                rk = ("runner", fmt, workers, "trivial")
                fk = ("floor", fmt, workers, "trivial")
                pk = ("runner", fmt, workers, "print")
                r, f, p = times[(rk, n)], times[(fk, n)], times[(pk, n)]
                ratios = [x / y for x, y in zip(r, f)]
                print(f"  {fmt:6} {workers:7}  {fmt_range(r, 1e-3 / n, 2):>22}  "
                      f"{fmt_range(f, 1e-3 / n, 2):>22}  {fmt_range(ratios, 1, 3):>18}  "
                      f"{fmt_range(p, 1e-3 / n, 2):>22}  {statistics.median(r) * 1e-6:15.1f}")
        g = times[(("gtest", "-", 1, "trivial"), n)]
        gp = times[(("gtest", "-", 1, "print"), n)]
        rs = times[(("runner", "pretty", 1, "trivial"), n)]
        fs = times[(("floor", "pretty", 1, "trivial"), n)]
        print(f"  GoogleTest, one process: {fmt_range(g, 1e-3 / n, 2)} per test "
              f"(print body {fmt_range(gp, 1e-3 / n, 2)})")
        print(f"  a runner check (pretty, 1 worker) costs "
              f"{fmt_range([x / y for x, y in zip(rs, g)], 1, 1)} GoogleTest tests; the bare "
              f"fresh thread alone {fmt_range([x / y for x, y in zip(fs, g)], 1, 1)}")
        print()

    lo, hi = counts[0], counts[-1]
    if hi > lo:
        print(f"== linearity: cost per entry at {hi} entries / cost per entry at {lo} "
              "(1.0 is a linear total);")
        print("   the floor's own figure beside it shows how much of the drift is the machine's")
        for fmt in FORMATS:
            line = f"  {fmt:6}"
            for workers in modes:
                runner = drift(times, "runner", fmt, workers, lo, hi)
                line += f"   {workers:2} worker(s): {runner:.2f}"
                line += f" (floor {drift(times, 'floor', fmt, workers, lo, hi):.2f})"
            print(line)
        print()

    entry_size = int(b.output_of([b.tool("runner_bench"), "--entry-size"]))
    print("== peak memory growth during the run, KiB (VmHWM after minus VmRSS before, median);")
    print(f"   bytes/entry is the slope from {lo} to {hi} entries. The runner's selection holds")
    print(f"   a pointer ({entry_size} bytes) per selected entry in a vector that doubles as it grows;")
    print("   'beyond the selection' is the slope once that vector's own peak is taken off;")
    print(f"   VmHWM is the whole process's peak at {hi} entries, its own entry table included")
    header = f"  {'program':6} {'format':6} {'workers':>7} {'body':7}"
    for n in counts:
        header += f" {n:>9}"
    print(header + f" {'bytes/entry':>12} {'beyond the selection':>21} {'VmHWM MiB':>10}")
    for key, _unused in configs:
        kind, fmt, workers, body = key
        line = f"  {kind:6} {fmt:6} {workers:7} {body:7}"
        for n in counts:
            line += f" {statistics.median(growth[(key, n)]):9.0f}"
        if hi > lo:
            g_hi = statistics.median(growth[(key, hi)]) * 1024
            g_lo = statistics.median(growth[(key, lo)]) * 1024
            line += f" {(g_hi - g_lo) / (hi - lo):12.1f}"
            if kind == "runner":
                beyond = ((g_hi - selection_peak(hi, entry_size)) -
                          (g_lo - selection_peak(lo, entry_size))) / (hi - lo)
                line += f" {beyond:21.1f}"
            else:
                line += f" {'':21}"
        line += f" {statistics.median(peak[(key, hi)]) / 1024:10.1f}"
        print(line)
    print()


def drift(times, kind, fmt, workers, lo, hi):
    """Cost per entry at hi entries over cost per entry at lo entries."""
    key = (kind, fmt, workers, "trivial")
    per_hi = statistics.median(times[(key, hi)]) / hi
    per_lo = statistics.median(times[(key, lo)]) / lo
    return per_hi / per_lo


def selection_peak(n, size):
    """Bytes a vector of n records touches at most while it grows by doubling from empty: the
    old and the new buffer both live while the last reallocation copies."""
    if n <= 1:
        return n * size
    last = 1 << ((n - 1).bit_length() - 1)  # the capacity before the last reallocation
    return max(n, 2 * last) * size


def rounds_for(n, counts, rounds):
    # Small counts are quick and noisier: give them more rounds.
    return max(rounds, min(5 * rounds, rounds * counts[-1] // max(n, 1) // 4))


def section_files(b, entries, rounds):
    p = b.workers
    cmds = {
        "runner1": b.runner_cmd(entries, "files", "pretty", 1),
        "runnerP": b.runner_cmd(entries, "files", "pretty", p),
        "floor1": b.floor_cmd(entries, "pretty", 1, "files"),
        "floorP": b.floor_cmd(entries, "pretty", p, "files"),
        "gtest": b.peer_cmd(entries, "files"),
    }
    t = {k: [] for k in cmds}
    print(f"   file work: {entries} entries x {rounds} rounds ...", file=sys.stderr, flush=True)
    for _ in range(rounds):
        for k, cmd in cmds.items():
            t[k].append(b.run_piped(cmd)[0])

    def ratio(a, z, digits=2):
        return fmt_range([x / y for x, y in zip(t[a], t[z])], 1, digits)

    print(f"== real work: {entries} entries, each 300 write_log_line calls (rotating every 4 KiB)"
          " in a folder of its own; ms, median [min-max]")
    print(f"  runner, 1 worker:             {fmt_range(t['runner1'], 1e-6)} "
          f"({statistics.median(t['runner1']) * 1e-6 / entries:.2f} ms per entry)")
    print(f"  runner, {p} workers:           {fmt_range(t['runnerP'], 1e-6)}")
    print(f"  floor (bare threads), 1:      {fmt_range(t['floor1'], 1e-6)}")
    print(f"  floor (bare threads), {p}:     {fmt_range(t['floorP'], 1e-6)}")
    print(f"  GoogleTest, serial:           {fmt_range(t['gtest'], 1e-6)}")
    print(f"  speed-up, runner 1 worker / {p} workers:        {ratio('runner1', 'runnerP')}")
    print(f"  speed-up, GoogleTest serial / runner {p} workers: {ratio('gtest', 'runnerP')}")
    print(f"  speed-up of the floor, 1 / {p} threads:          {ratio('floor1', 'floorP')}")
    print(f"  runner / floor, 1 worker:   {ratio('runner1', 'floor1', 3)};  "
          f"{p} workers: {ratio('runnerP', 'floorP', 3)}")
    print(f"  runner 1 worker / GoogleTest serial: {ratio('runner1', 'gtest', 3)};  "
          f"floor 1 thread / GoogleTest serial: {ratio('floor1', 'gtest', 3)}")
    print()


def section_startup(b, rounds):
    print(f"== whole program, start to reaped exit, {rounds} rounds (programs take turns), "
          "output to /dev/null")
    specs = [
        f"empty_static={b.tool('empty_static')}",
        f"empty_linked={b.tool('empty_linked')}",
        f"empty_bare={b.tool('empty_bare')}",
        f"list={b.program} --list",
        f"default_run={b.program}",
    ]
    out = subprocess.run([b.tool("process_timer"), str(rounds)] + specs, capture_output=True,
                         text=True, env=b.env)
    if out.returncode != 0:
        sys.exit(f"compare: process_timer failed: {out.stderr}")
    names = {
        "empty_static": "empty program, fully static",
        "empty_linked": "empty program, linked as the program",
        "empty_bare": "empty program, C library only",
        "list": "logging_tests --list",
        "default_run": "logging_tests (no arguments)",
    }
    print(f"  {'':38} {'median us':>10} {'p10-p90 us':>16} {'maxrss KiB':>10} "
          f"{'/ empty static':>22}")
    for line in out.stdout.splitlines():
        label, *fields = line.split()
        v = dict(f.split("=") for f in fields)
        spread = f"{float(v['p10_us']):.0f}-{float(v['p90_us']):.0f}"
        ratio = f"{float(v['ratio']):.3f} [{float(v['ratio_p10']):.3f}-{float(v['ratio_p90']):.3f}]"
        print(f"  {names.get(label, label):38} {float(v['median_us']):10.0f} {spread:>16} "
              f"{v['maxrss_kib']:>10} {ratio:>22}")
    print("  (the ratio is the median of per-round ratios, [p10-p90])")
    print()


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--bin-dir", required=True)
    p.add_argument("--program", required=True)
    p.add_argument("--counts", default="1000,10000,100000")
    p.add_argument("--rounds", type=int, default=3, help="rounds at the largest count")
    p.add_argument("--file-entries", type=int, default=0, help="default: 8 per processor")
    p.add_argument("--file-rounds", type=int, default=7)
    p.add_argument("--start-rounds", type=int, default=300)
    p.add_argument("--sections", default="check,writes,entries,files,startup")
    args = p.parse_args()
    b = Bench(args)
    sections = args.sections.split(",")
    counts = sorted(int(c) for c in args.counts.split(","))
    print(f"machine: {b.workers} logical processors; load average {os.getloadavg()[0]:.1f} at "
          "start\n")
    ok = True
    if "check" in sections:
        ok = section_check(b) and ok
    if "writes" in sections:
        if shutil.which("strace") is None:
            sys.exit("compare: strace is needed to count the writes")
        ok = section_writes(b) and ok
    if "entries" in sections:
        section_entries(b, counts, args.rounds)
    if "files" in sections:
        section_files(b, args.file_entries or 8 * b.workers, args.file_rounds)
    if "startup" in sections:
        section_startup(b, args.start_rounds)
    print(f"load average {os.getloadavg()[0]:.1f} at the end")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
