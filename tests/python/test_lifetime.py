"""Each object owns one connection from construction until it is deallocated."""

import unittest

from emulator_host import EmulatorTestCase, collect_garbage


class LifetimeTest(EmulatorTestCase):
    def test_two_objects_have_two_connections(self):
        server = self.emulator(device=True)
        first = self.connect(server)
        second = self.connect(server)
        connections = server.wait_for_connections(2)
        self.assertTrue(all(len(c.handshake_reply) == 108 for c in connections))
        first.shell("one")
        second.shell("two")
        first.shell("three")
        self.assertEqual(connections[0].commands, ["shell one", "shell three"])
        self.assertEqual(connections[1].commands, ["shell two"])

    def test_releasing_an_object_closes_only_its_connection(self):
        server = self.emulator(device=True)
        doomed = self.connect(server)
        survivor = self.connect(server)
        doomed.list_targets()
        first, second = server.wait_for_connections(2)
        del doomed
        collect_garbage()
        self.assertTrue(first.wait_closed())
        self.assertEqual(first.commands, ["list targets"])  # nothing is sent on the way out
        self.assertFalse(second.ended)
        self.assertEqual(survivor.list_targets(), ["QKT5817D94205731", "QKT5817D94205732"])

    def test_many_objects_come_and_go(self):
        server = self.emulator(device=True)
        for _ in range(20):
            self.connect(server).list_targets()
        collect_garbage()
        for connection in server.wait_for_connections(20):
            self.assertTrue(connection.wait_closed())


if __name__ == "__main__":
    unittest.main()
