"""The accept thread and its client threads: open connections wait without a
thread, the client threads bound the requests in service, and a stop ends
every thread."""
import re
import socket
import time
import unittest

from vlharness import Connection, ProxyTestCase, request_bytes, wait_for


class ClientPool(ProxyTestCase):
    def test_idle_connections_hold_no_client_thread(self):
        proxy = self.start_proxy(settings={"max-connections": "2", "keep-alive-timeout": "30"})
        idle = [socket.create_connection(("127.0.0.1", proxy.port), timeout=5) for _ in range(4)]
        try:
            # Two connections that answered a request and four that never sent
            # one wait without a thread: a new browser is served at once.
            with Connection(proxy.port) as a, Connection(proxy.port) as b:
                for c in (a, b):
                    c.send(request_bytes("GET", "/fx/echo?n=1"))
                    self.assertEqual(c.read_response().status, 200)
                for i in range(3):
                    answer = proxy.get("/fx/echo?n=%d" % i)
                    self.assertIsNotNone(answer)
                    self.assertEqual(answer.status, 200)
                # The kept-alive connections are still served afterwards.
                for c in (a, b):
                    c.send(request_bytes("GET", "/fx/echo?n=2"))
                    self.assertEqual(c.read_response().status, 200)
        finally:
            for s in idle:
                s.close()
        proxy.stop()
        self.assertEqual(len(re.findall(r"new client on socket", proxy.activity())), 9)

    def test_client_threads_bound_the_requests_in_service(self):
        proxy = self.start_proxy(settings={"max-connections": "2", "keep-alive-timeout": "30"})
        conns = [Connection(proxy.port, timeout=15) for _ in range(3)]
        try:
            for c in conns:
                c.send(request_bytes("GET", "/fx/slow?delay=2"))
            # Two requests reach the web server; the third waits for a thread.
            wait_for(lambda: len(self.backend_lines()) >= 2, timeout=10)
            time.sleep(0.5)
            self.assertEqual(len(self.backend_lines()), 2)
            for c in conns:
                self.assertEqual(c.read_response().status, 200)
            self.assertEqual(len(self.backend_lines()), 3)
        finally:
            for c in conns:
                c.close()

    def test_stop_with_connections_open_ends_every_thread(self):
        # Idle keep-alive connections must not hold the stop for their time-out,
        # longer than any bound the stop is given.
        proxy = self.start_proxy(settings={"max-connections": "2", "keep-alive-timeout": "3600"})
        idle = [socket.create_connection(("127.0.0.1", proxy.port), timeout=5) for _ in range(3)]
        try:
            wait_for(lambda: proxy.activity().count("new client on socket") >= 2, timeout=10)
            self.assertEqual(proxy.stop(), 0)
            self.assertIn("Main process is shutting down", proxy.activity())
        finally:
            for s in idle:
                s.close()


if __name__ == "__main__":
    unittest.main()
