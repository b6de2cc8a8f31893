"""How answers travel back: bodies of known length, chunked and close-delimited
answers, answers without a body, what the backend receives of a request,
keep-alive and pipelined requests."""
import unittest
import urllib.parse

from vlharness import ProxyTestCase, load_backend, request_bytes

B = load_backend()
SITE = B.BUILTIN_SITE
CHUNKED_HTML = b"".join(B.CHUNKED_HTML_PARTS)
STATUS_404 = b"<html><body><p>status 404</p></body></html>"
UNKNOWN = b"unknown length body\n" * 20


def close(method, target, headers=(), body=b""):
    return request_bytes(method, target, list(headers) + ["Connection: close"], body)


class WebServerDown(ProxyTestCase):
    def test_a_web_server_that_is_down_gets_the_bad_gateway_page(self):
        self.start_proxy()
        self.assertEqual(self.proxy.get("/index.html").status, 200)
        self.backend.stop()
        self.assertPage(self.proxy.get("/index.html"), 502)
        counts = self.block_counts()
        self.assertEqual(counts.get("WebServerErrors"), 1)
        self.assertEqual(counts.get("Blocked"), 0)
        self.assertIn("502 Bad Gateway", self.proxy.activity())


class Bodies(ProxyTestCase):
    def test_answers_of_known_length(self):
        self.start_proxy()
        rows = [
            # (method, target, status, body)
            ("GET", "/index.html", 200, SITE["/index.html"]),
            ("GET", "/static/site.css", 200, SITE["/static/site.css"]),
            ("GET", "/images/logo.png", 200, SITE["/images/logo.png"]),
            ("GET", "/fx/status/404", 404, STATUS_404),
            ("GET", "/fx/redirect?to=/about.html", 302, b"<html><body><p>Moved</p></body></html>"),
            ("GET", "/fx/slow?delay=1.5", 200, b"slow answer\n"),
            ("HEAD", "/index.html", 200, b""),
            ("HEAD", "/images/logo.png", 200, b""),
        ]
        for method, target, status, body in rows:
            with self.subTest(method=method, target=target):
                answer = self.proxy.get(target, method=method)
                self.assertEqual((answer.status, answer.body), (status, body))
                # the server's identity is hidden by default
                self.assertIsNone(answer.header("Server"))
                if method == "HEAD":
                    # a page the engine rewrites carries no length: the web server's is not the GET answer's
                    expected = None if target.endswith(".html") else str(len(SITE[target]))
                    self.assertEqual(answer.header("Content-Length"), expected)
                else:
                    self.assertEqual(answer.framing, "length")
                if status == 302:
                    self.assertTrue(answer.header("Location").startswith("/about.html"), answer.header("Location"))

    def test_chunked_answers(self):
        self.start_proxy()
        with self.subTest("page"):
            answer = self.proxy.get("/fx/chunked.html")
            self.assertEqual((answer.status, answer.framing, answer.body), (200, "chunked", CHUNKED_HTML))
            self.assertTrue(answer.raw.endswith(b"\r\n0\r\n\r\n"), answer.raw[-20:])
        with self.subTest("image: every chunk keeps its size and bytes"):
            answer = self.proxy.get("/fx/chunked.png")
            self.assertEqual((answer.status, answer.framing), (200, "chunked"))
            self.assertEqual(answer.chunks, B.CHUNKED_PNG_SIZES)
            self.assertEqual(answer.body, B.PNG)

    def test_answers_without_body_leave_the_connection_usable(self):
        self.start_proxy()
        rows = [
            ("GET", "/fx/status/304", 304),
            ("GET", "/fx/status/204", 204),
            ("HEAD", "/index.html", 200),
            ("HEAD", "/fx/chunked.html", 200),
            ("GET", "/fx/chunked.html?trailer=1", 200),
        ]
        for method, target, status in rows:
            with self.subTest(method=method, target=target):
                with self.proxy.connect() as c:
                    c.send(request_bytes(method, target))
                    first = c.read_response(method)
                    self.assertEqual(first.status, status)
                    if first.framing == "none":
                        self.assertEqual(first.body, b"")
                    c.send(close("GET", "/static/a.css"))
                    second = c.read_response()
                    self.assertIsNotNone(second, "connection ended after %s %s" % (method, target))
                    self.assertEqual((second.status, second.body), (200, SITE["/static/a.css"]))

    def test_answers_ended_by_closing_are_relayed_whole_then_closed(self):
        self.start_proxy()
        rows = [
            ("/fx/unknown-length", 200, UNKNOWN),
            ("/fx/unknown-length.html", 200, UNKNOWN),
            ("/fx/status/404?type=image/png&nolength=1", 404, STATUS_404),
        ]
        for target, status, body in rows:
            with self.subTest(target):
                with self.proxy.connect() as c:
                    c.send(request_bytes("GET", target))    # the browser asks to keep the connection
                    answer = c.read_response()
                    self.assertEqual((answer.status, answer.body), (status, body))
                    self.assertTrue(c.closed())


