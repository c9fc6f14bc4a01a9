#!/usr/bin/env python3
"""Scriptable emulator of the Corvane server (standard library only).

Every message is a packet: a 4-byte big-endian length, then the payload. On
each accepted connection the emulator sends its handshake packet, records the
client's one-packet handshake reply, then records every command packet and
answers it with the steps scripted for that command.

The client holds the interpreter lock while it waits on the server, so an
emulator that serves a client of the same process must run in another process
(tests/python/emulator_host.py runs it in a child and drives it over a pipe).
Within one process, for a client written in Python::

    with Emulator() as emu:
        emu.on("shell ls", [Reply("out\\n"), Pause(0.2), Reply("", code=0)])
        sock = socket.create_connection(("127.0.0.1", emu.port))
        ...
        emu.wait_for_packets(1)

``Emulator.device()`` answers every command the
way a server with two fake devices would. Run as a program it serves that
script until SIGINT or SIGTERM::

    python3 tools/emulator.py --port 0 --port-file /tmp/port
"""

import argparse
import os
import queue
import signal
import socket
import struct
import sys
import threading

MAX_PACKET_SIZE = 523264
BANNER = b"CRVN DCN\0\0\0\0"
DEVICE_IDS = ("QKT5817D94205731", "QKT5817D94205732")

_LENGTH = struct.Struct(">I")
_CODE = struct.Struct("<H")
# struct linger {l_onoff = 1, l_linger = 0}: close() then sends an RST instead of a FIN.
_LINGER_RESET = struct.pack("ii", 1, 0)
# Far above anything a sane client sends; past it the client is broken and
# the emulator drops the connection rather than buffer the bytes.
_MAX_INBOUND = 64 * 1024 * 1024
_JOIN_TIMEOUT = 5.0


def frame(payload):
    """Return `payload` as one packet on the wire: its length, then itself."""
    return _LENGTH.pack(len(payload)) + payload


def _as_bytes(data):
    if isinstance(data, str):
        return data.encode("utf-8")
    if isinstance(data, (bytes, bytearray, memoryview)):
        return bytes(data)
    raise TypeError("expected str or bytes, got %s" % type(data).__name__)


class ConnectionGone(ConnectionError):
    """The connection can no longer carry steps (closed by either side)."""


# ---------------------------------------------------------------- steps


class Step:
    """One scripted action of the emulator on a connection."""

    def run(self, connection):
        raise NotImplementedError


class Reply(Step):
    """Send one packet; a `code` puts its 2 little-endian bytes in front."""

    def __init__(self, data=b"", code=None):
        payload = _as_bytes(data)
        if code is not None:
            payload = _CODE.pack(code) + payload
        self.code = code
        self.payload = payload
        self.wire = frame(payload)

    def run(self, connection):
        connection.send(self.wire)

    def __repr__(self):
        return "Reply(%r)" % (self.payload,)


class Raw(Step):
    """Send bytes unframed (for broken framing)."""

    def __init__(self, data):
        self.data = _as_bytes(data)

    def run(self, connection):
        connection.send(self.data)

    def __repr__(self):
        return "Raw(%r)" % (self.data,)


class Pause(Step):
    """Wait; stop() cuts the wait short."""

    def __init__(self, seconds):
        self.seconds = seconds

    def run(self, connection):
        connection.pause(self.seconds)

    def __repr__(self):
        return "Pause(%r)" % (self.seconds,)


class Close(Step):
    """End the connection with a FIN."""

    def run(self, connection):
        connection.close()
        raise ConnectionGone("closed by script")

    def __repr__(self):
        return "Close()"


def _as_steps(script):
    """Normalise a script answer (None, one step, or an iterable of steps)."""
    if script is None:
        return []
    if isinstance(script, Step):
        return [script]
    steps = list(script)
    for step in steps:
        if not isinstance(step, Step):
            raise TypeError("not a step: %r" % (step,))
    return steps


