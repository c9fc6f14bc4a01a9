"""Sizes at the edges of what a 32-bit build holds (size_t and Py_ssize_t of 4 bytes): the
largest packet, length fields with the top bit set, and a reported sequence length whose room
the address space cannot hold. A 64-bit build must give the same answers."""

import collections.abc
import unittest

from emulator import MAX_PACKET_SIZE, Raw, Reply
from emulator_host import EmulatorTestCase

END = Reply(b"", code=0)
SHELL = "shell "


class PacketSizeTest(EmulatorTestCase):
    def setUp(self):
        self.server = self.emulator()
        self.client = self.connect(self.server)

    def test_largest_packet_both_ways(self):
        command = "x" * (MAX_PACKET_SIZE - len(SHELL))
        reply = "é" * (MAX_PACKET_SIZE // 2)  # bytes and characters differ in count
        self.server.on(SHELL + command, [Reply(reply), END])
        self.assertEqual(self.client.shell(command), reply)
        self.assertEqual(self.server.packets, [(SHELL + command).encode()])

    def test_one_byte_more_is_refused_unsent(self):
        with self.assertRaises(RuntimeError) as caught:
            self.client.shell("x" * (MAX_PACKET_SIZE - len(SHELL) + 1))
        self.assertEqual(str(caught.exception),
                         "Buffer error: Data size 523265 exceeds maximum packet size 523264")
        self.server.on("shell after", [Reply("fine"), END])
        self.assertEqual(self.client.shell("after"), "fine")
        self.assertEqual(self.server.commands, ["shell after"])

    def test_length_fields_with_the_top_bit_set(self):
        for length in (0x80000000, 0xFFFFFFFF):
            with self.subTest(length=length):
                server = self.emulator()
                client = self.connect(server)
                server.on("shell big", Raw(length.to_bytes(4, "big")))
                with self.assertRaises(RuntimeError) as caught:
                    client.shell("big")
                self.assertEqual(str(caught.exception),
                                 "Protocol error: Packet size %d exceeds maximum 523264" % length)


class Claims(collections.abc.Sequence):
    """One path, and a length that is only a claim."""

    def __init__(self, length):
        self.length = length

    def __len__(self):
        return self.length

    def __getitem__(self, index):
        if index:
            raise IndexError(index)
        return "a.cpk"


class ReportedLengthTest(EmulatorTestCase):
    def test_room_for_the_claimed_length_is_only_a_hint(self):
        server = self.emulator(device=True)
        client = self.connect(server)
        # On 32 bits, room for 80 million texts is about 2 GB: more than the process can map.
        for length in (80_000_000, 2 ** 31 - 1):
            with self.subTest(length=length):
                self.assertIsInstance(client.install(Claims(length)), str)
        self.assertEqual(server.commands, ["install a.cpk"] * 2)


if __name__ == "__main__":
    unittest.main()