class Forwarding(ProxyTestCase):
    def test_what_the_backend_receives(self):
        self.start_proxy()
        with self.subTest("header lines"):
            self.backend.clear()
            answer = self.proxy.get("/fx/echo", ["Accept-Encoding: gzip", "Range: bytes=0-10",
                                                 "User-Agent: tester/1.0", "X-Custom: kept"])
            self.assertEqual(answer.status, 200)
            got = self.backend.received()
            self.assertEqual(len(got), 1)
            self.assertEqual(got[0].line, "GET /fx/echo HTTP/1.1")
            self.assertEqual([l.split(":")[0] for l in got[0].header_lines],
                             ["Host", "User-Agent", "X-Custom", "Connection"])
        with self.subTest("body"):
            self.backend.clear()
            answer = self.proxy.get("/fx/echo", method="POST", body=b"a=1&b=2")
            self.assertEqual(answer.status, 200)
            got = self.backend.received()
            self.assertEqual((got[0].line, got[0].body), ("POST /fx/echo HTTP/1.1", b"a=1&b=2"))
            self.assertEqual(got[0].headers("Content-Length"), ["7"])
        with self.subTest("body sent with Expect: 100-continue"):
            self.backend.clear()
            with self.proxy.connect() as c:
                c.send(request_bytes("POST", "/fx/echo", ["Expect: 100-continue"], b"a=1"))
                answer = c.read_response("POST")
                while answer is not None and answer.status == 100:
                    answer = c.read_response("POST")
                self.assertEqual(answer.status, 200)
                self.assertEqual(self.backend.received()[0].body, b"a=1")
                # the interim answer did not shift the answers of later requests
                c.send(close("GET", "/static/a.css"))
                self.assertEqual(c.read_response().body, SITE["/static/a.css"])


class Redirects(ProxyTestCase):
    def test_web_server_naming_itself_sends_the_browser_back_to_the_engine(self):
        self.start_proxy(settings={"host-name": "www.example.test"})
        backend = "127.0.0.1:%d" % self.backend.port
        rows = [
            # (Location the web server sends, its start as the browser must get it)
            ("http://%s/static/" % backend, "http://www.example.test:%d/static/" % self.proxy.port),
            ("http://127.0.0.1:1/x.html", "http://127.0.0.1:1/x.html"),
            ("/about.html", "/about.html"),
        ]
        for location, expected in rows:
            with self.subTest(location):
                answer = self.proxy.get("/fx/redirect?to=" + urllib.parse.quote(location, safe=""),
                                        host="www.example.test")
                self.assertEqual(answer.status, 302)
                self.assertTrue(answer.header("Location").startswith(expected), answer.header("Location"))


class KeepAlive(ProxyTestCase):
    def test_keep_alive_and_pipelined_requests(self):
        self.start_proxy()
        index, css = SITE["/index.html"], SITE["/static/a.css"]
        rows = [
            # (what, requests sent in one write as (bytes, method), expected (status, body), backend paths)
            ("two requests in one write",
             [(request_bytes("GET", "/index.html"), "GET"), (close("GET", "/static/a.css"), "GET")],
             [(200, index), (200, css)], ["/index.html", "/static/a.css"]),
            ("HEAD then GET in one write",
             [(request_bytes("HEAD", "/index.html"), "HEAD"), (close("GET", "/static/a.css"), "GET")],
             [(200, b""), (200, css)], ["/index.html", "/static/a.css"]),
            ("HTTP/1.0 closes after one answer",
             [(request_bytes("GET", "/index.html", version="HTTP/1.0"), "GET")],
             [(200, index)], ["/index.html"]),
            ("HTTP/1.0 asking for keep-alive",
             [(request_bytes("GET", "/index.html", ["Connection: keep-alive"], version="HTTP/1.0"), "GET"),
              (close("GET", "/static/a.css"), "GET")],
             [(200, index), (200, css)], ["/index.html", "/static/a.css"]),
            ("refusal in the middle ends the connection",
             [(request_bytes("GET", "/index.html"), "GET"), (request_bytes("GET", "/secret.html"), "GET"),
              (close("GET", "/static/a.css"), "GET")],
             [(200, index), (403, b"<html><head></head><body><p><b>Forbidden</b></p></body></html>")],
             ["/index.html"]),
        ]
        for what, requests, expected, paths in rows:
            with self.subTest(what):
                self.backend.clear()
                with self.proxy.connect() as c:
                    c.send(b"".join(data for data, _ in requests))
                    got = []
                    for _, method in requests[:len(expected)]:
                        answer = c.read_response(method)
                        if answer is None:
                            break
                        got.append((answer.status, answer.body))
                    self.assertEqual(got, expected)
                    self.assertTrue(c.closed())
                self.assertEqual([r.path for r in self.backend.received()], paths)


if __name__ == "__main__":
    unittest.main()
