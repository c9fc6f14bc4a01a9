"""file_send and file_recv: path order, option words, refused paths."""

import unittest

from emulator import Reply
from emulator_host import EmulatorTestCase

FLAGS = ("compress", "hold_timestamp", "sync_mode", "mode_sync")


class FileTransferTest(EmulatorTestCase):
    def setUp(self):
        self.server = self.emulator(device=True)
        self.client = self.connect(self.server)

    def test_option_words_follow_the_record_order(self):
        cases = [
            ({}, ""),
            ({"hold_timestamp": True}, "-a "),
            ({"compress": True, "sync_mode": True}, "-sync -z "),
            ({"mode_sync": True, "compress": False}, "-m "),
            (dict.fromkeys(FLAGS, True), "-a -sync -z -m "),  # never "-b"
        ]
        for kwargs, options in cases:
            with self.subTest(kwargs=kwargs):
                self.client.file_send("local.txt", "/data/local/tmp/remote.txt", **kwargs)
                self.client.file_recv("/data/local/tmp/remote.txt", "local.txt", **kwargs)
                self.assertEqual(self.server.commands[-2:], [
                    "file send " + options + "local.txt /data/local/tmp/remote.txt",
                    "file recv " + options + "/data/local/tmp/remote.txt local.txt",
                ])

    def test_positional_flags_and_keyword_paths(self):
        c = self.client
        c.file_send("l", "r", True, False, True)
        c.file_recv(local_path="l", remote_path="r")
        self.assertEqual(self.server.commands, ["file send -sync -z l r", "file recv r l"])

    def test_result_is_the_collected_reply(self):
        self.assertEqual(self.client.file_send("l", "r"),
                         "FileTransfer progress: 100%\nFileTransfer finish, File count = 1\n")
        self.server.on_prefix("file recv ", Reply("[Fail]no such file"))
        self.assertEqual(self.client.file_recv("r", "l"), "[Fail]no such file")

    def test_refusals_send_nothing(self):
        c = self.client
        invalid_path = "Protocol error: Invalid file path"
        cases = [
            (lambda: c.file_send("l", "r", compress=None), TypeError,
             "argument 'compress': 'NoneType' object cannot be converted to 'PyBool'"),
            (lambda: c.file_recv("r", "l", True, 1), TypeError,
             "argument 'hold_timestamp': 'int' object cannot be converted to 'PyBool'"),
            # Paths come first, in parameter order, then the flags.
            (lambda: c.file_send(5, 6, compress=None), TypeError,
             "argument 'local_path': 'int' object cannot be converted to 'PyString'"),
            (lambda: c.file_recv(5, 6), TypeError,
             "argument 'remote_path': 'int' object cannot be converted to 'PyString'"),
            (lambda: c.file_send("l"), TypeError,
             "CorvaneClient.file_send() missing 1 required positional argument: 'remote_path'"),
            (lambda: c.file_send("", "r"), RuntimeError, invalid_path),
            (lambda: c.file_send("l", "r\0x"), RuntimeError, invalid_path),
            (lambda: c.file_recv("r", ""), RuntimeError, invalid_path),
        ]
        self.assertEachRaises(cases)
        self.assertEqual(self.server.commands, [])


if __name__ == "__main__":
    unittest.main()
