"""Runs every client on every workload against one bench_server, in rounds, under each allocator
setting, and prints the medians as markdown tables, then the extra figures (syscalls,
allocations, descriptors, peak memory). Each ratio is taken within its round, against the limit
client of that round.
Usage: run.py --build DIR [--pin [CPU] | --apart] [--rounds N] [--clients a,b] [--workloads a,b]
              [--malloc default,kept] [--no-extras] [--json FILE] [--compare FILE]
              [--versus DIR]"""

import argparse
import fcntl
import json
import os
import subprocess
import sys
import tempfile
import time

from catalogue import CLIENTS, HERE, LARGE, MALLOC, WORKLOADS
from goals import HEAD_TO_HEAD_CLIENTS, print_goals, print_head_to_head
from machine import idlest_cpus, machine
from tables import print_comparison, print_extras, print_rounds, print_tables, summarise

# step: (driver workload, iterations) for the syscall counts
# The name suffix of a client that runs from the --versus build.
BEFORE = "@before"
SYSCALL_RUNS = {"round trip": ("rt-count", 1000), "connect": ("connect-count", 200)}
SYSCALL_EVENT = "raw_syscalls:sys_enter"
# Counted beside the total: each wait of a reply costs a receive that finds nothing and one
# epoll_wait; epoll_ctl is what no call should make.
WAIT_EVENT = "syscalls:sys_enter_epoll_wait"
CTL_EVENT = "syscalls:sys_enter_epoll_ctl"


def on_cpu(cpu):
    return ["taskset", "-c", str(cpu)] if cpu is not None else []


class Server:
    """One bench_server, on one CPU or unpinned."""

    def __init__(self, build, cpu):
        self.process = subprocess.Popen(on_cpu(cpu) + [os.path.join(build, "bench/bench_server")],
                                        stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline())

    def stop(self):
        self.process.terminate()
        self.process.wait()


class Bench:
    def __init__(self, options):
        self.build = os.path.abspath(options.build)
        # client -> the build it runs from, where it is not --build (--versus)
        self.builds = {}
        self.pin = options.pin
        self.server = None

    def command(self, client, args, port, env_extra):
        _, argv, pythonpath = CLIENTS[client]
        build = self.builds.get(client, self.build)
        argv = list(argv)
        if argv[0].startswith("bench/"):
            argv[0] = os.path.join(build, argv[0])
        else:
            argv[1] = os.path.join(HERE, argv[1])
        env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
        # Only a setting asked for tunes the allocator: without one, it is glibc's default.
        env.pop("GLIBC_TUNABLES", None)
        env["PYTHONPATH"] = os.pathsep.join(
            [HERE] + ([os.path.join(build, pythonpath)] if pythonpath else []))
        env.update(env_extra or {})
        return argv + [str(a) for a in args[:1]] + [str(port)] + [str(a) for a in args[1:]], env

    def run(self, client, args, wrap=(), env_extra=None, place=None):
        """The number the driver prints, or None when it failed. place: (server, client CPU),
        by default the run's server and --pin."""
        server, cpu = place or (self.server, self.pin)
        argv, env = self.command(client, args, server.port, env_extra)
        try:
            done = subprocess.run(on_cpu(cpu) + list(wrap) + argv, env=env, capture_output=True,
                                  text=True, timeout=300)
        except subprocess.TimeoutExpired:
            print("  %s %s: timed out" % (client, args), file=sys.stderr)
            return None
        if done.returncode != 0:
            print("  %s %s failed: %s" % (client, args, done.stderr.strip()[-500:]), file=sys.stderr)
            return None
        return float(done.stdout.split()[-1])

    def syscalls(self, client, args, place):
        """{event: count} of one run, or None when it failed."""
        with tempfile.NamedTemporaryFile(prefix="bench-perf-") as out:
            events = [SYSCALL_EVENT, WAIT_EVENT, CTL_EVENT]
            wrap = ["perf", "stat", "-x,", "-e", ",".join(events), "-o", out.name, "--"]
            if self.run(client, args, wrap=wrap, place=place) is None:
                return None
            counts = {}
            for line in open(out.name):
                fields = line.split(",")
                if len(fields) > 2 and fields[2] in events and fields[0].isdigit():
                    counts[fields[2]] = int(fields[0])
        return counts if len(counts) == len(events) else None