# ------------------------------------------------------------ handshake


class Handshake:
    """What a connection does between accept and handshake; the handshake packet it sends.

    The payload is `size` bytes: `banner` (padded to 12 with NUL), the
    big-endian `channel_id`, and from byte 16 on the pattern byte i == i % 256,
    so an echoed tail (bytes 44 to 107) is easy to check.

    `behaviour`, right after the accept:
      "normal"            send the packet, read the client's reply, go on to commands
      "close"             send nothing; close (FIN)
      "reset"             send nothing; reset (RST only: SO_LINGER on with time 0, close)
      "close_then_reset"  send nothing; FIN (shutdown for writing), then RST
      "send_then_close"   send the packet, then close (FIN) without waiting for a reply
      "send_then_reset"   send the packet, then reset (RST) without waiting for a reply
    """

    BEHAVIOURS = ("normal", "close", "reset", "close_then_reset",
                  "send_then_close", "send_then_reset")

    def __init__(self, banner=BANNER, channel_id=0, size=108, behaviour="normal"):
        banner = _as_bytes(banner)
        if len(banner) > 12:
            raise ValueError("banner longer than 12 bytes")
        if behaviour not in self.BEHAVIOURS:
            raise ValueError("unknown behaviour %r" % (behaviour,))
        self.banner = banner.ljust(12, b"\0")
        self.channel_id = channel_id
        self.behaviour = behaviour
        pattern = bytearray(i & 0xFF for i in range(max(size, 16)))
        pattern[0:12] = self.banner
        pattern[12:16] = _LENGTH.pack(channel_id)
        self.payload = bytes(pattern[:size])

    def __repr__(self):
        return "Handshake(size=%d, behaviour=%r)" % (len(self.payload), self.behaviour)


# ----------------------------------------------------------- connection


