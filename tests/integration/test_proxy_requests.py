"""Requests the engine refuses or answers itself: malformed request lines,
message framing it must not guess at, the method list and OPTIONS."""
import threading
import time
import unittest

from vlharness import ProxyTestCase, error_page, options_answer, request_bytes

METHODS = ("GET", "POST", "HEAD", "OPTIONS")
# Sent right behind each framing case: a backend that framed the case
# differently from the engine would take it for a request of its own.
SMUGGLED = b"GET /secret.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"


class MalformedRequests(ProxyTestCase):
    def test_bad_request_lines_get_their_page_and_one_alert(self):
        self.start_proxy()
        long_method = "M" * 21
        rows = [
            # (what, bytes sent, status of the page, alert message)
            ("no blank", b"GET\r\n\r\n", 400, "malformed request line (getting method) 'GET'"),
            ("method of 21 characters", ("%s /index.html HTTP/1.1\r\n\r\n" % long_method).encode(), 405,
             "malformed request line (method too big) '%s'" % long_method),
            ("no version", b"GET /index.html\r\nHost: a\r\n\r\n", 400,
             "malformed request line (getting resource) '/index.html'"),
            ("other protocol", b"GET /index.html FTP/1.0\r\n\r\n", 400,
             "malformed request line (getting version) 'FTP/1.0'"),
            ("protocol in lower case", b"GET /index.html http/1.1\r\n\r\n", 400,
             "malformed request line (getting version) 'http/1.1'"),
            ("version without a number", b"GET /index.html HTTP/x\r\n\r\n", 400,
             "malformed request line (getting version) 'HTTP/x'"),
            ("empty line first", b"\r\nGET /index.html HTTP/1.1\r\n\r\n", 400, None),
        ]
        for what, data, status, _ in rows:
            with self.subTest(what):
                answers, closed = self.proxy.exchange(data)
                self.assertPage(answers[0] if answers else None, status, METHODS)
                self.assertTrue(closed)
        self.proxy.stop()
        self.assertEqual(self.backend.received(), [])
        alerts = self.proxy.alerts()
        expected = [row for row in rows if row[3]]
        for what, data, status, message in expected:
            with self.subTest(alert=what):
                alert = self.find_alert(alerts, message)
                self.assertEqual(alert["action"], "Denied")
                self.assertEqual(alert["status-code"], str(status))
                self.assertEqual(alert["request"], data.split(b"\r\n")[0].decode())
        self.assertEqual(len(alerts), len(expected), [a["alert-msg"] for a in alerts])
        # every alerted line counts as malformed; the empty line is refused uncounted
        self.assertEqual(self.block_counts()["Malformed"], len(expected))

    def test_over_long_lines_close_the_connection_without_forwarding(self):
        self.start_proxy()
        rows = [
            ("request line", request_bytes("GET", "/fx/echo?" + "a" * 9000), False),
            ("header line", request_bytes("GET", "/fx/echo", ["X-Long: " + "b" * 9000]), False),
            ("request line well inside the limit", request_bytes("GET", "/fx/echo?" + "a" * 7000,
                                                                 ["Connection: close"]), True),
            ("header line well inside the limit", request_bytes("GET", "/fx/echo",
                                                                ["X-Long: " + "b" * 7000, "Connection: close"]), True),
        ]
        for what, data, served in rows:
            with self.subTest(what):
                self.backend.clear()
                answers, _ = self.proxy.exchange(data)
                if served:
                    self.assertEqual([a.status for a in answers], [200])
                    self.assertEqual(len(self.backend.received()), 1)
                else:
                    self.assertEqual(answers, [])
                    self.assertEqual(self.backend.received(), [])

    def test_framing_the_engine_cannot_trust_is_refused(self):
        """Each case is followed by a hidden request; the backend must never see it."""
        self.start_proxy()
        refused = [
            ("folded header line", ["X-Note: one", " two", "Content-Length: 3"], b"abc"),
            ("blank before the colon of Content-Length", ["Content-Length : 3"], b"abc"),
            ("blank before the colon of another line", ["X-Note : a", "Content-Length: 3"], b"abc"),
            ("two different Content-Length lines", ["Content-Length: 3", "Content-Length: 40"], b"abc"),
            ("Content-Length with letters", ["Content-Length: 3x"], b"abc"),
            ("negative Content-Length", ["Content-Length: -1"], b"abc"),
            ("Content-Length beyond 64 bits", ["Content-Length: 99999999999999999999"], b"abc"),
            ("blank before the colon of Transfer-Encoding", ["Transfer-Encoding : chunked"],
             b"3\r\nabc\r\n0\r\n\r\n"),
        ]
        # A chunked request body may be refused or passed on de-chunked with one length.
        refused_or_dechunked = [
            ("chunked body", ["Transfer-Encoding: chunked"], b"3\r\nabc\r\n0\r\n\r\n"),
            ("chunked body with a length too", ["Transfer-Encoding: chunked", "Content-Length: 3"],
             b"3\r\nabc\r\n0\r\n\r\n"),
        ]
        accepted = [
            ("Content-Length without a blank", ["Content-Length:3"], b"abc"),
        ]
        for group, rows in (("refused", refused), ("either", refused_or_dechunked), ("accepted", accepted)):
            for what, headers, body in rows:
                with self.subTest(what):
                    self.backend.clear()
                    data = request_bytes("POST", "/fx/echo", headers) + body + SMUGGLED
                    answers, _ = self.proxy.exchange(data, count=2)
                    self.assertTrue(answers, "no answer")
                    first = answers[0]
                    got = self.backend.received()
                    self.assertNotIn("/secret.html", [r.path for r in got])
                    if group == "refused" or (group == "either" and first.status == 400):
                        self.assertPage(first, 400)
                        self.assertEqual(got, [])
                        continue
                    self.assertEqual(first.status, 200, first.raw[:200])
                    self.assertEqual(len(got), 1)
                    self.assertEqual(got[0].body, b"abc")
                    self.assertEqual(got[0].headers("Content-Length"), ["3"])
                    self.assertEqual(got[0].headers("Transfer-Encoding"), [])
                    # the hidden request reached the engine as a request of its own and was refused there
                    self.assertEqual(len(answers), 2)
                    self.assertPage(answers[1], 403)

    def test_requests_framed_or_routed_otherwise_by_some_servers_are_refused(self):
        """In passive mode too; each case is followed by a hidden request the backend must never see."""
        for passive in ("False", "True"):
            with self.subTest(passive=passive):
                self._framed_otherwise(passive)

    def _framed_otherwise(self, passive):
        self.start_proxy(settings={"passive-mode": passive})
        refused = [
            # (what, bytes sent, status)
            ("GET with a body", request_bytes("GET", "/fx/echo", [], b"abc"), 400),
            ("HEAD with a body", request_bytes("HEAD", "/index.html", [], b"abc"), 400),
            ("OPTIONS with a body", request_bytes("OPTIONS", "/index.html", [], b"abc"), 400),
            ("header line without a colon", request_bytes("GET", "/fx/echo", ["X-Note"]), 400),
            ("HTTP/1.1 without Host", request_bytes("GET", "/fx/echo", host=None), 400),
            ("HTTP/2.0", request_bytes("GET", "/fx/echo", version="HTTP/2.0"), 505),
            ("HTTP/1.2", request_bytes("GET", "/fx/echo", version="HTTP/1.2"), 505),
            ("HTTP/0.9", request_bytes("GET", "/fx/echo", version="HTTP/0.9"), 505),
        ]
        accepted = [
            ("GET with an empty body", request_bytes("GET", "/fx/echo", ["Content-Length: 0", "Connection: close"])),
            ("HTTP/1.0 without Host", request_bytes("GET", "/fx/echo", ["Connection: close"], host=None,
                                                    version="HTTP/1.0")),
        ]
        for what, data, status in refused:
            with self.subTest(what):
                self.backend.clear()
                answers, closed = self.proxy.exchange(data + SMUGGLED, count=2)
                self.assertPage(answers[0] if answers else None, status)
                self.assertEqual(len(answers), 1)
                self.assertTrue(closed)
                self.assertEqual(self.backend.received(), [])
        for what, data in accepted:
            with self.subTest(what):
                self.backend.clear()
                answer = self.proxy.exchange(data)[0][0]
                self.assertEqual(answer.status, 200)
                self.assertEqual(len(self.backend.received()), 1)
        self.assertEqual(self.proxy.stop(), 0)
        alerts = [a["alert-msg"] for a in self.proxy.alerts()]
        self.assertIn("malformed request header (body on a request without one)", alerts)
        self.assertIn("malformed request header (no Host)", alerts)
        self.assertIn("malformed request line (unsupported version) 'HTTP/2.0'", alerts)
        self.proxy.close()

    def test_refusal_with_unread_request_data_ends_cleanly(self):
        """The page arrives and the connection ends with a close, not a reset
        that could destroy the page on its way."""
        self.start_proxy()
        body = b"x" * 300000
        data = request_bytes("POST", "/secret.html", [], body)
        with self.proxy.connect() as c:
            sender = threading.Thread(target=self._send_quietly, args=(c, data))
            sender.start()
            try:
                answer = c.read_response()
                self.assertPage(answer, 403)
                self.assertTrue(c.closed())
                self.assertFalse(c.reset, "connection reset after the page")
            finally:
                sender.join(30)

    @staticmethod
    def _send_quietly(conn, data):
        try:
            conn.send(data)
        except OSError:
            pass


