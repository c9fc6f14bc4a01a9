"""An interpreter that exits while a CorvaneClient is still alive ends cleanly."""

import os
import shlex
import subprocess
import sys
import unittest

from emulator_host import EmulatorTestCase

# Each script gets the emulator's address as its one argument.
SCRIPTS = {
    "a module global": """
import sys, corvane_py
client = corvane_py.CorvaneClient(sys.argv[1])
client.list_targets()
print("done")
""",
    "a global of another module": """
import sys, types, corvane_py
holder = types.ModuleType("holder")
sys.modules["holder"] = holder
holder.client = corvane_py.CorvaneClient(sys.argv[1])
holder.client.list_targets()
print("done")
""",
    "a reference cycle": """
import sys, corvane_py
cycle = [corvane_py.CorvaneClient(sys.argv[1])]
cycle.append(cycle)
cycle[0].list_targets()
del cycle
print("done")
""",
    "a frame that sys.exit leaves": """
import sys, corvane_py
def main():
    client = corvane_py.CorvaneClient(sys.argv[1])
    client.list_targets()
    print("done")
    sys.exit(0)
main()
""",
}


def interpreter():
    """The command line of the interpreter running this suite. Under qemu sys.executable names a
    program of the emulated machine that cannot be started directly, so the build passes the
    whole command in CORVANE_PYTHON_COMMAND."""
    command = os.environ.get("CORVANE_PYTHON_COMMAND")
    return shlex.split(command) if command else [sys.executable]


def stop(process):
    """Ends a child that a failed check left running."""
    if process.returncode is None:
        process.kill()
        process.communicate()


class InterpreterExitTest(EmulatorTestCase):
    def test_exit_with_a_live_client(self):
        # Side by side: an interpreter under qemu takes seconds to start.
        runs = {}
        for name, script in SCRIPTS.items():
            server = self.emulator(device=True)
            process = subprocess.Popen(interpreter() + ["-c", script, server.address],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.addCleanup(stop, process)
            runs[name] = server, process
        for name, (server, process) in runs.items():
            with self.subTest(name):
                stdout, stderr = process.communicate(timeout=100)
                self.assertEqual(stderr.decode("utf-8", "replace"), "")
                self.assertEqual(process.returncode, 0)
                self.assertEqual(stdout, b"done\n")
                connection, = server.wait_for_connections(1)
                self.assertTrue(connection.wait_closed())
                self.assertEqual(connection.commands, ["list targets"])


if __name__ == "__main__":
    unittest.main()
