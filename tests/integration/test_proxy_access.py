"""Which paths reach the web server: entry points, unprotected directories,
paths nobody offered, another host, paths that climb out of where they
seem to be, and passive mode."""
import unittest

from vlharness import ProxyTestCase, error_page, load_backend, normalised_path, request_bytes

SITE = load_backend().BUILTIN_SITE


class Access(ProxyTestCase):
    def test_entry_points_unprotected_dirs_and_unknown_paths(self):
        self.start_proxy(entry_points=("/", "/index.html"), unprotected=("/images", "/static"),
                         settings={"host-name": "www.example.test"})
        rows = [
            # (request target, status, path the backend receives or None)
            ("/", 200, "/"),
            ("/index.html", 200, "/index.html"),
            ("/images/logo.png", 200, "/images/logo.png"),
            ("/images", 404, "/images"),
            ("/static/site.css", 200, "/static/site.css"),
            ("http://www.example.test/index.html", 200, "/index.html"),
            ("/secret.html", 403, None),
            ("/index.html?x=1", 403, None),
            ("/imagesold/logo.png", 403, None),
            ("/Images/logo.png", 403, None),
            ("http://other.example.test/index.html", 403, None),
        ]
        for target, status, forwarded in rows:
            with self.subTest(target):
                self.backend.clear()
                answer = self.proxy.get(target, host="www.example.test")
                got = self.backend.received()
                if status == 403:
                    self.assertPage(answer, 403)
                    self.assertEqual(got, [])
                    continue
                self.assertEqual(answer.status, status)
                self.assertEqual([r.line for r in got], ["GET %s HTTP/1.1" % forwarded])
                if forwarded in SITE:
                    self.assertEqual(answer.body, SITE[forwarded])
        self.proxy.stop()
        alerts = self.proxy.alerts()
        self.assertEqual(len(alerts), 5, [a["alert-msg"] for a in alerts])
        secret = [a for a in alerts if a["request-URI"] == "/secret.html"]
        self.assertEqual(len(secret), 1)
        self.assertTrue(secret[0]["alert-msg"].endswith("/secret.html not allowed"), secret[0]["alert-msg"])
        self.assertEqual((secret[0]["action"], secret[0]["status-code"], secret[0]["method"], secret[0]["request"]),
                         ("Denied", "403", "GET", "GET /secret.html HTTP/1.1"))
        self.assertRegex(self.proxy.activity(), r"\[\d+:127\.0\.0\.1\] '[^']*/secret\.html' not allowed")
        # another host is refused but not counted
        counts = self.block_counts()
        self.assertEqual((counts["ForcefulBrowsing"], counts["Blocked"]), (4, 4))

    def test_paths_that_climb_out_never_reach_the_backend(self):
        self.start_proxy(entry_points=("/", "/index*"), unprotected=("/static", "/images"))
        refused = [
            "/index.html&x;/../secret.html",
            "/static/%00/../../secret.html",
            "/index.html/../secret.html",
            "/static/../secret.html",
            "/static/%2e%2e/secret.html",
            "/static/%2E%2E/secret.html",
            "/static/..%2fsecret.html",
            "/static/..\\secret.html",
            "/static/%2e%2e%5csecret.html",
            "/images/./../secret.html",
            "/static/%00.css",
            "/staticold/secret.html",
            # what servers that decode twice, drop ";" parameters or read overlong UTF-8 resolve as ".."
            "/static/%252e%252e/secret.html",
            "/static/%252E./secret.html",
            "/static/..%252fsecret.html",
            "/static/..;/secret.html",
            "/static/..%3b/secret.html",
            "/static/%c0%ae%c0%ae/secret.html",
            "/static/%e0%80%ae./secret.html",
        ]
        unsure = []
        allowed = [
            # (target, what the backend receives: the one path that was checked)
            ("/index.html", "/index.html"),
            ("/static/./a.css", "/static/a.css"),
            ("/static/%61.css", "/static/a.css"),
        ]
        for target in refused + unsure:
            with self.subTest(target):
                self.backend.clear()
                answer = self.proxy.get(target)
                self.assertIsNotNone(answer)
                self.assertNotIn(b"secret</p>", answer.body)
                self.assertNotIn("/secret.html", [normalised_path(r.target) for r in self.backend.received()])
                if target in refused:
                    self.assertIn(answer.status, (400, 403))
                    self.assertEqual(answer.raw, error_page(answer.status))
                    self.assertEqual(self.backend.received(), [])
        for target, forwarded in allowed:
            with self.subTest(target):
                self.backend.clear()
                answer = self.proxy.get(target)
                self.assertEqual(answer.status, 200)
                self.assertEqual(self.backend_lines(), ["GET %s HTTP/1.1" % forwarded])
                self.assertEqual(answer.body, SITE[forwarded])


