"""scripts/demo.sh on ports of our own with a state root of its own, against
this build folder: the sample site through the engine, and the browser
administration console, which the demo names and turns on when asked."""
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import vlharness as h


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


class Demo(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vl-demo-")
        self.addCleanup(shutil.rmtree, self.root, True)

    def start(self, **extra):
        """Starts the demo in a session of its own; its output once it says
        how to stop it."""
        self.port, backend = h.free_port(), h.free_port()
        env = dict(os.environ, VL_ROOT=self.root, VL_BUILD_DIR=h.BIN_DIR, VL_DEMO_PORT=str(self.port),
                   VL_DEMO_BACKEND_PORT=str(backend), **extra)
        out = os.path.join(self.root, "demo.out")
        with open(out, "w") as f:
            proc = subprocess.Popen([os.path.join(h.SOURCE_DIR, "scripts", "demo.sh")], env=env, cwd=self.root,
                                    stdout=f, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                    start_new_session=True)
        self.addCleanup(self.stop, proc)
        bound = h.start_bound(120.0)
        started = time.time()
        text = h.wait_for(lambda: proc.poll() is None and "starting listener" in h.read_text(out)
                          and h.read_text(out), timeout=bound)
        if not text:
            self.fail(h.start_failure("demo", proc, time.time() - started, h.read_text(out)))
        return text

    def stop(self, proc):
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGINT)
            try:
                proc.wait(timeout=h.start_bound(30.0))
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()

    def test_site_and_console_off(self):
        text = self.start()
        self.assertIn("demo: open http://127.0.0.1:%d/ in a browser" % self.port, text)
        self.assertIn("demo: the browser administration console is off; VL_DEMO_CONSOLE_PORT=1111 scripts/demo.sh "
                      "turns it on", text)
        answers, _ = h.exchange(self.port, h.request_bytes("GET", "/"))
        self.assertEqual(answers[0].status, 200, answers)

    def test_console_on(self):
        console = h.free_port()
        text = self.start(VL_DEMO_CONSOLE_PORT=str(console))
        m = re.search(r"demo: the browser administration console: http://127\.0\.0\.1:%d/ \(password (\w+)\)"
                      % console, text)
        self.assertIsNotNone(m, text)
        self.assertTrue(h.wait_for(lambda: listening(console), timeout=h.start_bound()))
        stored = h.read_text(os.path.join(self.root, "VLProperties.xml"))
        self.assertIn("<password>$pbkdf2-sha256$100000$", stored)
        self.assertNotIn(m.group(1), stored)
        body = ("password=" + m.group(1)).encode()
        request = ("POST /process_password HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nOrigin: http://127.0.0.1:%d\r\n"
                   "Content-Length: %d\r\n\r\n" % (console, console, len(body))).encode() + body
        answers, _ = h.exchange(console, request, method="POST")
        self.assertIn("vladmin=", answers[0].header("Set-Cookie") or "", answers)


if __name__ == "__main__":
    unittest.main()
