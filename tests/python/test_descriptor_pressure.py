"""Clients dropped and never collected explicitly: on PyPy a dropped client keeps its descriptors
(and, with a host name, its resolver thread) until the collector runs, so a constructor that finds
the process out of descriptors collects garbage once and tries again."""

import json
import os
import resource
import select
import signal
import time
import unittest

import corvane_py
from emulator_host import EmulatorTestCase, collect_garbage

DESCRIPTOR_LIMIT = 64
CYCLES = 2000
HOST_NAME_CYCLES = 500  # each starts a resolver thread: slow under qemu
CHILD_TIMEOUT = 60  # seconds; under CTest's limit for the suite, so a hung child is named
THREADS_SETTLE = 2  # seconds for joined threads to leave the task list; idle ones stay 10 s


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


def running_threads():
    """Counted without a descriptor, as none may be free: the task folder links 2 + one a thread."""
    return os.stat("/proc/self/task").st_nlink - 2


def threads_after_settling(expected):
    deadline = time.monotonic() + THREADS_SETTLE
    while running_threads() != expected and time.monotonic() < deadline:
        time.sleep(0.01)
    return running_threads()


def set_descriptor_limit(limit):
    """The soft limit before; descriptors already open above the new one stay usable."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (limit, hard))
    return soft


def create_and_drop(address, cycles):
    """`cycles` clients made and dropped under the low limit; the descriptor and thread counts
    around them, and the most threads alive while they ran."""
    set_descriptor_limit(DESCRIPTOR_LIMIT)
    collect_garbage()
    before = open_descriptors()
    threads_before = running_threads()
    probe = corvane_py.CorvaneClient(address)
    held = open_descriptors() - before
    del probe
    collect_garbage()
    most_threads = threads_before
    for _ in range(cycles):
        client = corvane_py.CorvaneClient(address)  # drops the one before
        most_threads = max(most_threads, running_threads())
    collect_garbage()
    after = open_descriptors()  # `client` is still alive
    del client
    collect_garbage()
    return {"before": before, "held": held, "after": after, "threads_before": threads_before,
            "most_threads": most_threads, "threads_after": threads_after_settling(threads_before)}


def construct_with_no_descriptor_free(address):
    """What the constructor raises when not even a collection frees a descriptor."""
    collect_garbage()
    lowest_free = os.open(os.devnull, os.O_RDONLY)
    os.close(lowest_free)
    # Descriptors are numbered from the lowest free one: with this limit no new one is given out.
    soft = set_descriptor_limit(lowest_free)
    try:
        corvane_py.CorvaneClient(address)
    except Exception as exc:
        return "%s: %s" % (type(exc).__name__, exc)
    finally:
        set_descriptor_limit(soft)
    return "no error"


def read_to_end(fd, deadline):
    """What the writer sends until it closes its end, or None when the deadline comes first."""
    chunks = []
    while True:
        remaining = deadline - time.monotonic()
        if remaining <= 0 or not select.select([fd], [], [], remaining)[0]:
            return None
        chunk = os.read(fd, 65536)
        if not chunk:
            return b"".join(chunks).decode()
        chunks.append(chunk)


def run_in_child(function, *args):
    """function(*args) in a forked child (no interpreter to start: that works under qemu too);
    its result, or a failure naming what it raised or that it did not end in time."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(read_end)
            try:
                outcome = {"result": function(*args)}
            except BaseException as exc:
                outcome = {"error": "%s: %s" % (type(exc).__name__, exc)}
            with os.fdopen(write_end, "w") as pipe:
                json.dump(outcome, pipe)
        finally:
            os._exit(0)
    os.close(write_end)
    try:
        text = read_to_end(read_end, time.monotonic() + CHILD_TIMEOUT)
    finally:
        os.close(read_end)
    if text is None:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        raise AssertionError("the child running %s gave no answer within %d s and was killed"
                             % (function.__name__, CHILD_TIMEOUT))
    _, status = os.waitpid(pid, 0)
    if status != 0 or not text:
        raise AssertionError("the child ended with status %d and said %r" % (status, text))
    outcome = json.loads(text)
    if "error" in outcome:
        raise AssertionError("in the child: " + outcome["error"])
    return outcome["result"]


class DescriptorPressureTest(EmulatorTestCase):
    def test_dropped_clients_never_exhaust_the_descriptors_or_threads(self):
        server = self.emulator()
        port = server.address.rsplit(":", 1)[1]
        for address, cycles in ((server.address, CYCLES), ("localhost:" + port, HOST_NAME_CYCLES)):
            with self.subTest(address):
                counts = run_in_child(create_and_drop, address, cycles)
                self.assertGreater(counts["held"], 0)
                self.assertEqual(counts["after"], counts["before"] + counts["held"])
                # Each client not yet collected holds a descriptor and at most one thread.
                self.assertLessEqual(counts["most_threads"],
                                     counts["threads_before"] + DESCRIPTOR_LIMIT)
                self.assertEqual(counts["threads_after"], counts["threads_before"])

    def test_a_second_failure_is_reported_as_the_first(self):
        server = self.emulator()
        self.assertEqual(run_in_child(construct_with_no_descriptor_free, server.address),
                         "RuntimeError: I/O error: Too many open files (os error 24)")


if __name__ == "__main__":
    unittest.main()
