"""The CorvaneClient class object: name, docs, methods, and what the type refuses."""

import inspect
import platform
import unittest
import weakref

import corvane_py
from emulator_host import EmulatorTestCase, collect_garbage

CorvaneClient = corvane_py.CorvaneClient
IS_PYPY = platform.python_implementation() == "PyPy"
Py_TPFLAGS_BASETYPE = 1 << 10
Py_TPFLAGS_HAVE_GC = 1 << 14

# The twelve methods in the class's order, with the docstring each one stores.
METHOD_DOCS = [
    ('list_targets',
     "list_targets($self)\n--\n\nList all connected devices\n\nReturns:\n    List of device IDs\n\nExample:\n    >>> devices = client.list_targets()\n    >>> print(devices)\n    ['QKT5817D94205731']"),
    ('connect_device',
     "connect_device($self, device_id)\n--\n\nConnect to a specific device\n\nArgs:\n    device_id: Device identifier\n\nExample:\n    >>> client.connect_device(\"QKT5817D94205731\")"),
    ('shell',
     "shell($self, command)\n--\n\nExecute a shell command on the device\n\nArgs:\n    command: Shell command to execute\n\nReturns:\n    Command output as string\n\nExample:\n    >>> output = client.shell(\"ls -l /data\")\n    >>> print(output)"),
    ('file_send',
     "file_send($self, local_path, remote_path, compress=False, hold_timestamp=False, sync_mode=False, mode_sync=False)\n--\n\nSend a file to device\n\nArgs:\n    local_path: Local file path\n    remote_path: Remote file path on device\n    compress: Whether to compress during transfer (default: False)\n    hold_timestamp: Whether to hold/preserve file timestamp (default: False)\n    sync_mode: Only update newer files (default: False)\n    mode_sync: Enable mode sync (default: False)\n\nReturns:\n    Transfer result message\n\nExample:\n    >>> result = client.file_send(\"local.txt\", \"/data/local/tmp/remote.txt\")\n    >>> print(result)"),
    ('file_recv',
     "file_recv($self, remote_path, local_path, compress=False, hold_timestamp=False, sync_mode=False, mode_sync=False)\n--\n\nReceive a file from device\n\nArgs:\n    remote_path: Remote file path on device\n    local_path: Local file path\n    compress: Whether to compress during transfer (default: False)\n    hold_timestamp: Whether to hold/preserve file timestamp (default: False)\n    sync_mode: Only update newer files (default: False)\n    mode_sync: Enable mode sync (default: False)\n\nReturns:\n    Transfer result message\n\nExample:\n    >>> result = client.file_recv(\"/data/local/tmp/remote.txt\", \"local.txt\")\n    >>> print(result)"),
    ('fport',
     "fport($self, local, remote)\n--\n\nCreate a forward port mapping (local -> device)\n\nArgs:\n    local: Local forward node (e.g., \"tcp:8080\")\n    remote: Remote forward node (e.g., \"tcp:8080\")\n\nReturns:\n    Forward result message\n\nExample:\n    >>> result = client.fport(\"tcp:8080\", \"tcp:8080\")\n    >>> print(result)"),
    ('rport',
     "rport($self, remote, local)\n--\n\nCreate a reverse port mapping (device -> local)\n\nArgs:\n    remote: Remote forward node (e.g., \"tcp:9090\")\n    local: Local forward node (e.g., \"tcp:9090\")\n\nReturns:\n    Reverse forward result message\n\nExample:\n    >>> result = client.rport(\"tcp:9090\", \"tcp:9090\")\n    >>> print(result)"),
    ('fport_remove',
     "fport_remove($self, task_str)\n--\n\nRemove a forward port mapping\n\nArgs:\n    task_str: Task string (e.g., \"tcp:8080 tcp:8080\")\n\nReturns:\n    Remove result message\n\nExample:\n    >>> result = client.fport_remove(\"tcp:8080 tcp:8080\")\n    >>> print(result)"),
    ('install',
     "install($self, packages, replace=False, shared=False)\n--\n\nInstall an application on the device\n\nArgs:\n    packages: List of package paths (.cpk or .csk files)\n    replace: Replace existing application (default: False)\n    shared: Install shared bundle for multi-apps (default: False)\n\nReturns:\n    Install result message\n\nExample:\n    >>> result = client.install([\"app.cpk\"], replace=True)\n    >>> print(result)"),
    ('uninstall',
     "uninstall($self, package, keep_data=False, shared=False)\n--\n\nUninstall an application from the device\n\nArgs:\n    package: Package name to uninstall\n    keep_data: Keep the data and cache directories (default: False)\n    shared: Remove shared bundle (default: False)\n\nReturns:\n    Uninstall result message\n\nExample:\n    >>> result = client.uninstall(\"com.example.app\")\n    >>> print(result)"),
    ('cvlog',
     "cvlog($self, args)\n--\n\nGet device logs (cvlog)\n\nArgs:\n    args: Optional cvlog arguments (e.g., \"-t MyTag\")\n\nReturns:\n    Device logs as string\n\nExample:\n    >>> logs = client.cvlog()\n    >>> print(logs)\n    >>> # With filter\n    >>> logs = client.cvlog(\"-t MyTag\")"),
    ('wait_for_device',
     "wait_for_device($self)\n--\n\nWait for a device to be connected\n\nReturns:\n    Device ID of the connected device\n\nExample:\n    >>> device_id = client.wait_for_device()\n    >>> print(f\"Device connected: {device_id}\")"),
]
METHOD_NAMES = [name for name, _ in METHOD_DOCS]


