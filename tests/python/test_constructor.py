"""CorvaneClient(addr): argument errors, connect and handshake failures, a successful handshake."""

import errno
import os
import socket
import unittest

import corvane_py
from emulator import Handshake
from emulator_host import EmulatorTestCase

CorvaneClient = corvane_py.CorvaneClient
F = "CorvaneClient.__new__()"
NOT_STR = "argument 'addr': '%s' object cannot be converted to 'PyString'"


def unused_port():
    """A loopback port with nothing listening on it."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class StrSubclass(str):
    pass


class ArgumentTest(unittest.TestCase):
    def test_argument_errors(self):
        cases = [
            ((), {}, F + " missing 1 required positional argument: 'addr'"),
            (("a:1", "b:2"), {}, F + " takes 1 positional arguments but 2 were given"),
            (("a:1",), {"addr": "b:2"}, F + " got multiple values for argument 'addr'"),
            ((), {"address": "a:1"}, F + " got an unexpected keyword argument 'address'"),
            ((), {"addr": "a:1", "timeout": 1},
             F + " got an unexpected keyword argument 'timeout'"),
            ((None,), {}, NOT_STR % "NoneType"),
            ((b"127.0.0.1:1",), {}, NOT_STR % "bytes"),
            ((1,), {}, NOT_STR % "int"),
        ]
        for args, kwargs, message in cases:
            with self.subTest(args=args, kwargs=kwargs):
                with self.assertRaises(TypeError) as caught:
                    CorvaneClient(*args, **kwargs)
                self.assertIs(type(caught.exception), TypeError)
                self.assertEqual(str(caught.exception), message)

    def test_address_without_utf8_form_raises_the_encoding_error(self):
        with self.assertRaises(UnicodeEncodeError):
            CorvaneClient("\ud800:1")


class ConnectFailureTest(unittest.TestCase):
    def test_connect_errors(self):
        refused = "I/O error: %s (os error %d)" % (os.strerror(errno.ECONNREFUSED),
                                                   errno.ECONNREFUSED)
        cases = [
            ("127.0.0.1:%d" % unused_port(), refused),
            ("127.0.0.1", "I/O error: invalid socket address"),
            ("localhost", "I/O error: invalid socket address"),
            ("localhost:65536", "I/O error: invalid port value"),
            ("127.0.0.1\0:80", "I/O error: invalid socket address"),
            ("localhost\0junk:80", "I/O error: invalid socket address"),
            ("127.0.0.1:8\0", "I/O error: invalid port value"),
            ("localhost:8\0", "I/O error: invalid port value"),
        ]
        for addr, message in cases:
            with self.subTest(addr):
                with self.assertRaises(RuntimeError) as caught:
                    CorvaneClient(addr)
                self.assertIs(type(caught.exception), RuntimeError)
                self.assertEqual(str(caught.exception), message)
                self.assertIsNone(caught.exception.__cause__)


class HandshakeTest(EmulatorTestCase):
    def test_handshake_failures_leave_no_object_and_close_the_connection(self):
        cases = [
            (Handshake(banner=b"CRVN DCX"),
             "Invalid banner: expected 'CRVN DCN', got "
             "[67, 82, 86, 78, 32, 68, 67, 88, 0, 0, 0, 0]"),
            (Handshake(banner=b"crvn dcn\x01\x02\x03\xff"),
             "Invalid banner: expected 'CRVN DCN', got "
             "[99, 114, 118, 110, 32, 100, 99, 110, 1, 2, 3, 255]"),
            (Handshake(size=43),
             "Protocol error: Handshake data too short: expected at least 44, got 43"),
        ]
        for handshake, message in cases:
            with self.subTest(message):
                server = self.emulator(handshake=handshake)
                with self.assertRaises(RuntimeError) as caught:
                    CorvaneClient(server.address)
                self.assertEqual(str(caught.exception), message)
                self.assertTrue(server.connections[0].wait_closed())

    def test_server_that_closes_at_once(self):
        server = self.emulator(handshake=Handshake(behaviour="close"))
        with self.assertRaises(RuntimeError) as caught:
            CorvaneClient(server.address)
        self.assertEqual(str(caught.exception), "I/O error: early eof")

    def test_reply_to_short_and_full_handshakes(self):
        for size, reply_size in ((44, 44), (107, 44), (108, 108), (200, 108)):
            with self.subTest(size=size):
                server = self.emulator(handshake=Handshake(banner=b"CRVN DCN\x09\x08\x07\x06",
                                                           channel_id=258, size=size))
                client = CorvaneClient(server.address)
                [connection] = server.wait_for_connections(1)
                reply = connection.handshake_reply
                self.assertEqual(len(reply), reply_size)
                self.assertEqual(reply[:12], b"CRVN DCN\x09\x08\x07\x06")
                self.assertEqual(reply[12:44], bytes(32))
                if reply_size == 108:
                    self.assertEqual(reply[44:], bytes(range(44, 108)))
                del client

    def test_str_subclass_and_keyword_address(self):
        server = self.emulator(device=True)
        for client in (CorvaneClient(StrSubclass(server.address)),
                       CorvaneClient(addr=server.address)):
            self.assertIs(type(client), CorvaneClient)
            self.assertEqual(len(client.list_targets()), 2)


if __name__ == "__main__":
    unittest.main()