class Connection:
    """One accepted connection and everything the emulator saw on it.

    Attributes: `index` (accept order, from 0), `peer`, `handshake` (the
    Handshake used), `handshake_reply` (payload of the client's reply, or
    None), `packets` (payloads received after the handshake, in order),
    `closed` (the peer closed or reset the connection).
    """

    def __init__(self, emulator, index, sock, peer, handshake):
        self.index = index
        self.peer = peer
        self.handshake = handshake
        self.handshake_reply = None
        self.closed = False
        self._emulator = emulator
        self._cond = emulator._cond
        self._sock = sock
        self._packets = []
        self._send_lock = threading.Lock()
        self._jobs = queue.Queue()
        self._greeted = False
        self._ended = False
        self._closed_locally = False
        self._threads = [
            threading.Thread(target=self._serve, daemon=True,
                             name="emulator-read-%d" % index),
            threading.Thread(target=self._respond, daemon=True,
                             name="emulator-answer-%d" % index),
        ]

    # -- what tests read

    @property
    def packets(self):
        with self._cond:
            return list(self._packets)

    @property
    def commands(self):
        """The packets decoded as text (undecodable bytes replaced)."""
        return [p.decode("utf-8", "replace") for p in self.packets]

    @property
    def key(self):
        """The key area of the handshake reply up to its first NUL, or None."""
        if self.handshake_reply is None:
            return None
        return self.handshake_reply[12:44].split(b"\0", 1)[0]

    @property
    def ended(self):
        return self._ended

    def wait_closed(self, timeout=5.0):
        """Wait until the connection is over; return whether the peer closed it."""
        with self._cond:
            if not self._cond.wait_for(lambda: self._ended, timeout):
                raise TimeoutError("connection %d still open" % self.index)
            return self.closed

    # -- what steps use

    def send(self, data):
        with self._send_lock:
            try:
                self._sock.sendall(data)
            except OSError as exc:
                raise ConnectionGone(str(exc))

    def pause(self, seconds):
        if self._emulator._stopping.wait(seconds):
            raise ConnectionGone("emulator stopped")

    def close(self):
        """Close from the emulator's side; the socket is released later."""
        with self._cond:
            self._closed_locally = True
        try:
            self._sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def reset(self, fin_first=False):
        """Reset from the emulator's side (after a FIN when `fin_first`); the socket is
        released at once, as only its release sends the RST."""
        with self._cond:
            self._closed_locally = True
        with self._send_lock:
            try:
                self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, _LINGER_RESET)
                if fin_first:
                    self._sock.shutdown(socket.SHUT_WR)  # a FIN: the linger time is for close
            except OSError:
                pass
            self._sock.close()

    # -- threads

    def _start(self):
        for thread in self._threads:
            thread.start()

    def _join(self, timeout):
        for thread in self._threads:
            if thread is not threading.current_thread():
                thread.join(timeout)

    def _serve(self):
        try:
            if self._greet():
                self._read_commands()
        finally:
            with self._cond:
                self._greeted = True
                self._ended = True
                self._cond.notify_all()
            self._jobs.put(None)

    def _greet(self):
        behaviour = self.handshake.behaviour
        try:
            if behaviour == "send_then_reset":
                # Set before the packet goes, so that the RST follows it by one system call.
                self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, _LINGER_RESET)
            if behaviour in ("normal", "send_then_close", "send_then_reset"):
                try:
                    self.send(frame(self.handshake.payload))
                except ConnectionGone:
                    self._peer_gone()
                    return False
            if behaviour in ("close", "send_then_close"):
                self.close()
                return False
            if behaviour in ("reset", "send_then_reset", "close_then_reset"):
                self.reset(fin_first=behaviour == "close_then_reset")
                return False
            reply = self._read_packet()
            if reply is None:
                return False
            with self._cond:
                self.handshake_reply = reply
            return True
        finally:
            with self._cond:
                self._greeted = True
                self._cond.notify_all()

    def _read_commands(self):
        while True:
            payload = self._read_packet()
            if payload is None:
                return
            self._emulator._record(self, payload)
            self._jobs.put(payload)

    def _read_packet(self):
        header = self._recv_exact(4)
        if header is None:
            return None
        (length,) = _LENGTH.unpack(header)
        if length > _MAX_INBOUND:
            self._emulator._report("connection %d: packet of %d bytes refused"
                                   % (self.index, length))
            self.close()
            return None
        payload = self._recv_exact(length)
        return payload

    def _recv_exact(self, count):
        buffer = bytearray(count)
        view = memoryview(buffer)
        filled = 0
        while filled < count:
            try:
                got = self._sock.recv_into(view[filled:], count - filled)
            except OSError:
                got = 0
            if not got:
                self._peer_gone()
                return None
            filled += got
        return bytes(buffer)

    def _peer_gone(self):
        with self._cond:
            if not self._closed_locally:
                self.closed = True

    def _respond(self):
        usable = True
        while True:
            command = self._jobs.get()
            if command is None:
                break
            if not usable:
                continue
            try:
                for step in self._emulator._steps_for(command, self):
                    step.run(self)
            except ConnectionGone:
                usable = False
            except Exception as exc:  # a broken script must not kill the emulator
                self._emulator._report("connection %d: script for %r failed: %r"
                                       % (self.index, command, exc))
                self.close()
                usable = False
        with self._send_lock:
            self._sock.close()


# ------------------------------------------------------------- emulator


