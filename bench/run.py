"""Runs every client on every workload against one bench_server, in rounds, and prints the
medians as markdown tables, then the extra figures (syscalls, allocations, descriptors, peak
memory). Each ratio is taken within its round, against the limit client of that round.
Usage: run.py --build DIR [--pin [CPU]] [--rounds N] [--clients a,b] [--workloads a,b]
              [--no-extras] [--json FILE]"""

import argparse
import fcntl
import json
import os
import platform
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PYPY = "/usr/bin/pypy3"
CPYTHON = "/usr/bin/python3"

# name: (column title, command, PYTHONPATH directory under the build or None)
CLIENTS = {
    "limit": ("limit", ["bench/limit_client"], None),
    "blocking": ("BlockingClient (C++)", ["bench/blocking_client"], None),
    "module_pypy": ("corvane_py PyPy", [PYPY, "module_client.py"], "python/pypy"),
    "module_cpython": ("corvane_py CPython", [CPYTHON, "module_client.py"], "python/cpython"),
    "pure_pypy": ("pure Python PyPy", [PYPY, "pure_client.py"], None),
    "pure_cpython": ("pure Python CPython", [CPYTHON, "pure_client.py"], None),
}
MAIN_COLUMNS = ["module_pypy", "module_cpython", "pure_pypy", "pure_cpython"]
PURE_OF = {"module_pypy": "pure_pypy", "module_cpython": "pure_cpython"}

LARGE = 523264
# name: (row title, kind, driver arguments); "time" results are seconds, "rate" MiB/s.
WORKLOADS = {
    "connect": ("connect + handshake", "time", ["connect", 200, 5]),
    "rt": ("round trip (one command, one reply, no deadline)", "time", ["rt", 2000, 5]),
    "small": ("cvlog of 100,000 64-byte packets", "rate", ["cvlog", 100000, 64, 3]),
    "large": ("cvlog of 128 packets of 523264 bytes", "rate", ["cvlog", 128, LARGE, 3]),
}

SYSCALL_RUNS = {"rt": ("rt-count", 1000), "connect": ("connect-count", 200)}


class Bench:
    def __init__(self, options):
        self.build = os.path.abspath(options.build)
        self.pin = options.pin
        self.port = None
        self.server = None

    def prefix(self):
        return ["taskset", "-c", str(self.pin)] if self.pin is not None else []

    def command(self, client, args, env_extra=None):
        _, argv, pythonpath = CLIENTS[client]
        argv = list(argv)
        if argv[0].startswith("bench/"):
            argv[0] = os.path.join(self.build, argv[0])
        else:
            argv[1] = os.path.join(HERE, argv[1])
        env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
        env["PYTHONPATH"] = os.pathsep.join(
            [HERE] + ([os.path.join(self.build, pythonpath)] if pythonpath else []))
        env.update(env_extra or {})
        return argv + [str(a) for a in args[:1]] + [str(self.port)] + [str(a) for a in args[1:]], env

    def start_server(self):
        self.server = subprocess.Popen(self.prefix() + [os.path.join(self.build, "bench/bench_server")],
                                       stdout=subprocess.PIPE, text=True)
        self.port = int(self.server.stdout.readline())

    def stop_server(self):
        if self.server:
            self.server.terminate()
            self.server.wait()

    def run(self, client, args, wrap=(), env_extra=None):
        """The number the driver prints, or None when it failed."""
        argv, env = self.command(client, args, env_extra)
        try:
            done = subprocess.run(self.prefix() + list(wrap) + argv, env=env, capture_output=True,
                                  text=True, timeout=300)
        except subprocess.TimeoutExpired:
            print("  %s %s: timed out" % (client, args), file=sys.stderr)
            return None
        if done.returncode != 0:
            print("  %s %s failed: %s" % (client, args, done.stderr.strip()[-500:]), file=sys.stderr)
            return None
        return float(done.stdout.split()[-1])

    def syscalls(self, client, args):
        with tempfile.NamedTemporaryFile(prefix="bench-strace-") as out:
            if self.run(client, args, wrap=["strace", "-c", "-f", "-o", out.name]) is None:
                return None
            for line in open(out.name):
                fields = line.split()
                if fields and fields[-1] == "total":
                    return int(fields[3])
        return None


