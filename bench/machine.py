"""What the figures were measured on, and which CPUs to pin to."""

import os
import platform
import subprocess
import time

from catalogue import CPYTHON, HERE, PYPY


def idlest_cpus(allowed):
    """The allowed CPUs, the most idle over half a second first."""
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
    return sorted(allowed, key=lambda cpu: before.get(cpu, 0) - after.get(cpu, 0))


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
