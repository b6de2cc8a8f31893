"""The engine as a service of the emulated service manager."""
import re
import socket
import subprocess
import unittest

from vlharness import Instance, binary, start_bound, wait_for


class ServiceLifecycle(unittest.TestCase):
    def setUp(self):
        self.inst = Instance("Shop")
        self.inst.configure()

    def tearDown(self):
        self.vlsc("stop", "Shop")
        self.inst.run("-service", "delete", "-name", "Shop")
        self.inst.cleanup()

    def vlsc(self, *args):
        return subprocess.run([binary("vlsc")] + list(args), env=self.inst.env, capture_output=True,
                              text=True, timeout=90)

    def state(self):
        r = self.vlsc("query", "Shop")
        return r.stdout.strip() if r.returncode == 0 else None

    def test_create_start_stop_delete(self):
        r = self.inst.run("-service", "create", "-name", "Shop")
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout, "Service Shop was created successfully\n\n")
        self.assertEqual(self.state(), "STOPPED")

        # A second create of the same name replaces the service, silently.
        r = self.inst.run("-service", "create", "-name", "Shop")
        self.assertEqual((r.returncode, r.stdout), (0, ""))
        self.assertEqual(self.state(), "STOPPED")

        r = self.vlsc("start", "Shop")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(wait_for(lambda: self.state() == "RUNNING", timeout=start_bound()), True)
        with socket.create_connection(("127.0.0.1", self.inst.port), timeout=5):
            pass
        self.assertIn("System Start", self.inst.activity())

        r = self.vlsc("stop", "Shop")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(self.state(), "STOPPED")
        self.assertIn("Main process is shutting down", self.inst.activity())
        self.assertIn("Shop service has been stopped", self.inst.events())
        # STOPPED comes once the listener is closed: a start right after binds its port again.
        with socket.socket() as probe:
            self.assertNotEqual(probe.connect_ex(("127.0.0.1", self.inst.port)), 0)
        r = self.vlsc("start", "Shop")
        self.assertEqual((r.returncode, r.stderr), (0, ""), r.stdout)
        self.assertEqual(self.vlsc("stop", "Shop").returncode, 0)

        # Stopping a stopped service fails.
        r = self.inst.run("-service", "stop", "-name", "Shop")
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("Service Shop was NOT stopped. See Event Viewer.", r.stdout)

        r = self.inst.run("-service", "delete", "-name", "Shop")
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout, "Service Shop was deleted successfully.\n")
        self.assertIsNone(self.state())

    def test_failed_start_says_why(self):
        # The engine's port is taken: the start ends STOPPED, and vlsc shows
        # the engine's own reason with the address and port first, then the
        # state with its codes and what the engine wrote.
        self.assertEqual(self.inst.run("-service", "create", "-name", "Shop").returncode, 0)
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", self.inst.port))
            taken.listen(1)
            # One pipe for both streams: the order a person at a terminal sees.
            r = subprocess.run([binary("vlsc"), "start", "Shop"], env=self.inst.env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, timeout=90)
        bind_error = "bind error 98 Address already in use on 127.0.0.1:%d" % self.inst.port
        self.assertEqual(r.returncode, 3, r.stdout)
        lines = r.stdout.splitlines()
        self.assertEqual(lines[0], bind_error, r.stdout)
        self.assertTrue(lines[1].startswith("Shop: STOPPED (exit code 1066"), r.stdout)
        self.assertIn("vl: initializing.", lines[2:])
        self.assertRegex(r.stdout, r"\nCVERR-\d+ \d+ - %s\n" % re.escape(bind_error))
        self.assertIn(bind_error, self.inst.activity())
        # Start arguments that do not parse stop the engine before its log is
        # open: its last line is the reason.
        r = subprocess.run([binary("vlsc"), "start", "Shop", "-x", "a", "-y"], env=self.inst.env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=90)
        self.assertEqual(r.returncode, 3, r.stdout)
        self.assertEqual(r.stdout.splitlines()[:2], ["ERROR: Failed to parse options",
                                                    "Shop: STOPPED (exit code 1067: The process terminated "
                                                    "unexpectedly; service-specific exit code 1)"], r.stdout)
        # A later start that works adds nothing of the earlier failure.
        r = self.vlsc("start", "Shop")
        self.assertEqual((r.returncode, r.stderr), (0, ""))

    def test_vl_start_says_whether_the_service_runs(self):
        # The port is taken: the start is accepted, but the engine stops. vl
        # waits for that, says why and fails; the event log keeps the reason.
        self.assertEqual(self.inst.run("-service", "create", "-name", "Shop").returncode, 0)
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", self.inst.port))
            taken.listen(1)
            r = self.inst.run("-service", "start", "-name", "Shop", timeout=90)
        bind_error = "bind error 98 Address already in use on 127.0.0.1:%d" % self.inst.port
        self.assertEqual((r.returncode, r.stdout, r.stderr),
                         (1, "Service Shop was NOT started. See Event Viewer.\n\n", bind_error + "\n"))
        self.assertEqual(self.state(), "STOPPED")
        self.assertIn("Service did not start: " + bind_error, self.inst.events())
        # With the port free it runs by the time vl says so.
        r = self.inst.run("-service", "start", "-name", "Shop", timeout=90)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "Service Shop was started successfully.\n", ""))
        self.assertEqual(self.state(), "RUNNING")

    def test_start_type_and_delete(self):
        self.assertEqual(self.inst.run("-service", "create", "-name", "Shop").returncode, 0)
        self.assertIn("start=demand\n", self.vlsc("config", "Shop").stdout)
        self.assertEqual(self.vlsc("config", "Shop", "start=disabled").returncode, 0)
        config = self.vlsc("config", "Shop").stdout
        self.assertIn("start=disabled\n", config)
        self.assertIn("program=" + binary("vl") + "\n", config)
        self.assertEqual(self.vlsc("config", "Shop", "start=sometimes").returncode, 2)
        self.assertEqual(self.vlsc("config", "Nope").returncode, 1)
        self.assertEqual(self.vlsc("delete", "Shop").returncode, 0)
        self.assertIsNone(self.state())
        self.assertEqual(self.vlsc("delete", "Shop").returncode, 1)

    def test_start_of_a_missing_service_fails(self):
        r = self.inst.run("-service", "start", "-name", "Nope")
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("Service Nope was NOT started. See Event Viewer.", r.stdout)
        self.assertNotEqual(self.vlsc("start", "Nope").returncode, 0)


if __name__ == "__main__":
    unittest.main()
