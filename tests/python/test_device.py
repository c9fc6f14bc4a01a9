"""list_targets, connect_device and wait_for_device."""

import unittest

from emulator import Handshake, Reply
from emulator_host import EmulatorTestCase

BAD_BANNER = "Invalid banner: expected 'CRVN DCN', got [88, 88, 88, 88, 0, 0, 0, 0, 0, 0, 0, 0]"


class ListTargetsTest(EmulatorTestCase):
    def test_reply_becomes_a_list_of_str(self):
        cases = [
            (Reply("QKT1\r\nQKT2\r\n"), ["QKT1", "QKT2"]),
            (Reply(b"", code=0), []),
            (Reply(" \t\r\n\n \u3000\n"), []),
            (Reply("  * no devices found *  "), ["* no devices found *"]),
            (Reply("dup\n\ndup\nlast", code=1001), ["dup", "dup", "last"]),
            (Reply("gerät-ü\n"), ["gerät-ü"]),
        ]
        server = self.emulator()
        client = self.connect(server)
        for reply, expected in cases:
            with self.subTest(reply=reply):
                server.on("list targets", reply)
                result = client.list_targets()
                self.assertIs(type(result), list)
                self.assertEqual(result, expected)
                self.assertTrue(all(type(item) is str for item in result))
        self.assertEqual(server.commands, ["list targets"] * len(cases))

    def test_each_call_gives_a_new_list(self):
        client = self.connect(self.emulator(device=True))
        self.assertIsNot(client.list_targets(), client.list_targets())


class WaitForDeviceTest(EmulatorTestCase):
    def test_reply_becomes_the_device_id(self):
        cases = [
            ("Device connected, target is QKT5817D94205731\r\n", "QKT5817D94205731"),
            ("no marker here ", "no marker here"),
            ("ends with is ", ""),
            ("This is ", ""),
            (b"", ""),
        ]
        server = self.emulator()
        client = self.connect(server)
        for reply, expected in cases:
            with self.subTest(reply=reply):
                server.on("wait", Reply(reply, code=0) if reply == b"" else Reply(reply))
                self.assertEqual(client.wait_for_device(), expected)
        self.assertEqual(server.commands, ["wait"] * len(cases))


class ConnectDeviceTest(EmulatorTestCase):
    def test_selection_reconnects_with_the_device_id_as_key(self):
        server = self.emulator(device=True)
        client = self.connect(server)
        self.assertIsNone(client.connect_device("QKT5817D94205732"))
        first, second = server.wait_for_connections(2)
        self.assertTrue(first.wait_closed())
        self.assertEqual(first.key, b"")
        self.assertEqual(second.key, b"QKT5817D94205732")
        self.assertEqual(client.wait_for_device(), "QKT5817D94205732")
        self.assertIsNone(client.connect_device(device_id=""))
        self.assertEqual(server.wait_for_connections(3)[2].key, b"")
        self.assertEqual(server.commands, ["wait"])  # selecting sends no command

    def test_wrong_argument_touches_nothing(self):
        server = self.emulator(device=True)
        client = self.connect(server)
        for call in (lambda: client.connect_device(), lambda: client.connect_device(7)):
            with self.assertRaises(TypeError):
                call()
        self.assertEqual(len(server.connections), 1)
        self.assertFalse(server.connections[0].ended)

    def test_failed_selection_leaves_the_object_unconnected_until_the_next_one(self):
        server = self.emulator(device=True)
        client = self.connect(server)
        server.set_handshake(Handshake(banner=b"XXXX"))
        with self.assertRaises(RuntimeError) as caught:
            client.connect_device("QKT5817D94205731")
        self.assertEqual(str(caught.exception), BAD_BANNER)
        server.set_handshake(Handshake())
        for call in (client.list_targets, lambda: client.shell("ls"),
                     lambda: client.fport("tcp:1", "tcp:2")):
            with self.assertRaises(RuntimeError) as caught:
                call()
            self.assertEqual(str(caught.exception), "Not connected to Corvane server")
        self.assertEqual(client.fport_remove("tcp:1 tcp:2"), "Remove forward ruler success")
        client.connect_device("QKT5817D94205731")
        self.assertEqual(len(client.list_targets()), 2)
        self.assertEqual(server.commands, ["fport rm tcp:1 tcp:2", "list targets"])


if __name__ == "__main__":
    unittest.main()