class Emulator:
    """A Corvane server on `host`:`port` answering commands by script.

    `handshake` is a Handshake for every connection; or a list or tuple of
    them, where connection i gets item i and the last item serves every later
    connection; or a callable taking the connection index and returning one. It
    may be reassigned between connections. Unscripted commands get no answer
    unless default() is set.
    """

    def __init__(self, handshake=None, host="127.0.0.1", port=0):
        self.handshake = handshake if handshake is not None else Handshake()
        self.host = host
        self.port = port
        self._exact = {}
        self._prefixes = []
        self._default = []
        self._cond = threading.Condition()
        self._connections = []
        self._packets = []
        self._stopping = threading.Event()
        self._listener = None
        self._acceptor = None

    @classmethod
    def device(cls, **kwargs):
        """An emulator scripted with plausible answers to every command."""
        emulator = cls(**kwargs)
        _script_device(emulator)
        return emulator

    # -- scripting

    def on(self, command, steps):
        """Answer the exact command text with `steps` (or a callable)."""
        self._exact[_as_bytes(command)] = self._script(steps)
        return self

    def on_prefix(self, prefix, steps):
        """Answer commands starting with `prefix`; the longest prefix wins."""
        prefix = _as_bytes(prefix)
        self._prefixes = [p for p in self._prefixes if p[0] != prefix]
        self._prefixes.append((prefix, self._script(steps)))
        self._prefixes.sort(key=lambda p: len(p[0]), reverse=True)
        return self

    def default(self, steps):
        """Answer every unscripted command with `steps`; None means silence."""
        self._default = self._script(steps)
        return self

    @staticmethod
    def _script(steps):
        return steps if callable(steps) else _as_steps(steps)

    def _steps_for(self, command, connection):
        script = self._exact.get(command)
        if script is None:
            script = next((s for p, s in self._prefixes if command.startswith(p)),
                          self._default)
        if callable(script):
            script = script(command, connection)
        return _as_steps(script)

    # -- life cycle

    @property
    def address(self):
        return "%s:%d" % (self.host, self.port)

    def start(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((self.host, self.port))
        listener.listen(128)
        self.port = listener.getsockname()[1]
        self._listener = listener
        self._acceptor = threading.Thread(target=self._accept_loop, daemon=True,
                                          name="emulator-accept")
        self._acceptor.start()
        return self

    def stop(self):
        """Close the listener and every connection; join all threads."""
        self._stopping.set()
        if self._listener is not None:
            try:
                self._listener.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            if self._acceptor is not None:
                self._acceptor.join(_JOIN_TIMEOUT)
            self._listener.close()
            self._listener = None
        for connection in self.connections:
            connection.close()
        for connection in self.connections:
            connection._join(_JOIN_TIMEOUT)

    def __enter__(self):
        if self._listener is None:
            self.start()
        return self

    def __exit__(self, *exc_info):
        self.stop()
        return False

    def _accept_loop(self):
        while not self._stopping.is_set():
            try:
                sock, peer = self._listener.accept()
            except OSError:
                if self._stopping.wait(0.05):
                    return
                continue
            sock.settimeout(None)
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self._cond:
                if self._stopping.is_set():
                    sock.close()
                    return
                index = len(self._connections)
                handshake = self.handshake
                if isinstance(handshake, (list, tuple)):
                    handshake = handshake[min(index, len(handshake) - 1)]
                elif callable(handshake):
                    handshake = handshake(index)
                connection = Connection(self, index, sock, peer, handshake)
                self._connections.append(connection)
                self._cond.notify_all()
            connection._start()

    # -- records and waiting

    @property
    def connections(self):
        with self._cond:
            return list(self._connections)

    @property
    def packets(self):
        """Payloads received after the handshake on any connection, in arrival order."""
        with self._cond:
            return list(self._packets)

    def _record(self, connection, payload):
        with self._cond:
            connection._packets.append(payload)
            self._packets.append(payload)
            self._cond.notify_all()

    def _report(self, message):
        sys.stderr.write("emulator: %s\n" % message)

    def wait_for_connections(self, count, timeout=5.0):
        """Wait for `count` connections and for their handshake phase to end
        (reply recorded or peer gone)."""
        def ready():
            if len(self._connections) < count:
                return False
            return all(c._greeted for c in self._connections[:count])
        with self._cond:
            if not self._cond.wait_for(ready, timeout):
                greeted = sum(c._greeted for c in self._connections)
                raise TimeoutError("expected %d connection(s), have %d (%d past the handshake)"
                                   % (count, len(self._connections), greeted))
            return list(self._connections)

    def wait_for_packets(self, count, timeout=5.0, connection=None):
        """Wait until `count` packets arrived (on `connection`, an index or a
        Connection, else on all) and return that connection's or all packets."""
        def packets():
            if connection is None:
                return self._packets
            if isinstance(connection, Connection):
                return connection._packets
            if connection < len(self._connections):
                return self._connections[connection]._packets
            return []
        with self._cond:
            if not self._cond.wait_for(lambda: len(packets()) >= count, timeout):
                raise TimeoutError("expected %d packet(s), have %r" % (count, packets()))
            return list(packets())


# ---------------------------------------------------------- device mode


def _argument(command, prefix_length):
    return command[prefix_length:].decode("utf-8", "replace")[:200]


def _shell_answer(command, connection):
    # The client's short follow-up read after a line end swallows one packet,
    # so a second empty reply is what ends its read loop without a wait.
    return [Reply("emulated shell: %s\n" % _argument(command, 6)),
            Reply(b"", code=0), Reply(b"", code=0)]


def _cvlog_answer(command, connection):
    words = _argument(command, 6).split()
    tag = words[words.index("-t") + 1] if "-t" in words[:-1] else "Emulator"
    lines = ["01-01 00:00:0%d.000  1001  1001 I %s: emulated log line %d\n"
             % (n, tag, n) for n in (1, 2, 3)]
    return [Reply(line) for line in lines] + [Reply(b"", code=0)]


def _wait_answer(command, connection):
    device = (connection.key or b"").decode("utf-8", "replace") or DEVICE_IDS[0]
    return Reply("Device connected, target is %s\r\n" % device)


def _script_device(emulator):
    emulator.on("list targets", Reply("".join(d + "\r\n" for d in DEVICE_IDS)))
    emulator.on("wait", _wait_answer)
    emulator.on_prefix("shell ", _shell_answer)
    emulator.on("cvlog", _cvlog_answer)
    emulator.on_prefix("cvlog ", _cvlog_answer)
    emulator.on_prefix("fport ", Reply("Forwardport result:OK"))
    emulator.on_prefix("rport ", Reply("Forwardport result:OK"))
    emulator.on_prefix("fport rm ", Reply("Remove forward ruler success"))
    emulator.on_prefix("install ", [Reply("AppMod progress: installing\n"),
                                    Reply("AppMod finish, Success\n")])
    emulator.on_prefix("uninstall ", Reply("AppMod finish, Success\n"))
    for prefix in ("file send ", "file recv "):
        emulator.on_prefix(prefix, [Reply("FileTransfer progress: 100%\n"),
                                    Reply("FileTransfer finish, File count = 1\n")])
    emulator.default(Reply("[Fail]Unknown command"))


# -------------------------------------------------------------- program


def _write_port_file(path, port):
    # Written aside and renamed so a reader never sees a partial number.
    temporary = "%s.%d.tmp" % (path, os.getpid())
    with open(temporary, "w") as handle:
        handle.write("%d\n" % port)
    os.replace(temporary, path)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Corvane server emulator (device mode).")
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on")
    parser.add_argument("--port", type=int, default=0, help="port to listen on; 0 picks one")
    parser.add_argument("--port-file", help="write the port number here once listening")
    args = parser.parse_args(argv)

    # Blocked before any thread starts, so every thread inherits the mask and
    # the signals wait for sigwait below instead of interrupting a thread.
    stop_signals = {signal.SIGINT, signal.SIGTERM}
    signal.pthread_sigmask(signal.SIG_BLOCK, stop_signals)
    emulator = Emulator.device(host=args.host, port=args.port)
    emulator.start()
    try:
        if args.port_file:
            _write_port_file(args.port_file, emulator.port)
        print("listening on %s" % emulator.address, flush=True)
        signal.sigwait(stop_signals)
    finally:
        emulator.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
