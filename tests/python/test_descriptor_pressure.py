"""Clients dropped and never collected explicitly: on PyPy a dropped client keeps its descriptors
until the collector runs, so a constructor that finds the process out of descriptors collects
garbage once and tries again."""

import json
import os
import resource
import unittest

import corvane_py
from emulator_host import EmulatorTestCase, collect_garbage

DESCRIPTOR_LIMIT = 64
CYCLES = 2000


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


def create_and_drop(address):
    """CYCLES clients made and dropped under the low limit; the descriptor counts around them."""
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (DESCRIPTOR_LIMIT, hard))
    collect_garbage()
    before = open_descriptors()
    probe = corvane_py.CorvaneClient(address)
    held = open_descriptors() - before
    del probe
    collect_garbage()
    for _ in range(CYCLES):
        client = corvane_py.CorvaneClient(address)  # drops the one before
    collect_garbage()
    after = open_descriptors()  # `client` is still alive
    del client
    return {"before": before, "held": held, "after": after}


def run_in_child(function, *args):
    """function(*args) in a forked child (no interpreter to start: that works under qemu too);
    its result, or a failure naming what it raised."""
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
    with os.fdopen(read_end) as pipe:
        text = pipe.read()
    _, status = os.waitpid(pid, 0)
    if status != 0 or not text:
        raise AssertionError("the child ended with status %d and said %r" % (status, text))
    outcome = json.loads(text)
    if "error" in outcome:
        raise AssertionError("in the child: " + outcome["error"])
    return outcome["result"]


class DescriptorPressureTest(EmulatorTestCase):
    def test_dropped_clients_never_exhaust_the_descriptors(self):
        server = self.emulator()
        counts = run_in_child(create_and_drop, server.address)
        self.assertGreater(counts["held"], 0)
        self.assertEqual(counts["after"], counts["before"] + counts["held"])


if __name__ == "__main__":
    unittest.main()
