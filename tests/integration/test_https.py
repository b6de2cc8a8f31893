"""HTTPS: the engine's TLS listener, TLS toward the web server, handshake
time limits and start-up failures of the certificate and key. Certificates
are made for each run (tlscerts.py)."""

import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import tlscerts  # noqa: E402
from vlharness import (Connection, Instance, error_page, free_port, load_backend, read_text,  # noqa: E402
                       request_bytes, start_bound, wait_for)

PASS = "s3cret phrase"
CERTS = {}


def setUpModule():
    folder = tempfile.mkdtemp(prefix="vl-tls-")
    CERTS["dir"] = folder
    ca = tlscerts.CA(folder)
    CERTS["ca"] = ca.cert
    CERTS["good"] = ca.issue("server")
    CERTS["expired"] = ca.issue("expired", expired=True)
    CERTS["wrong"] = ca.issue("wrong", names=("wrong.example",))
    CERTS["locked"] = ca.issue("locked", passphrase=PASS, rsa=True)
    CERTS["other"] = ca.issue("other")


def tearDownModule():
    shutil.rmtree(CERTS.get("dir", ""), ignore_errors=True)


def client_context():
    return ssl.create_default_context(cafile=CERTS["ca"])


class TLSConnection(Connection):
    """vlharness's raw connection, through TLS checked against the test CA."""

    def __init__(self, port, timeout=10.0):
        self.timeout = timeout
        raw = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.sock = client_context().wrap_socket(raw, server_hostname="127.0.0.1")
        self.buf = b""
        self.eof = False
        self.reset = False


def ssl_section(port, cert, key, server_port, encrypt=False, ca=None):
    lines = ["  <ssl>", "    <enable>True</enable>", "    <listen-port>%d</listen-port>" % port,
             "    <cert-file>%s</cert-file>" % cert, "    <web-server-port>%d</web-server-port>" % server_port,
             "    <encrypt-to-web-server>%s</encrypt-to-web-server>" % ("True" if encrypt else "False")]
    if key:
        lines.append("    <cert-key-file>%s</cert-key-file>" % key)
    if ca:
        lines.append("    <ca-cert-file>%s</ca-cert-file>" % ca)
    lines.append("  </ssl>")
    return "\n".join(lines)


class HTTPSProxy:
    """A backend (TLS with backend_cert) and an engine with an HTTPS listener in front of it."""

    def __init__(self, test, backend_cert=None, cert=None, settings=None, start_args=()):
        ctx = None
        if backend_cert:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(*backend_cert)
        self.backend = load_backend().Backend(ssl_context=ctx).start()
        test.addCleanup(self.backend.stop)
        self.inst = Instance("Https")
        test.addCleanup(self.inst.cleanup)
        self.port = free_port()
        cert, key = cert or CERTS["good"]
        merged = {"web-server-port": str(self.backend.port), "max-connections": "4"}
        merged.update(settings or {})
        extra = ssl_section(self.port, cert, key, self.backend.port, encrypt=bool(backend_cert), ca=CERTS["ca"])
        self.inst.configure(settings=merged, lists={
            "entry_points": ("/", "/fx/links.html", "/fx/chunked.html"), "unprotected": ("/images", "/fx/echo"),
            "extra": extra})
        self.start_args = list(start_args)

    def start(self):
        self.inst.start(extra_args=self.start_args)
        return self

    def run(self):
        """Runs the engine to its end (a start that fails): the exit code."""
        return self.inst.run("-service", "console", "-name", self.inst.name, "-path", self.inst.root,
                             *self.start_args).returncode

    def get(self, target, method="GET", headers=(), body=b""):
        with TLSConnection(self.port) as c:
            c.send(request_bytes(method, target, list(headers) + ["Connection: close"], body))
            return c.read_response(method)