def mean_of(a, b):
    return None if a is None or b is None else (a + b) / 2


def run_rounds(bench, options):
    """Allocator setting -> one dict per round of (workload, client) -> figure."""
    rounds = {setting: [] for setting in options.malloc}
    for r in range(options.rounds):
        for setting in options.malloc:
            results = {}
            for workload in options.workloads:
                started = time.time()

                def run(client, args=WORKLOADS[workload][2]):
                    return bench.run(client, args, env_extra=MALLOC[setting][1])
                for client in options.clients:
                    results[(workload, client)] = run(client)
                # The limit runs again last: the mean of its two runs brackets the others, so a
                # load that rises or falls during the round moves the ratios less.
                results[(workload, "limit")] = mean_of(results[(workload, "limit")], run("limit"))
                print("round %d/%d, %s: %s done in %.0f s" % (
                    r + 1, options.rounds, setting, workload, time.time() - started), file=sys.stderr)
            rounds[setting].append(results)
    return rounds


def syscall_figures(bench, clients):
    """Syscalls per step with a server of its own on one CPU: the client on that CPU too
    (pinned), and on another (unpinned), where its reads find the socket empty and wait."""
    cpus = idlest_cpus(sorted(os.sched_getaffinity(0)))
    server_cpu = bench.pin if bench.pin is not None else cpus[0]
    other_cpu = next((cpu for cpu in cpus if cpu != server_cpu), None)
    server = Server(bench.build, server_cpu)
    figures = {}

    def per_step(full, base, k, event):
        return None if full is None or base is None else (full[event] - base[event]) / k
    try:
        for step, (workload, k) in SYSCALL_RUNS.items():
            for placement, cpu in [("pinned", server_cpu), ("unpinned", other_cpu)]:
                if cpu is None:
                    continue
                counts = {}
                for client in clients:
                    full = bench.syscalls(client, [workload, k], (server, cpu))
                    base = bench.syscalls(client, [workload, 0], (server, cpu))
                    counts[client] = (full, base)
                name = "syscalls per %s (%s)" % (step, placement)
                figures[name] = {c: per_step(f, b, k, SYSCALL_EVENT) for c, (f, b) in counts.items()}
                if step != "round trip":
                    continue
                waits = {c: per_step(f, b, k, WAIT_EVENT) for c, (f, b) in counts.items()}
                figures["epoll_wait per round trip (%s)" % placement] = waits
                figures["epoll_ctl per round trip (%s)" % placement] = {
                    c: per_step(f, b, k, CTL_EVENT) for c, (f, b) in counts.items()}
                if placement == "pinned":
                    # A pinned reply is mostly queued before the client reads; the round trips
                    # where the server had not run yet each made one wait, which costs 2.
                    figures["syscalls per round trip, reply already queued (pinned)"] = {
                        c: None if v is None or waits[c] is None else v - 2 * waits[c]
                        for c, v in figures[name].items()}
    finally:
        server.stop()
    return figures


