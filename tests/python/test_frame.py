"""The call frame shared by every method: matching, conversions, the borrow, errors."""

import collections.abc
import unittest

from emulator import Close, Reply
from emulator_host import EmulatorTestCase


def numpy_like(name="bool_", **namespace):
    """An instance of a class that says it is numpy's bool type."""
    namespace["__module__"] = "numpy"
    return type(name, (), namespace)()


class CustomTypeError(TypeError):
    pass


class RaisingSequence(collections.abc.Sequence):
    """A sequence whose iteration raises `error`."""

    def __init__(self, error):
        self.error = error

    def __len__(self):
        return 1

    def __getitem__(self, index):
        raise self.error


class MatchingTest(EmulatorTestCase):
    def setUp(self):
        self.server = self.emulator(device=True)
        self.client = self.connect(self.server)

    def test_matching_texts(self):
        c = self.client
        cases = [
            (lambda: c.shell(),
             "CorvaneClient.shell() missing 1 required positional argument: 'command'"),
            (lambda: c.fport(),
             "CorvaneClient.fport() missing 2 required positional arguments: 'local' and 'remote'"),
            (lambda: c.rport(local="tcp:1"),
             "CorvaneClient.rport() missing 1 required positional argument: 'remote'"),
            (lambda: c.cvlog(),
             "CorvaneClient.cvlog() missing 1 required positional argument: 'args'"),
            (lambda: c.file_recv("r"),
             "CorvaneClient.file_recv() missing 1 required positional argument: 'local_path'"),
            (lambda: c.shell("a", "b"),
             "CorvaneClient.shell() takes 1 positional arguments but 2 were given"),
            (lambda: c.fport("tcp:1", "tcp:2", "tcp:3"),
             "CorvaneClient.fport() takes 2 positional arguments but 3 were given"),
            (lambda: c.install([], True, True, True),
             "CorvaneClient.install() takes from 1 to 3 positional arguments but 4 were given"),
            (lambda: c.file_send("a", "b", True, True, True, True, True),
             "CorvaneClient.file_send() takes from 2 to 6 positional arguments but 7 were given"),
            (lambda: c.shell("a", command="b"),
             "CorvaneClient.shell() got multiple values for argument 'command'"),
            (lambda: c.uninstall("p", True, keep_data=False),
             "CorvaneClient.uninstall() got multiple values for argument 'keep_data'"),
            (lambda: c.connect_device(device="x"),
             "CorvaneClient.connect_device() got an unexpected keyword argument 'device'"),
            # Keywords are examined before missing parameters, too many positionals before both.
            (lambda: c.fport(lokal="tcp:1"),
             "CorvaneClient.fport() got an unexpected keyword argument 'lokal'"),
            (lambda: c.shell("a", "b", cmd="c"),
             "CorvaneClient.shell() takes 1 positional arguments but 2 were given"),
            (lambda: c.install(["a"], replace=True, replace_all=True),
             "CorvaneClient.install() got an unexpected keyword argument 'replace_all'"),
        ]
        self.assertEachRaises(cases, TypeError)
        self.assertEqual(self.server.commands, [])
        self.assertEqual(c.fport(remote="tcp:2", local="tcp:1"), "Forwardport result:OK")
        self.assertEqual(self.server.commands, ["fport tcp:1 tcp:2"])

    def test_keyword_without_utf8_form_names_no_parameter(self):
        with self.assertRaises(TypeError) as caught:
            self.client.shell(**{"\ud800": "ls"})
        self.assertTrue(str(caught.exception).startswith(
            "CorvaneClient.shell() got an unexpected keyword argument '"))


