"""The constructor's 10 s limit for the TCP connect."""

import select
import socket
import time
import unittest

import corvane_py


def unanswered_address(stack):
    """A loopback address whose SYNs are dropped: a backlog-0 listener with a full accept queue."""
    listener = socket.socket()
    stack.append(listener)
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    address = listener.getsockname()
    for _ in range(16):
        filler = socket.socket()
        stack.append(filler)
        filler.setblocking(False)
        filler.connect_ex(address)
        if not select.select([], [filler], [], 0.5)[1]:
            return "%s:%d" % address
    raise unittest.SkipTest("the accept queue never filled")


class ConnectTimeoutTest(unittest.TestCase):
    def test_connect_gives_up_after_ten_seconds(self):
        sockets = []
        self.addCleanup(lambda: [s.close() for s in sockets])
        addr = unanswered_address(sockets)
        started = time.monotonic()
        with self.assertRaises(RuntimeError) as caught:
            corvane_py.CorvaneClient(addr)
        waited = time.monotonic() - started
        self.assertGreaterEqual(waited, 10.0)
        self.assertLess(waited, 13.0)  # room for a loaded qemu-arm
        self.assertEqual(str(caught.exception), "Operation timed out")


if __name__ == "__main__":
    unittest.main()
