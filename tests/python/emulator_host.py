"""tools/emulator.py, hosted in a child process.

A CorvaneClient keeps the interpreter lock while it waits on the server, so an emulator whose
threads run in the test's own process could never answer it. Every emulator of a suite
therefore lives in one child process, driven over a pipe; RemoteEmulator and RemoteConnection
offer the parts of Emulator and Connection that the suites use. Steps and handshakes are the
emulator's own classes, passed by pickle.

The child runs on CORVANE_EMULATOR_PYTHON when that is set (for an interpreter that cannot start
another process of itself, as under qemu), else on the interpreter running the tests.
"""

import atexit
import gc
import os
import pickle
import subprocess
import sys
import unittest

_TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "tools")
if _TOOLS not in sys.path:
    sys.path.insert(0, _TOOLS)

import emulator  # noqa: E402  (the tools directory is on the path now)

_PROTOCOL = 4  # understood by every interpreter the suites run on


class _Host:
    """The child process and its pipe; one per test process, started on first use."""

    _instance = None

    @classmethod
    def get(cls):
        if cls._instance is None:
            cls._instance = cls()
            atexit.register(cls._instance.close)
        return cls._instance

    def __init__(self):
        python = os.environ.get("CORVANE_EMULATOR_PYTHON") or sys.executable
        environment = dict(os.environ)
        environment["PYTHONPATH"] = os.pathsep.join(
            p for p in (_TOOLS, environment.get("PYTHONPATH")) if p)
        self._process = subprocess.Popen(
            [python, "-u", os.path.abspath(__file__)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=environment)

    def call(self, *request):
        pickle.dump(request, self._process.stdin, protocol=_PROTOCOL)
        self._process.stdin.flush()
        status, value = pickle.load(self._process.stdout)
        if status == "error":
            raise value
        return value

    def close(self):
        self._process.stdin.close()
        self._process.wait(30)
        self._process.stdout.close()


class RemoteConnection:
    """One connection accepted by a RemoteEmulator (Connection's reading side)."""

    def __init__(self, owner, index):
        self._owner = owner
        self.index = index

    def _get(self, name, *args, **kwargs):
        return _Host.get().call("connection", self._owner.id, self.index, name, args, kwargs)

    handshake_reply = property(lambda self: self._get("handshake_reply"))
    packets = property(lambda self: self._get("packets"))
    commands = property(lambda self: self._get("commands"))
    key = property(lambda self: self._get("key"))
    closed = property(lambda self: self._get("closed"))
    ended = property(lambda self: self._get("ended"))

    def wait_closed(self, timeout=5.0):
        return self._get("wait_closed", timeout)


class RemoteEmulator:
    """An Emulator in the child process; `device=True` makes Emulator.device()."""

    def __init__(self, device=False, **kwargs):
        self.id, self.address = _Host.get().call("new", device, kwargs)

    def _call(self, name, *args, **kwargs):
        return _Host.get().call("emulator", self.id, name, args, kwargs)

    def on(self, command, steps):
        self._call("on", command, steps)
        return self

    def on_prefix(self, prefix, steps):
        self._call("on_prefix", prefix, steps)
        return self

    def default(self, steps):
        self._call("default", steps)
        return self

    def set_handshake(self, handshake):
        """The handshake for connections accepted from now on."""
        self._call("set_handshake", handshake)

    @property
    def packets(self):
        return self._call("packets")

    @property
    def commands(self):
        """Every packet received after a handshake, decoded, in arrival order."""
        return [p.decode("utf-8", "replace") for p in self.packets]

    @property
    def connections(self):
        return [RemoteConnection(self, i) for i in range(self._call("connection_count"))]

    def wait_for_connections(self, count, timeout=5.0):
        self._call("wait_for_connections", count, timeout)
        return self.connections

    def wait_for_packets(self, count, timeout=5.0, connection=None):
        if isinstance(connection, RemoteConnection):
            connection = connection.index
        return self._call("wait_for_packets", count, timeout, connection)

    def stop(self):
        _Host.get().call("stop", self.id)

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.stop()
        return False


class EmulatorTestCase(unittest.TestCase):
    """A test case with helpers that stop their emulators and drop their clients at the end."""

    def emulator(self, device=False, **kwargs):
        server = RemoteEmulator(device=device, **kwargs)
        self.addCleanup(server.stop)
        return server

    def connect(self, server):
        import corvane_py
        return corvane_py.CorvaneClient(server.address)

    def assertEachRaises(self, cases, error_type=None):
        """Each case (call, message), or (call, type, message) without error_type, raises that
        type with exactly that message."""
        for case in cases:
            if error_type is None:
                call, expected_type, message = case
            else:
                (call, message), expected_type = case, error_type
            with self.subTest(message):
                with self.assertRaises(expected_type) as caught:
                    call()
                self.assertEqual(str(caught.exception), message)

    def assertSent(self, server, expected, connection=None):
        """The emulator received exactly these command texts (on one connection, or on all)."""
        packets = server.wait_for_packets(len(expected), connection=connection)
        self.assertEqual([p.decode("utf-8", "replace") for p in packets], list(expected))


def collect_garbage():
    """Make the interpreter deallocate objects that lost their last reference."""
    for _ in range(3):  # PyPy frees C-level objects only after its collector has seen them die
        gc.collect()


# ---------------------------------------------------------------- the child process


def _handle(emulators, request):
    kind = request[0]
    if kind == "new":
        _, device, kwargs = request
        server = (emulator.Emulator.device if device else emulator.Emulator)(**kwargs)
        server.start()
        server_id = len(emulators)
        emulators[server_id] = server
        return server_id, server.address
    if kind == "stop":
        emulators.pop(request[1]).stop()
        return None
    if kind == "emulator":
        _, server_id, name, args, kwargs = request
        server = emulators[server_id]
        if name == "set_handshake":
            server.handshake = args[0]
        elif name == "packets":
            return server.packets
        elif name == "connection_count":
            return len(server.connections)
        elif name == "wait_for_connections":
            server.wait_for_connections(*args, **kwargs)
        else:
            result = getattr(server, name)(*args, **kwargs)
            return result if isinstance(result, list) else None
        return None
    if kind == "connection":
        _, server_id, index, name, args, kwargs = request
        connection = emulators[server_id].connections[index]
        value = getattr(connection, name)
        return value(*args, **kwargs) if callable(value) else value
    raise ValueError("unknown request %r" % (kind,))


def _serve():
    requests, replies = sys.stdin.buffer, sys.stdout.buffer
    sys.stdout = sys.stderr  # nothing but replies on the pipe
    emulators = {}
    try:
        while True:
            try:
                request = pickle.load(requests)
            except EOFError:
                return
            try:
                reply = ("ok", _handle(emulators, request))
            except Exception as exc:  # the test side raises it
                reply = ("error", exc)
            pickle.dump(reply, replies, protocol=_PROTOCOL)
            replies.flush()
    finally:
        for server in emulators.values():
            server.stop()


if __name__ == "__main__":
    _serve()
