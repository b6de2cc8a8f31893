"""Slow clients: a request header must be complete within the keep-alive
time-out of the accept (or of the previous answer), and a request body must
keep a minimum rate; either ends the connection with its log line, and other
browsers are served meanwhile."""
import socket
import time
import unittest

from vlharness import Connection, ProxyTestCase, request_bytes, wait_for


def drip(sock, data, pause, limit):
    """Sends data a byte at a time; gives the number sent before the peer ended it."""
    end = time.time() + limit
    for i in range(len(data)):
        if time.time() > end:
            return i
        try:
            sock.sendall(data[i:i + 1])
        except OSError:
            return i
        time.sleep(pause)
    return len(data)


class SlowClients(ProxyTestCase):
    def test_header_deadline_counts_from_the_accept_and_from_the_last_answer(self):
        proxy = self.start_proxy(settings={"keep-alive-timeout": "1"})
        header = request_bytes("GET", "/fx/echo?n=1")
        cases = [("after the accept", b""), ("after an answer", request_bytes("GET", "/fx/echo?n=0"))]
        for name, first in cases:
            with self.subTest(name), Connection(proxy.port, timeout=10) as c:
                if first:
                    c.send(first)
                    self.assertEqual(c.read_response().status, 200)
                # A byte every 0.3 s: every wait is short, the whole header is not.
                sent = drip(c.sock, header, 0.3, 8)
                self.assertLess(sent, len(header))
                self.assertTrue(c.closed())
                # A browser that sends its request at once is served meanwhile.
                self.assertEqual(proxy.get("/fx/echo?n=2").status, 200)
        wait_for(lambda: proxy.activity().count("request header not complete in time") >= 2, timeout=5)

    def test_idle_connection_is_closed_quietly(self):
        proxy = self.start_proxy(settings={"keep-alive-timeout": "1"})
        with Connection(proxy.port, timeout=10) as c:
            self.assertTrue(c.closed())
        self.assertNotIn("request header not complete", proxy.activity())

    def test_body_below_the_minimum_rate_ends_the_connection(self):
        proxy = self.start_proxy(settings={"keep-alive-timeout": "1"})
        with Connection(proxy.port, timeout=10) as c:
            c.send(request_bytes("POST", "/fx/echo", ["Content-Type: text/plain", "Content-Length: 100000"]))
            sent = drip(c.sock, b"x" * 100, 0.1, 8)
            self.assertLess(sent, 100)
            self.assertTrue(c.closed())
        wait_for(lambda: "request body slower than 512 bytes a second" in proxy.activity(), timeout=5)
        self.assertFalse(any(line.startswith("POST") for line in self.backend_lines()))

    def test_body_at_a_fair_rate_is_taken(self):
        proxy = self.start_proxy(settings={"keep-alive-timeout": "1"})
        body = b"a=" + b"x" * 3000
        with Connection(proxy.port, timeout=10) as c:
            c.send(request_bytes("POST", "/fx/echo", ["Content-Type: text/plain",
                                                      "Content-Length: %d" % len(body)]))
            for i in range(0, len(body), 600):  # 600 bytes every 0.5 s, for 2.5 s
                c.send(body[i:i + 600])
                time.sleep(0.5)
            answer = c.read_response()
            self.assertEqual(answer.status, 200)
            self.assertIn(body, answer.body)


if __name__ == "__main__":
    unittest.main()