class HostHeader(ProxyTestCase):
    def _check_hosts(self, rows):
        for host, status in rows:
            with self.subTest(host=host):
                self.backend.clear()
                answer = self.proxy.get("/index.html", host=host)
                if status == 200:
                    self.assertEqual(answer.status, 200)
                    self.assertEqual(len(self.backend.received()), 1)
                else:
                    self.assertPage(answer, status)
                    self.assertEqual(self.backend.received(), [])

    def test_host_must_be_the_host_name_when_one_is_set(self):
        self.start_proxy(settings={"host-name": "www.example.test"})
        self._check_hosts([
            ("www.example.test", 200),
            ("WWW.Example.TEST:8080", 200),
            ("admin.internal", 403),
            ("www.example.test.other", 403),
            ("127.0.0.1", 403),
            ("www.example.test:x", 403),
        ])
        self.proxy.stop()
        self.find_alert(self.proxy.alerts(), "host admin.internal not allowed")

    def test_host_must_be_the_listen_address_and_port_otherwise(self):
        self.start_proxy()
        port = self.proxy.port
        self._check_hosts([
            ("127.0.0.1", 200),
            ("127.0.0.1:%d" % port, 200),
            ("127.0.0.1:%d" % (port + 1), 403),
            ("localhost", 403),
            ("admin.internal", 403),
            ("[::1]", 403),
        ])
        for target, status in (("http://127.0.0.1:%d/index.html" % port, 200),
                               ("http://admin.internal/index.html", 403)):
            with self.subTest(target=target):
                self.assertEqual(self.proxy.get(target).status, status)


class PassiveMode(ProxyTestCase):
    def test_refusals_pass_and_are_alerted_as_would_deny(self):
        self.start_proxy(settings={"passive-mode": "True"})
        rows = [
            # (what, bytes sent, answer status, line the backend receives, alert message, alert status)
            ("unknown path", request_bytes("GET", "/secret.html", ["Connection: close"]), 200,
             "GET /secret.html HTTP/1.1", "not allowed", "403"),
            ("method not in the list", request_bytes("PUT", "/fx/echo", ["Connection: close"], b"abc"), 200,
             "PUT /fx/echo HTTP/1.1", "invalid method 'PUT'", "405"),
            ("malformed version", b"GET /fx/echo FTP/1.0\r\nHost: a\r\nConnection: close\r\n\r\n", 200,
             "GET /fx/echo FTP/1.0", "malformed request line (getting version) 'FTP/1.0'", "400"),
        ]
        for what, data, status, line, _, _ in rows:
            with self.subTest(what):
                self.backend.clear()
                answers, _ = self.proxy.exchange(data)
                self.assertEqual([a.status for a in answers], [status])
                self.assertEqual(self.backend_lines(), [line])
        with self.subTest("empty line instead of a request line"):
            self.backend.clear()
            answers, _ = self.proxy.exchange(b"\r\nGET / HTTP/1.1\r\n\r\n")
            self.assertPage(answers[0] if answers else None, 400)
            self.assertEqual(self.backend.received(), [])
        self.proxy.stop()
        alerts = self.proxy.alerts()
        for what, data, _, _, message, alert_status in rows:
            with self.subTest(alert=what):
                found = [a for a in alerts if message in a["alert-msg"]]
                self.assertEqual(len(found), 1, [a["alert-msg"] for a in alerts])
                self.assertEqual(found[0]["action"], "Would Deny")
                self.assertEqual(found[0]["status-code"], alert_status)
        self.assertEqual(len(alerts), len(rows))
        # in passive mode a method refusal is alerted but not counted
        counts = self.block_counts()
        self.assertEqual((counts["Method"], counts["ForcefulBrowsing"], counts["Malformed"]), (0, 1, 1))


if __name__ == "__main__":
    unittest.main()
