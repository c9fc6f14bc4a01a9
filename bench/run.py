"""Runs every client on every workload against one bench_server, in rounds, and prints the
medians as markdown tables, then the extra figures (syscalls, allocations, descriptors, peak
memory). Each ratio is taken within its round, against the limit client of that round.
Usage: run.py --build DIR [--pin [CPU]] [--rounds N] [--clients a,b] [--workloads a,b]
              [--no-extras] [--default-malloc] [--json FILE] [--compare FILE]"""

import argparse
import fcntl
import json
import os
import subprocess
import sys
import tempfile
import time

from catalogue import CLIENTS, HERE, KEEP_FREED_MEMORY, LARGE, WORKLOADS
from goals import print_goals
from machine import idlest_cpu, machine
from tables import print_comparison, print_extras, print_rounds, print_tables, summarise

# workload: (driver workload, iterations) for the syscall counts
SYSCALL_RUNS = {"rt": ("rt-count", 1000), "connect": ("connect-count", 200)}


class Bench:
    def __init__(self, options):
        self.build = os.path.abspath(options.build)
        self.pin = options.pin
        self.timed_env = {} if options.default_malloc else KEEP_FREED_MEMORY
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


def mean_of(a, b):
    return None if a is None or b is None else (a + b) / 2


def run_rounds(bench, options):
    rounds = []
    for r in range(options.rounds):
        results = {}
        for workload in options.workloads:
            started = time.time()

            def run(client, args=WORKLOADS[workload][2]):
                return bench.run(client, args, env_extra=bench.timed_env)
            for client in options.clients:
                results[(workload, client)] = run(client)
            # The limit runs again last: the mean of its two runs brackets the others, so a load
            # that rises or falls during the round moves the ratios less.
            results[(workload, "limit")] = mean_of(results[(workload, "limit")], run("limit"))
            print("round %d/%d: %s done in %.0f s" % (r + 1, options.rounds, workload,
                                                     time.time() - started), file=sys.stderr)
        rounds.append(results)
    return rounds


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
    figures["allocations per round trip"] = {
        c: bench.run(c, ["allocs-rt", 1000], env_extra=preload) for c in options.clients}
    figures["allocations per connect"] = {
        c: bench.run(c, ["allocs-connect", 200], env_extra=preload) for c in options.clients}
    for title, count, size in [("allocations per 64-byte packet", 100000, 64),
                               ("allocations per 523264-byte packet", 128, LARGE)]:
        figures[title] = {c: bench.run(c, ["allocs", count, size], env_extra=preload)
                          for c in options.clients}
    for title, count, size in [("user CPU µs per 64-byte packet", 100000, 64),
                               ("user CPU µs per 523264-byte packet", 128, LARGE)]:
        figures[title] = {c: bench.run(c, ["utime", count, size], env_extra=bench.timed_env)
                          for c in options.clients}
    figures["descriptors per idle client"] = {c: bench.run(c, ["fds"]) for c in options.clients}
    figures["page faults per 4 KiB of one 64 MiB reply"] = {
        c: bench.run(c, ["faults", 128, LARGE]) for c in options.clients}
    figures["peak memory of one 64 MiB reply (× N)"] = {
        c: bench.run(c, ["peak", 128, LARGE]) for c in options.clients}
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--pin", nargs="?", type=int, const=-1, default=None,
                        help="run server and clients on this one CPU (default: the idlest)")
    parser.add_argument("--rounds", type=int, default=3, help="0: the extra figures only")
    parser.add_argument("--clients", default=",".join(CLIENTS))
    parser.add_argument("--workloads", default=",".join(WORKLOADS))
    parser.add_argument("--no-extras", action="store_true")
    parser.add_argument("--default-malloc", action="store_true",
                        help="time with glibc's default allocator, which hands large blocks back")
    parser.add_argument("--json", help="also write every figure, per round, to this file")
    parser.add_argument("--compare", help="also set the medians beside those of an earlier --json file")
    options = parser.parse_args()
    options.clients = ["limit"] + [c for c in options.clients.split(",") if c != "limit"]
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
    memory = ("glibc's default allocator" if options.default_malloc else
              "freed memory kept in each process (%s)" % KEEP_FREED_MEMORY["GLIBC_TUNABLES"])
    print("Loopback, %s; medians of %d rounds, ratios to the limit within each round; timed with %s"
          " (%.0f s in all)." % (pinned, options.rounds, memory, time.time() - started))
    print()
    if rounds:
        print_tables(summary, options)
        print()
        print_rounds(rounds, options)
    if figures:
        print()
        print_extras(figures, options)
    print()
    print_goals(summary, figures, options.pin is not None)
    if options.compare:
        with open(options.compare) as earlier:
            print()
            print_comparison(json.load(earlier), summary, figures, options)
    if options.json:
        with open(options.json, "w") as out:
            json.dump({"rounds": [{"%s/%s" % k: v for k, v in r.items()} for r in rounds],
                       "summary": {"%s/%s" % k: v for k, v in summary.items()},
                       "extras": figures}, out, indent=1)


if __name__ == "__main__":
    main()
