"""The accept thread and its client threads: connections are taken in turn,
the listen backlog holds the excess, and a stop ends every thread."""
import re
import socket
import time
import unittest

from vlharness import ProxyTestCase, request_bytes, wait_for


class ClientPool(ProxyTestCase):
    def test_more_connections_than_client_threads_are_served_in_turn(self):
        proxy = self.start_proxy(settings={"max-connections": "2", "keep-alive-timeout": "30"})
        socks = []
        for _ in range(4):
            socks.append(socket.create_connection(("127.0.0.1", proxy.port), timeout=5))
            time.sleep(0.2)  # keep the order of arrival
        try:
            # Both client threads wait on the first two connections, so the
            # requests of the last two are not answered yet.
            for i in (2, 3):
                socks[i].sendall(request_bytes("GET", "/fx/echo?n=%d" % i, ["Connection: close"]))
            for i in (2, 3):
                socks[i].settimeout(1.0)
                with self.assertRaises(socket.timeout):
                    socks[i].recv(1)
            # Ending a first connection frees a thread for the third, then the fourth.
            for first, waiting in ((0, 2), (1, 3)):
                socks[first].sendall(request_bytes("GET", "/fx/echo?n=%d" % first, ["Connection: close"]))
                socks[first].settimeout(10)
                self.assertTrue(socks[first].recv(65536).startswith(b"HTTP/1.1 200"))
                socks[waiting].settimeout(10)
                self.assertTrue(socks[waiting].recv(65536).startswith(b"HTTP/1.1 200"))
        finally:
            for s in socks:
                s.close()
        proxy.stop()
        self.assertEqual(len(re.findall(r"new client on socket", proxy.activity())), 4)

    def test_stop_with_connections_open_ends_every_thread(self):
        proxy = self.start_proxy(settings={"max-connections": "2", "keep-alive-timeout": "60"})
        idle = [socket.create_connection(("127.0.0.1", proxy.port), timeout=5) for _ in range(3)]
        try:
            wait_for(lambda: proxy.activity().count("new client on socket") >= 2, timeout=10)
            started = time.time()
            self.assertEqual(proxy.stop(), 0)
            # Idle keep-alive connections must not hold the stop for their time-out.
            self.assertLess(time.time() - started, 30)
            self.assertIn("Main process is shutting down", proxy.activity())
        finally:
            for s in idle:
                s.close()


if __name__ == "__main__":
    unittest.main()