class ClassObjectTest(unittest.TestCase):
    def test_names_and_class_doc(self):
        self.assertEqual(CorvaneClient.__module__, "builtins")
        self.assertEqual(CorvaneClient.__name__, "CorvaneClient")
        self.assertEqual(CorvaneClient.__qualname__, "CorvaneClient")
        self.assertEqual(CorvaneClient.__doc__, "Python wrapper for Corvane client")
        self.assertEqual(CorvaneClient.__text_signature__, "(addr)")
        self.assertEqual(CorvaneClient.__mro__[1:], (object,))
        if not IS_PYPY:
            self.assertEqual(str(inspect.signature(CorvaneClient)), "(addr)")

    def test_exactly_the_twelve_methods_in_order(self):
        own = [name for name, value in vars(CorvaneClient).items()
               if callable(value) and not name.startswith("__")]
        self.assertEqual(own, METHOD_NAMES)
        public = {name for name in dir(CorvaneClient) if not name.startswith("__")}
        self.assertEqual(public, set(METHOD_NAMES))

    def test_method_docstrings(self):
        for name, doc in METHOD_DOCS:
            with self.subTest(name):
                method = getattr(CorvaneClient, name)
                if IS_PYPY:
                    # PyPy's cpyext drops the docstrings of a C type's methods.
                    self.assertIsNone(method.__doc__)
                    self.assertFalse(hasattr(method, "__text_signature__"))
                else:
                    stored = name + method.__text_signature__ + "\n--\n\n" + method.__doc__
                    self.assertEqual(stored, doc)

    def test_flags_leave_out_subclassing_and_garbage_collection(self):
        self.assertFalse(CorvaneClient.__flags__ & Py_TPFLAGS_BASETYPE)
        self.assertFalse(CorvaneClient.__flags__ & Py_TPFLAGS_HAVE_GC)

    def test_subclassing(self):
        if IS_PYPY:
            # PyPy ignores the missing base-type flag.
            subclass = type("Sub", (CorvaneClient,), {})
            self.assertTrue(issubclass(subclass, CorvaneClient))
        else:
            with self.assertRaisesRegex(TypeError, "is not an acceptable base type"):
                type("Sub", (CorvaneClient,), {})

    def test_new_refuses_another_type(self):
        for other in (int, dict, object):
            with self.subTest(other.__name__):
                with self.assertRaisesRegex(TypeError, "is not a subtype of"):
                    CorvaneClient.__new__(other, "127.0.0.1:1")

    def test_object_made_without_the_constructor_is_not_a_client(self):
        if not IS_PYPY:
            with self.assertRaisesRegex(TypeError, "is not safe"):
                object.__new__(CorvaneClient)
            return
        # PyPy allocates it; its methods refuse it and releasing it is harmless.
        shell = object.__new__(CorvaneClient)
        for call in (shell.list_targets, lambda: shell.shell("ls")):
            with self.assertRaises(TypeError) as caught:
                call()
            self.assertEqual(str(caught.exception),
                             "'CorvaneClient' object cannot be converted to 'CorvaneClient'")
        del shell
        collect_garbage()


class InstanceTest(EmulatorTestCase):
    def test_no_attributes_and_no_weak_references(self):
        client = self.connect(self.emulator(device=True))
        if IS_PYPY:
            # PyPy gives instances of a C type a dict and a weak-reference slot anyway.
            client.extra = 1
            self.assertEqual(client.extra, 1)
            self.assertIs(weakref.ref(client)(), client)
        else:
            with self.assertRaises(AttributeError):
                client.extra = 1
            with self.assertRaises(TypeError):
                weakref.ref(client)
            self.assertFalse(hasattr(client, "__dict__"))

    def test_methods_without_parameters_refuse_any_argument(self):
        server = self.emulator(device=True)
        client = self.connect(server)
        for name in ("list_targets", "wait_for_device"):
            with self.subTest(name):
                # PyPy leaves the class name out of the interpreter's own text.
                refusal = r"^(CorvaneClient\.)?%s\(\) takes no arguments \(1 given\)$" % name
                with self.assertRaisesRegex(TypeError, refusal):
                    getattr(client, name)(1)
        self.assertEqual(client.list_targets(), ["QKT5817D94205731", "QKT5817D94205732"])
        self.assertEqual(server.commands, ["list targets"])

    def test_methods_are_bound_to_the_one_type(self):
        client = self.connect(self.emulator(device=True))
        self.assertIs(type(client), CorvaneClient)
        with self.assertRaises(TypeError):
            CorvaneClient.shell(object(), "ls")


if __name__ == "__main__":
    unittest.main()