def idlest_cpu(allowed):
    """The allowed CPU with the most idle time over half a second."""
    def idle():
        times = {}
        with open("/proc/stat") as stat:
            for line in stat:
                name, *fields = line.split()
                if name.startswith("cpu") and name != "cpu":
                    times[int(name[3:])] = int(fields[3]) + int(fields[4])
        return times
    before = idle()
    time.sleep(0.5)
    after = idle()
    return max(allowed, key=lambda cpu: after.get(cpu, 0) - before.get(cpu, 0))


def output_of(argv):
    try:
        return subprocess.run(argv, capture_output=True, text=True, timeout=30).stdout.strip()
    except OSError:
        return "?"


def machine():
    model = next((line.split(":", 1)[1].strip() for line in output_of(["lscpu"]).splitlines()
                  if line.startswith("Model name")), "?")
    commit = output_of(["git", "-C", HERE, "log", "-1", "--format=%h %s"])
    dirty = " (with uncommitted changes)" if output_of(["git", "-C", HERE, "status", "--porcelain"]) else ""
    lines = ["- machine: %s, %d CPUs, Linux %s; load average %s" % (
                 model, os.cpu_count(), platform.release(),
                 " ".join("%.1f" % v for v in os.getloadavg())),
             "- PyPy: %s" % output_of([PYPY, "-c", "import sys; print(sys.version.replace(chr(10), ' '))"]),
             "- CPython: %s" % output_of([CPYTHON, "-c", "import sys; print(sys.version)"]),
             "- compiler: %s" % output_of(["g++", "--version"]).splitlines()[0],
             "- commit: %s%s" % (commit, dirty)]
    return "\n".join(lines)


def median(values):
    values = sorted(v for v in values if v is not None)
    if not values:
        return None
    n = len(values)
    return values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def run_rounds(bench, options):
    rounds = []
    for r in range(options.rounds):
        results = {}
        for workload in options.workloads:
            started = time.time()
            for client in options.clients:
                results[(workload, client)] = bench.run(client, WORKLOADS[workload][2])
            print("round %d/%d: %s done in %.0f s" % (r + 1, options.rounds, workload,
                                                     time.time() - started), file=sys.stderr)
        rounds.append(results)
    return rounds


def summarise(rounds, options):
    """Per workload and client: median absolute figure, median ratio to the limit (time ratio
    for time workloads, rate ratio for streams) and median ratio to pure Python."""
    summary = {}
    for workload in options.workloads:
        for client in options.clients:
            values = [r[(workload, client)] for r in rounds]
            to_limit = [ratio(r[(workload, client)], r[(workload, "limit")]) for r in rounds]
            pure = PURE_OF.get(client)
            to_pure = [ratio(r[(workload, client)], r.get((workload, pure))) for r in rounds]
            summary[(workload, client)] = {
                "value": median(values), "to_limit": median(to_limit), "to_pure": median(to_pure)}
    return summary


def absolute(kind, value):
    if value is None:
        return "failed"
    return "%.1f µs" % (value * 1e6) if kind == "time" else "%.0f MiB/s" % value


def relative(kind, figures, with_rate=False):
    if figures["to_limit"] is None:
        return "failed"
    if kind == "time":
        return "%.2f×" % figures["to_limit"]
    text = "%.0f %%" % (figures["to_limit"] * 100)
    if with_rate:
        text += ", %.0f MiB/s" % figures["value"]
        if figures["to_pure"] is not None:
            text += ", %.2f× pure" % figures["to_pure"]
    return text


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def print_tables(summary, options):
    columns = [c for c in MAIN_COLUMNS if c in options.clients]
    rows = []
    for workload in options.workloads:
        title, kind, _ = WORKLOADS[workload]
        row = [title, absolute(kind, summary[(workload, "limit")]["value"])]
        row += [relative(kind, summary[(workload, c)], workload == "large") for c in columns]
        rows.append(row)
    print(table(["workload", "limit"] + [CLIENTS[c][0] for c in columns], rows))
    if "blocking" in options.clients:
        print()
        rows = [[WORKLOADS[w][0], absolute(WORKLOADS[w][1], summary[(w, "limit")]["value"]),
                 absolute(WORKLOADS[w][1], summary[(w, "blocking")]["value"]),
                 relative(WORKLOADS[w][1], summary[(w, "blocking")])] for w in options.workloads]
        print(table(["workload", "limit", "BlockingClient (C++)", "of the limit"], rows))