class ConversionTest(EmulatorTestCase):
    def setUp(self):
        self.server = self.emulator(device=True)
        self.client = self.connect(self.server)

    def uninstall_flag(self, value):
        """uninstall with `keep_data` set to `value`; True when the command carried "-k"."""
        self.client.uninstall("pkg", keep_data=value)
        return self.server.commands[-1] == "uninstall -k pkg"

    def test_bool_rule(self):
        self.assertTrue(self.uninstall_flag(True))
        self.assertFalse(self.uninstall_flag(False))
        for value, type_name in ((1, "int"), (0, "int"), (None, "NoneType"), ("yes", "str"),
                                 (1.0, "float"), ([], "list")):
            with self.subTest(value=value):
                with self.assertRaises(TypeError) as caught:
                    self.uninstall_flag(value)
                self.assertEqual(str(caught.exception),
                                 "argument 'keep_data': '%s' object cannot be converted to 'PyBool'"
                                 % type_name)

    def test_numpy_bool_rule(self):
        for name in ("bool_", "bool"):
            with self.subTest(name):
                self.assertTrue(self.uninstall_flag(numpy_like(name, __bool__=lambda self: True)))
                self.assertFalse(self.uninstall_flag(numpy_like(name, __bool__=lambda self: False)))
        # Only numpy's own bool type names are taken this way.
        with self.assertRaisesRegex(TypeError, "'int_' object cannot be converted to 'PyBool'"):
            self.uninstall_flag(numpy_like("int_", __bool__=lambda self: True))
        with self.assertRaises(TypeError) as caught:
            self.uninstall_flag(numpy_like(__bool__=lambda self: 1))
        self.assertEqual(str(caught.exception),
                         "argument 'keep_data': 'int' object cannot be converted to 'PyBool'")
        with self.assertRaises(TypeError) as caught:
            self.uninstall_flag(numpy_like())
        self.assertEqual(str(caught.exception),
                         "argument 'keep_data': object of type '<class 'numpy.bool_'>' "
                         "does not define a '__bool__' conversion")

        def refuse(self):
            raise ZeroDivisionError("no truth here")
        with self.assertRaisesRegex(ZeroDivisionError, "^no truth here$"):
            self.uninstall_flag(numpy_like(__bool__=refuse))

    def test_str_rule(self):
        class Text(str):
            pass
        self.client.shell(Text("ls"))
        self.assertEqual(self.server.commands, ["shell ls"])
        for value, type_name in ((b"ls", "bytes"), (None, "NoneType"), (5, "int"),
                                 (bytearray(b"ls"), "bytearray")):
            with self.subTest(value=value):
                with self.assertRaises(TypeError) as caught:
                    self.client.shell(value)
                self.assertEqual(str(caught.exception),
                                 "argument 'command': '%s' object cannot be converted to 'PyString'"
                                 % type_name)
        self.assertEqual(self.server.commands, ["shell ls"])

    def test_prefix_rule(self):
        # Another exception type passes unchanged.
        with self.assertRaises(UnicodeEncodeError):
            self.client.shell("\udcff")
        with self.assertRaises(CustomTypeError) as caught:
            self.client.install(RaisingSequence(CustomTypeError("custom")))
        self.assertEqual(str(caught.exception), "custom")
        # A TypeError gets the parameter's name and keeps its cause.
        cause = ValueError("underneath")
        error = TypeError("bad item")
        error.__cause__ = cause
        with self.assertRaises(TypeError) as caught:
            self.client.install(RaisingSequence(error))
        self.assertEqual(str(caught.exception), "argument 'packages': bad item")
        self.assertIs(caught.exception.__cause__, cause)
        self.assertEqual(self.server.commands, [])


class BorrowTest(EmulatorTestCase):
    def test_call_back_into_the_object_while_it_is_held(self):
        server = self.emulator(device=True)
        client = self.connect(server)
        seen = []

        class CallsBack(collections.abc.Sequence):
            def __len__(self):
                return 1

            def __getitem__(self, index):
                if index:
                    raise IndexError(index)
                try:
                    client.list_targets()
                except RuntimeError as exc:
                    seen.append(str(exc))
                    raise
                return "never.cpk"

        with self.assertRaises(RuntimeError) as caught:
            client.install(CallsBack())
        self.assertEqual(str(caught.exception), "Already borrowed")
        self.assertEqual(seen, ["Already borrowed"])

        def bool_calls_back(self):
            return client.shell("inner") == ""
        with self.assertRaisesRegex(RuntimeError, "^Already borrowed$"):
            client.uninstall("pkg", keep_data=numpy_like(__bool__=bool_calls_back))
        self.assertEqual(server.commands, [])
        self.assertEqual(client.shell("after"), "emulated shell: after\n")

    def test_object_is_usable_after_every_kind_of_error(self):
        server = self.emulator(device=True)
        server.on("list targets", Reply(b"ab\xff"))
        server.on("wait", Reply(b"ok", code=1001))
        client = self.connect(server)
        failures = [
            (TypeError, lambda: client.shell()),
            (TypeError, lambda: client.shell(5)),
            (RuntimeError, lambda: client.fport("udp:53", "tcp:1")),
            (RuntimeError, lambda: client.list_targets()),
            (RuntimeError, lambda: client.file_send("", "remote")),
            (ValueError, lambda: client.install(RaisingSequence(ValueError("iteration")))),
        ]
        for error_type, call in failures:
            with self.subTest(error_type.__name__):
                with self.assertRaises(error_type):
                    call()
                self.assertEqual(client.wait_for_device(), "ok")


class LibraryErrorTest(EmulatorTestCase):
    def test_library_errors_arrive_as_runtime_errors_with_their_text(self):
        server = self.emulator()
        server.on("list targets", Reply(b"ab\xff"))
        server.on("wait", Reply(b"\xe4\xb8", code=0))
        server.on("shell gone", Close())
        client = self.connect(server)
        cases = [
            (client.list_targets, "UTF-8 error: invalid utf-8 sequence of 1 bytes from index 2"),
            (client.wait_for_device, "UTF-8 error: incomplete utf-8 byte sequence from index 0"),
            (lambda: client.shell("gone"), "I/O error: early eof"),
        ]
        for call, message in cases:
            with self.subTest(message):
                with self.assertRaises(RuntimeError) as caught:
                    call()
                self.assertIs(type(caught.exception), RuntimeError)
                self.assertEqual(caught.exception.args, (message,))
                self.assertIsNone(caught.exception.__cause__)


if __name__ == "__main__":
    unittest.main()
