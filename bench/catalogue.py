"""The clients and workloads that run.py runs."""

import os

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

# Allocator settings, in the order each round times them: name: (title, environment). "default"
# is glibc's allocator as it comes, which maps each large block afresh and unmaps it when freed;
# "kept" keeps freed memory in the process (no mmap for large blocks, no trim), so a timed call
# reuses the pages of the call before.
MALLOC = {
    "default": ("glibc's default allocator", {}),
    "kept": ("freed memory kept in each process", {
        "GLIBC_TUNABLES": "glibc.malloc.mmap_max=0:glibc.malloc.trim_threshold=%d" % (1 << 40)}),
}