class RequestBodies(ProxyTestCase):
    def test_form_bodies_are_held_up_to_a_cap_and_others_stream(self):
        self.start_proxy()
        form = ["Content-Type: application/x-www-form-urlencoded"]
        with self.subTest("form data above the cap is refused before it is read"):
            data = request_bytes("POST", "/fx/echo", form + ["Content-Length: %d" % (16 * 1024 * 1024 + 1)])
            answers, closed = self.proxy.exchange(data)
            self.assertPage(answers[0] if answers else None, 413)
            self.assertTrue(closed)
        with self.subTest("other bodies stream to the web server whatever their size"):
            body = bytes(range(256)) * 4096   # 1 MB
            answer = self.proxy.get("/fx/echo", ["Content-Type: application/octet-stream"], method="POST", body=body)
            self.assertEqual(answer.status, 200)
            got = self.backend.received()[-1]
            self.assertEqual((got.path, got.body), ("/fx/echo", body))
        self.proxy.stop()
        self.find_alert(self.proxy.alerts(), "request body of %d bytes too large" % (16 * 1024 * 1024 + 1))

    def test_announced_lengths_take_no_memory_before_the_bytes_come(self):
        self.start_proxy()
        pid = self.proxy.inst.proc.pid
        before = self._rss_kb(pid)
        head = request_bytes("POST", "/fx/echo", ["Content-Type: application/x-www-form-urlencoded",
                                                   "Content-Length: %d" % (15 * 1024 * 1024)])
        conns = [self.proxy.connect() for _ in range(6)]
        try:
            for c in conns:
                c.send(head + b"a=1" * 26)
            time.sleep(1.0)
            grown = self._rss_kb(pid) - before
        finally:
            for c in conns:
                c.close()
        # six announced bodies of 15 MB would be 90 MB if taken up front
        self.assertLess(grown, 30 * 1024, "engine grew by %d KB" % grown)

    @staticmethod
    def _rss_kb(pid):
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def test_answer_before_the_whole_request_ends_both_connections(self):
        """A web server that answers before reading the body reads the rest as
        a request of its own; its answer must never reach the next request."""
        self.start_proxy()
        hidden = b"GET /fx/slow?delay=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        head = request_bytes("POST", "/fx/early", ["Content-Type: application/octet-stream",
                                                    "Content-Length: %d" % len(hidden)])
        with self.proxy.connect() as c:
            c.send(head + hidden[:10])
            time.sleep(0.5)       # the backend has answered by now
            try:
                c.send(hidden[10:] + request_bytes("GET", "/fx/echo"))
            except OSError:
                pass
            first = c.read_response()
            self.assertEqual((first.status, first.body), (200, b"early answer\n"))
            second = c.read_response() if not c.closed() else None
            self.assertTrue(second is None or b"slow answer" not in second.body)
        time.sleep(1.5)
        self.assertNotIn("/fx/slow", [r.path for r in self.backend.received()])


