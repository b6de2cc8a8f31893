"""What one client makes the engine learn cannot push out what another
browser holds: a client that asks for page after page of forms loses its own
oldest forms, never another client's."""
import re
import socket
import unittest
import urllib.parse

from vlharness import Connection, ProxyTestCase, request_bytes

ID_INPUT = re.compile(rb'<input name="([^"]+)" value="([0-9a-f]+)" type="hidden"/>')


class FromAddress(Connection):
    """A connection from another loopback address: another client to the engine."""

    def __init__(self, port, source, timeout=10.0):
        self.timeout = timeout
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0))
        self.buf = b""
        self.eof = False
        self.reset = False


class StoreShares(ProxyTestCase):
    def ask(self, source, target, method="GET", body=b"", headers=()):
        with FromAddress(self.proxy.port, source) as c:
            c.send(request_bytes(method, target, list(headers) + ["Connection: close"], body))
            return c.read_response(method)

    def test_a_flood_of_forms_leaves_another_clients_form(self):
        self.start_proxy(entry_points=("/fx/login.html", "/fx/many.html*"), unprotected=())
        page = self.ask("127.0.0.2", "/fx/login.html")
        self.assertEqual(page.status, 200)
        name, value = ID_INPUT.search(page.body).groups()

        # More forms than the whole store holds, all asked for by one client.
        for _ in range(210):
            answer = self.ask("127.0.0.1", "/fx/many.html?n=1000")
            self.assertEqual(answer.status, 200)
        self.assertEqual(len(ID_INPUT.findall(answer.body)), 1000)

        pairs = [(name.decode(), value.decode()), ("user", "alice"), ("password", "pw"), ("go", "Log in")]
        answer = self.ask("127.0.0.2", "/fx/signin", "POST", urllib.parse.urlencode(pairs).encode(),
                          ["Content-Type: application/x-www-form-urlencoded"])
        self.assertEqual(answer.status, 200, answer.body)
        self.assertIn("client 127.0.0.1 reached its share of 25000 forms", self.proxy.activity())


if __name__ == "__main__":
    unittest.main()
