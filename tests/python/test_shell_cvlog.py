"""shell and cvlog: command texts, argument rules and the returned str."""

import unittest

from emulator import Reply
from emulator_host import EmulatorTestCase

END = Reply(b"", code=0)


class ShellTest(EmulatorTestCase):
    def test_command_texts(self):
        server = self.emulator(device=True)
        client = self.connect(server)
        client.shell("ls -l /data")
        client.shell(command="ls é")
        client.shell("")
        self.assertEqual(server.packets, [b"shell ls -l /data", "shell ls é".encode(), b"shell "])

    def test_replies_become_one_str(self):
        cases = [
            ([Reply("résumé ✓ "), Reply("done"), END], "résumé ✓ done"),
            ([Reply("a\0b"), END], "a\0b"),
            ([Reply("line\n"), Reply(b"\0\0ok"), END], "line\nok"),
            ([Reply("line\n"), Reply(b"\0\0\xff\xfe"), END], "line\n\ufffd\ufffd"),
            ([Reply("nul\0"), Reply(b"x"), END], "nul\0x"),
            ([END], ""),
        ]
        server = self.emulator()
        client = self.connect(server)
        for steps, expected in cases:
            with self.subTest(expected=expected):
                server.on("shell run", steps)
                result = client.shell("run")
                self.assertIs(type(result), str)
                self.assertEqual(result, expected)

    def test_every_character_width_survives(self):
        # Texts are built straight in the str's own layout: one byte, two and four per
        # character, and the word-sized ASCII steps must meet each kind at any offset.
        texts = [
            "a" * 7 + "é",
            "a" * 8 + "é" + "b" * 9,
            "ÿ" * 3 + "a" * 31,
            "a" * 33 + "Ā",
            "ж" * 5 + "abcdefgh" + "✓",
            "\U0001F600" + "a" * 15 + "é" + "\U0010FFFF",
            "a" * 40,
            "\x7f" * 9,
        ]
        server = self.emulator()
        client = self.connect(server)
        for text in texts:
            with self.subTest(text=text):
                server.on("cvlog x", [Reply(text), END])
                self.assertEqual(client.cvlog("x"), text)

    def test_wrong_arguments_send_nothing(self):
        server = self.emulator(device=True)
        client = self.connect(server)
        for value in (None, b"ls"):
            with self.subTest(value=value):
                with self.assertRaisesRegex(TypeError, "^argument 'command': "):
                    client.shell(value)
        self.assertEqual(server.commands, [])


class CvlogTest(EmulatorTestCase):
    def test_command_texts(self):
        server = self.emulator(device=True)
        client = self.connect(server)
        client.cvlog(None)
        client.cvlog(args=None)
        client.cvlog("")
        client.cvlog("-t MyTag")
        self.assertEqual(server.commands, ["cvlog", "cvlog", "cvlog ", "cvlog -t MyTag"])

    def test_replies_become_one_str(self):
        server = self.emulator()
        server.on("cvlog", [Reply("first\n"), Reply("second\n"), END])
        server.on("cvlog -t Quiet", END)
        client = self.connect(server)
        self.assertEqual(client.cvlog(None), "first\nsecond\n")
        self.assertEqual(client.cvlog("-t Quiet"), "")

    def test_args_is_required_and_must_be_str_or_none(self):
        server = self.emulator(device=True)
        client = self.connect(server)
        with self.assertRaisesRegex(TypeError, r"missing 1 required positional argument: 'args'$"):
            client.cvlog()
        with self.assertRaises(TypeError) as caught:
            client.cvlog(b"-t")
        self.assertEqual(str(caught.exception),
                         "argument 'args': 'bytes' object cannot be converted to 'PyString'")
        self.assertEqual(server.commands, [])


if __name__ == "__main__":
    unittest.main()
