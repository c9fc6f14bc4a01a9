"""A pure-Python client of the same protocol, standard library only, as a careful programmer
would write it: blocking socket, each payload received into a bytearray of its exact size, each
reply decoded as strict UTF-8, the texts joined once. It reads nothing past the packet it
reads, as the module does."""

import socket
import struct

import workloads

REPLY_CODES = frozenset((0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 13, 14, 1001, 1002, 1003, 2000, 2001,
                         3000, 3003, 3004))
LENGTH = struct.Struct(">I")


class Client:
    def __init__(self, addr):
        host, _, port = addr.rpartition(":")
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            self._sock.connect((host, int(port)))
            self._length = bytearray(4)
            record = self._read_packet()
            if len(record) < 44 or record[:8] != b"CRVN DCN":
                raise ConnectionError("bad handshake")
            record = record[:108] if len(record) >= 108 else record[:44]
            record[12:44] = bytes(32)
            self._send(record)
        except BaseException:
            self._sock.close()
            raise

    def close(self):
        self._sock.close()

    def _send(self, payload):
        self._sock.sendall(LENGTH.pack(len(payload)) + payload)

    def _recv_into(self, view):
        got, size = 0, len(view)
        recv_into = self._sock.recv_into
        while got < size:
            n = recv_into(view[got:])
            if not n:
                raise ConnectionError("early eof")
            got += n

    def _read_packet(self):
        self._recv_into(memoryview(self._length))
        payload = bytearray(LENGTH.unpack(self._length)[0])
        self._recv_into(memoryview(payload))
        return payload

    def _read_reply(self):
        payload = self._read_packet()
        if len(payload) >= 2 and (payload[0] | payload[1] << 8) in REPLY_CODES:
            return str(memoryview(payload)[2:], "utf-8")
        return payload.decode("utf-8")

    def uninstall(self, package):
        self._send(("uninstall " + package).encode())
        return self._read_reply()

    def cvlog(self, args):
        self._send(("cvlog " + args).encode())
        texts = []
        while True:
            text = self._read_reply()
            if not text:
                return "".join(texts)
            texts.append(text)


if __name__ == "__main__":
    workloads.main(Client)