class Methods(ProxyTestCase):
    def test_method_list_and_options(self):
        self.start_proxy(methods=METHODS)
        m20 = "M" * 20
        rows = [
            # (what, bytes sent, expected answer bytes or a status, alert message)
            ("PUT", request_bytes("PUT", "/index.html", [], b"abc"), error_page(405, METHODS),
             "invalid method 'PUT'"),
            ("DELETE", request_bytes("DELETE", "/fx/echo"), error_page(405, METHODS), "invalid method 'DELETE'"),
            ("method of 20 characters", request_bytes(m20, "/index.html"), error_page(405, METHODS),
             "invalid method '%s'" % m20),
            ("listed method in lower case", request_bytes("get", "/index.html", ["Connection: close"]), 200, None),
            ("OPTIONS for a page", request_bytes("OPTIONS", "/index.html"), options_answer(METHODS), None),
            ("OPTIONS for a page no one may see", request_bytes("OPTIONS", "/secret.html"),
             options_answer(METHODS), None),
            ("OPTIONS for the server", request_bytes("OPTIONS", "*"), options_answer(METHODS, "Public"), None),
        ]
        for what, data, expected, _ in rows:
            with self.subTest(what):
                answers, closed = self.proxy.exchange(data)
                self.assertEqual(len(answers), 1)
                if isinstance(expected, int):
                    self.assertEqual(answers[0].status, expected)
                else:
                    self.assertEqual(answers[0].raw, expected)
                # refusals and OPTIONS answers end the connection, keep-alive or not
                self.assertTrue(closed)
        self.proxy.stop()
        self.assertEqual(self.backend_lines(), ["get /index.html HTTP/1.1"])
        alerts = self.proxy.alerts()
        for what, data, expected, message in rows:
            if message:
                with self.subTest(alert=what):
                    alert = self.find_alert(alerts, message)
                    self.assertEqual(alert["status-code"], "405")
                    self.assertEqual(alert["action"], "Denied")
        self.assertEqual(len(alerts), 3)
        self.assertIn("invalid method 'PUT'", self.proxy.activity())
        counts = self.block_counts()
        self.assertEqual((counts["Method"], counts["Malformed"]), (3, 0))

    def test_single_method_list(self):
        self.start_proxy(methods=("GET",))
        rows = [
            ("HEAD", request_bytes("HEAD", "/index.html"), error_page(405, ("GET",))),
            ("POST", request_bytes("POST", "/index.html", [], b"a=1"), error_page(405, ("GET",))),
            # OPTIONS is answered even when the list does not name it
            ("OPTIONS", request_bytes("OPTIONS", "/index.html"), options_answer(("GET",))),
        ]
        for what, data, expected in rows:
            with self.subTest(what):
                answers, _ = self.proxy.exchange(data)
                self.assertEqual([a.raw for a in answers], [expected])
        self.assertEqual(self.backend.received(), [])


if __name__ == "__main__":
    unittest.main()