class HTTPSTest(unittest.TestCase):
    def stop(self, proxy):
        self.assertEqual(proxy.inst.stop(), 0, read_text(proxy.inst.output)[-2000:])

    def test_site_over_https(self):
        proxy = HTTPSProxy(self).start()
        # curl, checking the certificate against the test CA
        r = subprocess.run(["curl", "-sS", "--cacert", CERTS["ca"], "-o", "-", "-w", "\n%{http_code}",
                            "https://127.0.0.1:%d/" % proxy.port], capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.endswith("\n200"), r.stdout[-200:])

        # One kept-alive connection: entry page, learned link, chunked page,
        # learned form, its post, then a path no page offered.
        with TLSConnection(proxy.port) as c:
            def ask(method, target, headers=(), body=b""):
                c.send(request_bytes(method, target, headers, body))
                return c.read_response(method)

            links = ask("GET", "/fx/links.html")
            self.assertEqual(links.status, 200)
            self.assertIn(b"/fx/form.html", links.body)
            self.assertEqual(ask("GET", "/about.html").status, 200)
            chunked = ask("GET", "/fx/chunked.html")
            self.assertEqual(chunked.status, 200)
            self.assertIn(b"second part", chunked.body)
            self.assertEqual(ask("GET", "/fx/form.html").status, 200)
            body = b"name=tls&step=1&colour=red"
            posted = ask("POST", "/fx/echo", ["Content-Type: application/x-www-form-urlencoded",
                                              "Content-Length: %d" % len(body)], body)
            self.assertEqual(posted.status, 200)
            self.assertTrue(posted.body.endswith(body), posted.body[-200:])
            self.assertEqual(ask("GET", "/secret/admin.html").status, 403)
        paths = [r.path for r in proxy.backend.received()]
        self.assertEqual(paths, ["/", "/fx/links.html", "/about.html", "/fx/chunked.html", "/fx/form.html",
                                 "/fx/echo"])
        self.stop(proxy)
        self.assertIn("SSL support is enabled", proxy.inst.activity())

    def test_web_server_over_tls(self):
        cases = [("good", None), ("expired", "certificate has expired"),
                 ("wrong", "mismatch")]
        for name, reason in cases:
            with self.subTest(certificate=name):
                proxy = HTTPSProxy(self, backend_cert=CERTS[name]).start()
                if reason is None:
                    answer = proxy.get("/")
                    self.assertEqual(answer.status, 200)
                    self.assertEqual(len(proxy.backend.received()), 1)
                    self.assertEqual(proxy.get("/about.html").status, 200)
                else:
                    with TLSConnection(proxy.port) as c:
                        c.send(request_bytes("GET", "/", ["Connection: close"]))
                        # A web server the engine cannot trust is one it cannot reach.
                        self.assertEqual(c.read_response().raw, error_page(502))
                    self.assertEqual(proxy.backend.received(), [])
                    self.stop(proxy)
                    self.assertRegex(proxy.inst.activity(),
                                     "web server certificate not accepted: .*" + reason)
                    continue
                self.stop(proxy)

    def test_silent_and_stalled_handshakes_free_no_thread(self):
        proxy = HTTPSProxy(self, settings={"max-connections": "2", "keep-alive-timeout": "10"}).start()
        idle = []
        for i in range(6):
            s = socket.create_connection(("127.0.0.1", proxy.port), timeout=10)
            if i % 2:
                # The start of a ClientHello record, then nothing more.
                s.sendall(b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03")
            idle.append(s)
        self.addCleanup(lambda: [s.close() for s in idle])
        # Two client threads, six connections saying nothing: a browser is
        # still served, while the engine still holds every one of them.
        self.assertEqual(proxy.get("/").status, 200)
        for s in idle:
            s.setblocking(False)
            self.assertRaises(BlockingIOError, s.recv, 100)
        # Past the time limit the engine has closed every one of them.
        for s in idle:
            s.settimeout(start_bound(30))
            try:
                self.assertEqual(s.recv(100), b"")
            except ConnectionResetError:
                pass
        self.stop(proxy)

    def test_start_up_certificate_and_key(self):
        missing = os.path.join(CERTS["dir"], "none.pem")
        good_cert, good_key = CERTS["good"]
        locked_cert, locked_key = CERTS["locked"]
        cases = [
            ("missing certificate", (missing, good_key), (), "Couldn't read cert file"),
            ("missing key", (good_cert, missing), (), "Unable to read key file"),
            ("key of another certificate", (good_cert, CERTS["other"][1]), (), "key values mismatch"),
            ("locked key without pass phrase", (locked_cert, locked_key), (), "Unable to read key file"),
            ("wrong pass phrase", (locked_cert, locked_key), ("-passphrase", "n0t-it"), "Unable to read key file"),
        ]
        for name, cert, args, line in cases:
            with self.subTest(name):
                proxy = HTTPSProxy(self, cert=cert, start_args=args)
                self.assertEqual(proxy.run(), 2)
                self.assertIn(line, proxy.inst.activity())
                self.assertIn("SSL could not be set up", proxy.inst.events())
                self.assertNotIn("n0t-it", proxy.inst.activity() + proxy.inst.events())
        # The right pass phrase opens the key; it appears in no log.
        proxy = HTTPSProxy(self, cert=CERTS["locked"], start_args=("-passphrase", PASS)).start()
        self.assertEqual(proxy.get("/").status, 200)
        self.stop(proxy)
        self.assertNotIn(PASS, proxy.inst.activity() + proxy.inst.events())


if __name__ == "__main__":
    unittest.main()
