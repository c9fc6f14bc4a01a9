"""What the server does between accept and handshake decides the handshake's outcome, through
each call that opens a connection: the constructor, connect_device and fport_remove.

The connect's outcome is decided once the TCP connection exists; a FIN, an RST or a short
handshake packet after that is the handshake's failure. Each row runs many times per path: a
reset that follows a FIN or a packet races with the client's first look at the socket.
"""

import errno
import os
import socket
import time
import unittest
from collections import Counter

import corvane_py
from emulator import Handshake
from emulator_host import EmulatorTestCase, collect_garbage

CorvaneClient = corvane_py.CorvaneClient
REPEATS = 30
DEVICE_ID = "QKT5817D94205731"

EARLY_EOF = "I/O error: early eof"
RESET = "I/O error: %s (os error %d)" % (os.strerror(errno.ECONNRESET), errno.ECONNRESET)
TOO_SHORT = "Protocol error: Handshake data too short: expected at least 44, got 43"

# (row, what the connection does right after the accept, the client's RuntimeError text)
ROWS = [
    ("close", Handshake(behaviour="close"), EARLY_EOF),
    ("close_then_reset", Handshake(behaviour="close_then_reset"), EARLY_EOF),
    ("reset", Handshake(behaviour="reset"), RESET),
    ("short_then_close", Handshake(size=43, behaviour="send_then_close"), TOO_SHORT),
    # The packet is queued before the reset arrives, and is read first.
    ("short_then_reset", Handshake(size=43, behaviour="send_then_reset"), TOO_SHORT),
]


def outcome(call):
    """The exception `call` raised, as "Type: text"."""
    try:
        call()
    except Exception as exc:
        return "%s: %s" % (type(exc).__name__, exc)
    return "no exception"


class ConnectOutcomeTest(EmulatorTestCase):
    def constructor(self, misbehaving):
        """Every connection misbehaves; each attempt is a new object."""
        server = self.emulator(handshake=misbehaving)
        outcomes = Counter(outcome(lambda: CorvaneClient(server.address))
                           for _ in range(REPEATS))
        return server, outcomes, REPEATS

    def connect_device(self, misbehaving):
        """Each attempt: a new object shakes hands normally, then its reconnect misbehaves."""
        server = self.emulator(handshake=[Handshake(), misbehaving] * REPEATS)
        outcomes = Counter()
        for _ in range(REPEATS):
            client = CorvaneClient(server.address)
            outcomes[outcome(lambda: client.connect_device(DEVICE_ID))] += 1
            del client
        collect_garbage()
        return server, outcomes, 2 * REPEATS

    def fport_remove(self, misbehaving):
        """One object with a normal connection; each removal's own connection misbehaves."""
        server = self.emulator(handshake=[Handshake(), misbehaving])
        client = CorvaneClient(server.address)
        outcomes = Counter(outcome(lambda: client.fport_remove("tcp:1 tcp:2"))
                           for _ in range(REPEATS))
        self.assertFalse(server.connections[0].ended)  # the object's connection is untouched
        del client
        collect_garbage()
        return server, outcomes, 1 + REPEATS

    def test_each_behaviour_through_each_call(self):
        for row, misbehaving, message in ROWS:
            for path in (self.constructor, self.connect_device, self.fport_remove):
                with self.subTest(row=row, call=path.__name__):
                    server, outcomes, connections = path(misbehaving)
                    self.assertEqual(dict(outcomes), {"RuntimeError: " + message: REPEATS})
                    # One connection per attempt: no further address tried, nothing retried.
                    server.wait_for_connections(connections)
                    self.assertEqual(len(server.connections), connections)


class EmulatorWireTest(EmulatorTestCase):
    """The emulator's behaviours put on the wire what their names say (read with a plain
    socket, not the client)."""

    def read_all(self, behaviour, size=108):
        """What a plain socket reads from a connection with `behaviour`: the bytes up to the
        end, the errno name that ended them (None for a FIN), and the socket for more checks."""
        server = self.emulator(handshake=Handshake(size=size, behaviour=behaviour))
        sock = socket.create_connection(("127.0.0.1", int(server.address.rsplit(":", 1)[1])))
        self.addCleanup(sock.close)
        server.wait_for_connections(1)  # the emulator has sent everything and ended it
        data, ended_by = b"", None
        try:
            while True:
                chunk = sock.recv(4096)
                if not chunk:
                    break
                data += chunk
        except OSError as exc:
            ended_by = errno.errorcode.get(exc.errno, exc.errno)
        return data, ended_by, sock

    def pending_error(self, sock, wait):
        """SO_ERROR once it is set, or 0 after `wait` seconds."""
        deadline = time.monotonic() + wait
        while True:
            error = sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
            if error or time.monotonic() >= deadline:
                return errno.errorcode.get(error, error) if error else 0
            time.sleep(0.005)

    def test_fin_rst_and_packets(self):
        packet = b"\0\0\0\x2b" + Handshake(size=43).payload
        # An RST that comes after the FIN no longer fails reads (they return 0), but it is
        # kept as the error of the closed socket: EPIPE, as the peer had half-closed.
        cases = [
            ("close", 43, b"", None, 0),
            ("reset", 43, b"", "ECONNRESET", 0),
            ("close_then_reset", 43, b"", None, "EPIPE"),
            ("send_then_close", 43, packet, None, 0),
            ("send_then_reset", 43, packet, "ECONNRESET", 0),
        ]
        for behaviour, size, data, ended_by, error_after in cases:
            with self.subTest(behaviour):
                got_data, got_ended_by, sock = self.read_all(behaviour, size)
                self.assertEqual((got_data, got_ended_by), (data, ended_by))
                wait = 5.0 if error_after else 0.05
                self.assertEqual(self.pending_error(sock, wait), error_after)

    def test_unknown_behaviour_is_refused(self):
        with self.assertRaises(ValueError):
            Handshake(behaviour="close_on_accept")


if __name__ == "__main__":
    unittest.main()
