"""A pure-Python client of the same protocol, standard library only, as a careful programmer
would write it: blocking socket, the length and then the payload each taken by one
recv(n, MSG_WAITALL) (faster than recv_into a bytearray on both interpreters), each reply decoded
as strict UTF-8, the texts joined once. It reads nothing past the packet it reads, as the module
does."""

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
            record = bytearray(self._read_packet())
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

    def _recv_exact(self, size):
        data = self._sock.recv(size, socket.MSG_WAITALL)
        if len(data) == size:
            return data
        # A signal or the end of the stream cut the wait short.
        parts = [data]
        got = len(data)
        while got < size:
            more = self._sock.recv(size - got, socket.MSG_WAITALL)
            if not more:
                raise ConnectionError("early eof")
            parts.append(more)
            got += len(more)
        return b"".join(parts)

    def _read_packet(self):
        return self._recv_exact(LENGTH.unpack(self._recv_exact(4))[0])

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
