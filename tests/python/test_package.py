"""install and uninstall: the packages rules, the flags and the command texts."""

import collections.abc
import unittest

from emulator import Reply
from emulator_host import EmulatorTestCase


class Paths(collections.abc.Sequence):
    """A user-defined sequence of paths."""

    def __init__(self, *paths):
        self.paths = paths

    def __len__(self):
        return len(self.paths)

    def __getitem__(self, index):
        return self.paths[index]


class UnsizedSequence(Paths):
    """The reported length is only a hint: failing or absurd, it changes nothing."""

    def __init__(self, length_error, *paths):
        super().__init__(*paths)
        self.length_error = length_error

    def __len__(self):
        if self.length_error:
            raise OverflowError("no length")
        return 2 ** 62

    def __iter__(self):
        return iter(self.paths)


class Text(str):
    pass


class InstallTest(EmulatorTestCase):
    def setUp(self):
        self.server = self.emulator(device=True)
        self.client = self.connect(self.server)

    def test_command_texts(self):
        c = self.client
        c.install(["a.cpk", "b.csk"])
        c.install(("a.cpk",), True, True)
        c.install(["a.cpk"], shared=True)
        c.install(packages=["dir/with blank.cpk"], replace=True)
        c.install([])
        c.install([], True)
        c.install(Paths(Text("x.cpk"), ""))
        c.install(UnsizedSequence(True, "u.cpk"))
        c.install(UnsizedSequence(False, "v.cpk"))
        self.assertEqual(self.server.commands, [
            "install a.cpk b.csk",
            "install -r -s a.cpk",
            "install -s a.cpk",
            "install -r dir/with blank.cpk",
            "install ",
            "install -r ",
            "install x.cpk ",
            "install u.cpk",
            "install v.cpk",
        ])

    def test_refused_packages_send_nothing(self):
        def items():
            yield "a.cpk"
        cases = [
            ("a.cpk", "Can't extract `str` to `Vec`"),
            (Text("a.cpk"), "Can't extract `str` to `Vec`"),
            ({"a.cpk"}, "'set' object cannot be converted to 'Sequence'"),
            ({"a.cpk": 1}, "'dict' object cannot be converted to 'Sequence'"),
            (items(), "'generator' object cannot be converted to 'Sequence'"),
            (None, "'NoneType' object cannot be converted to 'Sequence'"),
            (b"a.cpk", "'int' object cannot be converted to 'PyString'"),
            (["a.cpk", 5], "'int' object cannot be converted to 'PyString'"),
            (["a.cpk", b"b.cpk"], "'bytes' object cannot be converted to 'PyString'"),
        ]
        for packages, message in cases:
            with self.subTest(packages=packages):
                with self.assertRaises(TypeError) as caught:
                    self.client.install(packages)
                self.assertEqual(str(caught.exception), "argument 'packages': " + message)
        # The flags are not looked at once packages failed.
        with self.assertRaisesRegex(TypeError, "^argument 'packages': "):
            self.client.install("a.cpk", replace=None)
        self.assertEqual(self.server.commands, [])
        self.client.install(["ok.cpk"])
        self.assertEqual(self.server.commands, ["install ok.cpk"])

    def test_flags_must_be_bool(self):
        for kwargs, name in (({"replace": None}, "replace"), ({"shared": 1}, "shared"),
                             ({"replace": True, "shared": 0}, "shared")):
            with self.subTest(kwargs=kwargs):
                with self.assertRaisesRegex(TypeError, "^argument '%s': " % name):
                    self.client.install(["a.cpk"], **kwargs)
        self.assertEqual(self.server.commands, [])

    def test_failure_report_is_a_result(self):
        self.server.on_prefix("install ", Reply("[Fail]signature mismatch"))
        self.assertEqual(self.client.install(["a.cpk"]), "[Fail]signature mismatch")


class UninstallTest(EmulatorTestCase):
    def test_command_texts_and_argument_rules(self):
        server = self.emulator(device=True)
        client = self.connect(server)
        self.assertEqual(client.uninstall("com.example.app"), "AppMod finish, Success\n")
        client.uninstall("p", True, True)
        client.uninstall(package="p", shared=True)
        client.uninstall("p", keep_data=True)
        with self.assertRaises(TypeError) as caught:
            client.uninstall(["p"])
        self.assertEqual(str(caught.exception),
                         "argument 'package': 'list' object cannot be converted to 'PyString'")
        with self.assertRaisesRegex(TypeError, "^argument 'keep_data': "):
            client.uninstall("p", None)
        self.assertEqual(server.commands, [
            "uninstall com.example.app", "uninstall -k -s p", "uninstall -s p", "uninstall -k p"])


if __name__ == "__main__":
    unittest.main()
