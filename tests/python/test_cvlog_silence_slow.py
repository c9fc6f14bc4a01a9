"""cvlog's 5 s limit for a reply."""

import time
import unittest

from emulator_host import EmulatorTestCase


class CvlogSilenceTest(EmulatorTestCase):
    def test_silent_server_times_out_and_the_object_stays_usable(self):
        server = self.emulator(device=True)
        server.on("cvlog -t Silent", [])
        client = self.connect(server)
        started = time.monotonic()
        with self.assertRaises(RuntimeError) as caught:
            client.cvlog("-t Silent")
        waited = time.monotonic() - started
        self.assertGreaterEqual(waited, 5.0)
        self.assertLess(waited, 8.0)  # room for a loaded qemu-arm
        self.assertEqual(str(caught.exception), "Operation timed out")
        self.assertEqual(len(client.list_targets()), 2)


if __name__ == "__main__":
    unittest.main()