def extras(bench, options):
    """Figure name -> client -> number."""
    figures = syscall_figures(bench, options.clients)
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
        figures[title] = {c: bench.run(c, ["utime", count, size], env_extra=MALLOC["kept"][1])
                          for c in options.clients}
    figures["descriptors per idle client"] = {c: bench.run(c, ["fds"]) for c in options.clients}
    # Fresh pages are what these two count, so they run with the default allocator.
    figures["page faults per 4 KiB of one 64 MiB reply"] = {
        c: bench.run(c, ["faults", 128, LARGE], env_extra=MALLOC["default"][1])
        for c in options.clients}
    figures["peak memory of one 64 MiB reply (× N)"] = {
        c: bench.run(c, ["peak", 128, LARGE], env_extra=MALLOC["default"][1])
        for c in options.clients}
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--pin", nargs="?", type=int, const=-1, default=None,
                        help="run server and clients on this one CPU (default: the idlest)")
    parser.add_argument("--apart", action="store_true",
                        help="run the server on the idlest CPU and the clients on the next")
    parser.add_argument("--rounds", type=int, default=3, help="0: the extra figures only")
    parser.add_argument("--clients", default=",".join(CLIENTS))
    parser.add_argument("--workloads", default=",".join(WORKLOADS))
    parser.add_argument("--no-extras", action="store_true")
    parser.add_argument("--malloc", default=",".join(MALLOC),
                        help="the allocator settings to time with (default: both, %s first)"
                        % next(iter(MALLOC)))
    parser.add_argument("--json", help="also write every figure, per round, to this file")
    parser.add_argument("--compare", help="also set the medians beside those of an earlier --json file")
    parser.add_argument("--versus", help="also run BlockingClient and corvane_py of this build (an "
                        "earlier commit's) in the same rounds, head to head")
    options = parser.parse_args()
    options.clients = ["limit"] + [c for c in options.clients.split(",") if c != "limit"]
    options.workloads = options.workloads.split(",")
    wanted = options.malloc.split(",")
    options.malloc = [setting for setting in MALLOC if setting in wanted]
    for name in options.clients:
        if name not in CLIENTS:
            parser.error("unknown client %s (known: %s)" % (name, ", ".join(CLIENTS)))
    for name in options.workloads:
        if name not in WORKLOADS:
            parser.error("unknown workload %s (known: %s)" % (name, ", ".join(WORKLOADS)))
    for name in wanted:
        if name not in MALLOC:
            parser.error("unknown allocator setting %s (known: %s)" % (name, ", ".join(MALLOC)))

    # One bench at a time on this machine, so two runs do not measure each other.
    lock = open(os.path.join(tempfile.gettempdir(), "corvane-bench.lock"), "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        print("waiting for another bench run to end", file=sys.stderr)
        fcntl.flock(lock, fcntl.LOCK_EX)
    if options.pin is not None and options.apart:
        parser.error("--pin and --apart exclude each other")
    server_cpu = options.pin
    if options.pin == -1:
        options.pin = server_cpu = idlest_cpus(sorted(os.sched_getaffinity(0)))[0]
    if options.apart:
        server_cpu, options.pin = idlest_cpus(sorted(os.sched_getaffinity(0)))[:2]
    bench = Bench(options)
    if options.versus:
        for client in [c for c in HEAD_TO_HEAD_CLIENTS if c in options.clients]:
            title, argv, pythonpath = CLIENTS[client]
            CLIENTS[client + BEFORE] = (title + " before", argv, pythonpath)
            options.clients.append(client + BEFORE)
            bench.builds[client + BEFORE] = os.path.abspath(options.versus)
    started = time.time()
    header = machine()
    bench.server = Server(bench.build, server_cpu)
    try:
        rounds = run_rounds(bench, options)
        figures = {} if options.no_extras else extras(bench, options)
    finally:
        bench.server.stop()
    summary = {setting: summarise(rounds[setting], options) for setting in options.malloc}
    pinned = "pinned to CPU %d" % options.pin if options.pin is not None else "not pinned"
    if options.apart:
        pinned = "server on CPU %d, clients on CPU %d" % (server_cpu, options.pin)
    print(header)
    print()
    print("Loopback, %s; medians of %d rounds, ratios to the limit within each round (%.0f s in all)."
          % (pinned, options.rounds, time.time() - started))
    for setting in options.malloc if options.rounds else []:
        title, env = MALLOC[setting]
        print()
        print("Timed with %s%s:" % (title, "".join(" (%s=%s)" % kv for kv in env.items())))
        print()
        print_tables(summary[setting], options)
        print()
        print_rounds(rounds[setting], options)
    if figures:
        print()
        print_extras(figures, options)
    print()
    print_goals(summary, figures, options.pin is not None, options.apart)
    if options.versus:
        print()
        print_head_to_head(rounds, BEFORE, options.pin is not None and not options.apart)
    if options.compare:
        with open(options.compare) as earlier:
            print()
            print_comparison(json.load(earlier), summary, figures, options)
    if options.json:
        def keyed(by_pair):
            return {"%s/%s" % k: v for k, v in by_pair.items()}
        with open(options.json, "w") as out:
            json.dump({"rounds": {s: [keyed(r) for r in rounds[s]] for s in options.malloc},
                       "summary": {s: keyed(summary[s]) for s in options.malloc},
                       "extras": figures}, out, indent=1)


if __name__ == "__main__":
    main()
