"""fport, rport and fport_remove: nodes parsed before any I/O, command texts, replies."""

import unittest

from emulator import Reply
from emulator_host import EmulatorTestCase


class ForwardTest(EmulatorTestCase):
    def setUp(self):
        self.server = self.emulator(device=True)
        self.client = self.connect(self.server)

    def test_command_texts_keep_the_parameter_order(self):
        c = self.client
        c.fport("tcp:+8080", "tcp:08080")
        c.fport(remote="localabstract:my sock", local="tcp:1")
        c.rport("tcp:9090", "localabstract:x")
        c.rport(local="dev:/dev/ttyS0", remote="jdwp:007")
        c.fport("dbg:007@+1@gdb", "localfilesystem:")
        self.assertEqual(self.server.commands, [
            "fport tcp:8080 tcp:8080",
            "fport tcp:1 localabstract:my sock",
            "rport tcp:9090 localabstract:x",
            "rport jdwp:7 dev:/dev/ttyS0",
            "fport dbg:7@1@gdb localfilesystem:",
        ])

    def test_reply_is_returned_even_when_it_reports_a_failure(self):
        self.server.on_prefix("rport ", Reply("[Fail]no device"))
        self.assertEqual(self.client.fport("tcp:1", "tcp:2"), "Forwardport result:OK")
        self.assertEqual(self.client.rport("tcp:1", "tcp:2"), "[Fail]no device")

    def test_refusals_send_nothing(self):
        c = self.client
        cases = [
            # Both texts are converted before either is parsed.
            (lambda: c.fport("tcp:65536", 5), TypeError,
             "argument 'remote': 'int' object cannot be converted to 'PyString'"),
            (lambda: c.rport(5, "tcp:x"), TypeError,
             "argument 'remote': 'int' object cannot be converted to 'PyString'"),
            (lambda: c.rport("tcp:x", 5), TypeError,
             "argument 'local': 'int' object cannot be converted to 'PyString'"),
            (lambda: c.fport("tcp:8080", "udp:53"), RuntimeError,
             "Protocol error: Invalid forward node format: udp:53"),
            (lambda: c.fport("TCP:80", "tcp:1"), RuntimeError,
             "Protocol error: Invalid forward node format: TCP:80"),
            # The first parameter's text is parsed first.
            (lambda: c.rport("tcp:-1", "tcp:99999"), RuntimeError,
             "Protocol error: Invalid TCP port: -1"),
            (lambda: c.fport(remote="tcp:2", local="jdwp:"), RuntimeError,
             "Protocol error: Invalid JDWP pid: "),
            (lambda: c.fport("tcp:1", "dbg:1@2"), RuntimeError,
             "Protocol error: Invalid dbg format: expected pid@tid@debugger, got 1@2"),
        ]
        self.assertEachRaises(cases)
        self.assertEqual(self.server.commands, [])
        self.assertEqual(c.fport("tcp:1", "tcp:2"), "Forwardport result:OK")


class ForwardRemoveTest(EmulatorTestCase):
    def test_remove_uses_a_connection_of_its_own(self):
        server = self.emulator(device=True)
        client = self.connect(server)
        client.connect_device("QKT5817D94205731")
        self.assertEqual(client.fport_remove("tcp:8080 tcp:8080"), "Remove forward ruler success")
        self.assertEqual(client.fport_remove(task_str=""), "Remove forward ruler success")
        _, selected, first_removal, second_removal = server.wait_for_connections(4)
        self.assertEqual(selected.commands, [])
        for removal, command in ((first_removal, "fport rm tcp:8080 tcp:8080"),
                                 (second_removal, "fport rm ")):
            self.assertEqual(removal.commands, [command])
            self.assertEqual(removal.key, b"")  # the selected device is not presented
            self.assertTrue(removal.wait_closed())
        self.assertFalse(selected.ended)

    def test_failure_reply_raises(self):
        server = self.emulator(device=True)
        server.on_prefix("fport rm ", Reply("[Fail]no such rule"))
        client = self.connect(server)
        with self.assertRaises(RuntimeError) as caught:
            client.fport_remove("tcp:1 tcp:2")
        self.assertEqual(str(caught.exception), "Protocol error: [Fail]no such rule")
        with self.assertRaisesRegex(TypeError, "^argument 'task_str': "):
            client.fport_remove(None)


if __name__ == "__main__":
    unittest.main()