def print_rounds(rounds, options):
    """Each round's ratio to the limit, to show how far the rounds agree."""
    others = [c for c in options.clients if c != "limit"]
    rows = []
    for workload in options.workloads:
        row = [WORKLOADS[workload][0]]
        for client in others:
            ratios = [ratio(r[(workload, client)], r[(workload, "limit")]) for r in rounds]
            row.append(" / ".join("–" if v is None else "%.2f" % v for v in ratios))
        rows.append(row)
    print(table(["each round, ratio to the limit"] + [CLIENTS[c][0] for c in others], rows))


def extras(bench, options):
    """Figure name -> client -> number."""
    figures = {}
    for name, (workload, k) in SYSCALL_RUNS.items():
        row = figures["syscalls per " + ("round trip" if name == "rt" else "connect")] = {}
        for client in options.clients:
            full = bench.syscalls(client, [workload, k])
            base = bench.syscalls(client, [workload, 0])
            row[client] = None if full is None or base is None else (full - base) / k
    preload = {"LD_PRELOAD": os.path.join(bench.build, "bench/libbench_malloc_count.so")}
    for title, count, size in [("allocations per 64-byte packet", 100000, 64),
                               ("allocations per 523264-byte packet", 128, LARGE)]:
        figures[title] = {c: bench.run(c, ["allocs", count, size], env_extra=preload)
                          for c in options.clients}
    figures["descriptors per idle client"] = {c: bench.run(c, ["fds"]) for c in options.clients}
    figures["peak memory of one 64 MiB reply (× N)"] = {
        c: bench.run(c, ["peak", 128, LARGE]) for c in options.clients}
    return figures


def print_extras(figures, options):
    rows = []
    for name, row in figures.items():
        cells = []
        for client in options.clients:
            value = row.get(client)
            if client not in row:
                cells.append("–")
            elif value is None:
                cells.append("failed")
            elif name.startswith("peak"):
                cells.append("%.1f N" % value)
            elif name.startswith("descriptors"):
                cells.append("%d" % value)
            else:
                cells.append("%.1f" % value)
        rows.append([name] + cells)
    print(table(["figure"] + [CLIENTS[c][0] for c in options.clients], rows))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--pin", nargs="?", type=int, const=-1, default=None,
                        help="run server and clients on this one CPU (default: the idlest)")
    parser.add_argument("--rounds", type=int, default=3, help="0: the extra figures only")
    parser.add_argument("--clients", default=",".join(CLIENTS))
    parser.add_argument("--workloads", default=",".join(WORKLOADS))
    parser.add_argument("--no-extras", action="store_true")
    parser.add_argument("--json", help="also write every figure, per round, to this file")
    options = parser.parse_args()
    options.clients = options.clients.split(",")
    if "limit" not in options.clients:
        options.clients.insert(0, "limit")
    options.workloads = options.workloads.split(",")
    for name in options.clients:
        if name not in CLIENTS:
            parser.error("unknown client %s (known: %s)" % (name, ", ".join(CLIENTS)))
    for name in options.workloads:
        if name not in WORKLOADS:
            parser.error("unknown workload %s (known: %s)" % (name, ", ".join(WORKLOADS)))

    # One bench at a time on this machine, so two runs do not measure each other.
    lock = open(os.path.join(tempfile.gettempdir(), "corvane-bench.lock"), "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        print("waiting for another bench run to end", file=sys.stderr)
        fcntl.flock(lock, fcntl.LOCK_EX)
    if options.pin == -1:
        options.pin = idlest_cpu(sorted(os.sched_getaffinity(0)))
    bench = Bench(options)
    started = time.time()
    header = machine()
    bench.start_server()
    try:
        rounds = run_rounds(bench, options)
        figures = {} if options.no_extras else extras(bench, options)
    finally:
        bench.stop_server()
    summary = summarise(rounds, options)
    pinned = "pinned to CPU %d" % options.pin if options.pin is not None else "not pinned"
    print(header)
    print()
    print("Loopback, %s; medians of %d rounds, ratios to the limit within each round (%.0f s)."
          % (pinned, options.rounds, time.time() - started))
    print()
    if rounds:
        print_tables(summary, options)
        print()
        print_rounds(rounds, options)
    if figures:
        print()
        print_extras(figures, options)
    if options.json:
        with open(options.json, "w") as out:
            json.dump({"rounds": [{"%s/%s" % k: v for k, v in r.items()} for r in rounds],
                       "summary": {"%s/%s" % k: v for k, v in summary.items()},
                       "extras": figures}, out, indent=1)


if __name__ == "__main__":
    main()
