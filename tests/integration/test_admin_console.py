"""The administration console over raw sockets: its limits and refusals.

The browser test (tests/browser) covers the pages and flows; this one runs
in every build, sanitizer builds included, and sends what no browser sends.
"""
import hashlib
import os
import re
import shutil
import socket
import struct
import threading
import time
import unittest

import vlharness as h

PASSWORD = "pass word"


def connect(port, source="127.0.0.1", timeout=15.0):
    """A connection to the console from a source address of 127.0.0.0/8."""
    return socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0))


def read_to_end(s):
    out = b""
    while True:
        try:
            chunk = s.recv(65536)
        except (ConnectionResetError, socket.timeout):
            break
        if not chunk:
            break
        out += chunk
    return out


def exchange(port, data, timeout=60.0, source="127.0.0.1"):
    """Sends data, reads until the console closes; the whole answer (b"" for none)."""
    with connect(port, source, timeout) as s:
        try:
            s.sendall(data)
        except OSError:
            return b""
        return read_to_end(s)


HOST = "127.0.0.1"


def request(method, target, headers=(), body=b"", host=None):
    host = host or HOST
    lines = ["%s %s HTTP/1.1" % (method, target), "Host: %s" % host] + list(headers)
    if method == "POST":
        lines.append("Content-Length: %d" % len(body))
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


class AdminConsoleTest(unittest.TestCase):
    def start(self, client_ips=()):
        self.inst = h.Instance("Console")
        self.addCleanup(self.inst.cleanup)
        global HOST
        self.console = h.free_port()
        HOST = "127.0.0.1:%d" % self.console
        digest = hashlib.md5(PASSWORD.encode("latin-1")).hexdigest()
        ips = "".join("<client-ip>%s</client-ip>" % ip for ip in client_ips)
        extra = ("<remote-admin><enable>True</enable><listen-port>%d</listen-port>"
                 "<password>%s</password><client-ips>%s</client-ips></remote-admin>" % (self.console, digest, ips))
        self.inst.configure(lists={"extra": extra})
        self.inst.start()
        self.assertTrue(h.wait_for(lambda: self.connectable(), timeout=h.start_bound(10.0)), "console not listening")
        self.addCleanup(self.check_stop)

    def connectable(self):
        try:
            socket.create_connection(("127.0.0.1", self.console), timeout=1).close()
            return True
        except OSError:
            return False

    def check_stop(self):
        self.assertEqual(self.inst.stop(), 0)

    def log_in(self):
        return self.log_in_with(PASSWORD)

    def log_in_with(self, password, source="127.0.0.1"):
        answer = exchange(self.console, self.log_in_request(password), source=source)
        # Sent on to the statistics page, so a reload posts nothing again.
        self.assertTrue(answer.startswith(b"HTTP/1.1 303 See Other\r\n"), answer[:400])
        self.assertIn(b"\r\nLocation: /show_stats\r\n", answer)
        m = re.search(rb"Set-Cookie: vladmin=([0-9a-f]{64}); Path=/; HttpOnly; SameSite=Strict", answer)
        self.assertIsNotNone(m, answer[:400])
        return "Cookie: vladmin=" + m.group(1).decode()

    def log_in_request(self, password):
        return request("POST", "/process_password", ["Origin: http://127.0.0.1:%d" % self.console],
                       b"password=" + password.replace(" ", "+").encode())

    def test_refusals_and_limits(self):
        self.start()
        port = self.console
        # Pages behind the log-in, with and without a session.
        self.assertIn(b"<h1>Log In</h1>", exchange(port, request("GET", "/show_stats")))
        cookie = self.log_in()
        self.assertIn(b"Runtime Statistics", exchange(port, request("GET", "/SHOW_STATS", [cookie])))
        # The edit pages come from the installed html folder, though -path names another folder.
        self.assertTrue(exchange(port, request("GET", "/ssl", [cookie])).startswith(b"HTTP/1.1 200 OK"))
        self.assertIn(b"<h1>Log In</h1>", exchange(port, request("GET", "/show_stats?x=1", [cookie])))
        self.assertIn(b"<h1>Log In</h1>", exchange(port, request("GET", "/show_stats", ["Cookie: vladmin=00"])))
        self.assertIn(b"404 Not Found", exchange(port, request(
            "POST", "/update_properties", [cookie, "Origin: http://127.0.0.1:%d" % port], b"page=..%2F..%2Fx")))
        # Methods, request lines and headers outside the limits get no answer.
        for data in (request("PUT", "/"), request("OPTIONS", "/"), b"GET / HTTP/1.1\r\nHost: " + b"a" * 8200 + b"\r\n\r\n",
                     b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + b"X-A: b\r\n" * 120 + b"\r\n",
                     b"POST /process_password HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 70000\r\n\r\nx",
                     b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n",
                     b"\r\n\r\n"):
            self.assertEqual(exchange(port, data), b"", data[:60])
        # Another host name (DNS rebinding) and a post from another origin.
        self.assertIn(b"400 Bad Request", exchange(port, request("GET", "/", host="attacker.example:%d" % port)))
        forged = exchange(port, request("POST", "/update_properties", [cookie, "Origin: http://evil.example"],
                                        b"page=advanced&passiveMode=1&submit=Save"))
        self.assertIn(b"403 Forbidden", forged)
        self.assertEqual(exchange(port, request("POST", "/update_properties", [cookie],
                                                b"page=advanced&passiveMode=1&submit=Save"))[:22],
                         b"HTTP/1.1 403 Forbidden")
        self.assertNotIn("<passive-mode", h.read_text(self.inst.props_file))
        # A posted setting with a control character is refused, the file untouched.
        answer = exchange(port, request("POST", "/update_properties",
                                        [cookie, "Referer: http://127.0.0.1:%d/server_info" % port],
                                        b"page=server_info&hostName=a%0D%0Ab&submit=Save"))
        self.assertIn(b"control characters are not allowed", answer)
        # Failed log-ins slow the address down.
        for _ in range(5):
            exchange(port, request("POST", "/process_password", ["Origin: http://127.0.0.1:%d" % port],
                                   b"password=wrong"))
        answer = exchange(port, request("POST", "/process_password", ["Origin: http://127.0.0.1:%d" % port],
                                        b"password=" + PASSWORD.replace(" ", "+").encode()))
        self.assertIn(b"Too many failed log-ins", answer)
        # Images with their own types.
        self.assertIn(b"Content-Type: image/gif", exchange(port, request("GET", "/spacer.gif")))

    def test_stalled_connections_lock_no_one_out(self):
        self.start()
        port = self.console
        cookie = self.log_in()

        def closed_within(sock, seconds):
            sock.settimeout(seconds)
            try:
                return sock.recv(1) == b""
            except ConnectionResetError:
                return True
            except socket.timeout:
                return False

        # Four connections that send a request line and stop, from the
        # operator's own address: the operator is answered at once.
        stalled = [socket.create_connection(("127.0.0.1", port), timeout=5) for _ in range(4)]
        for s in stalled:
            self.addCleanup(s.close)
            s.sendall(b"GET /show_stats HTTP/1.1\r\n")
        answer = exchange(port, request("GET", "/show_stats", [cookie]), timeout=5)
        self.assertIn(b"Runtime Statistics", answer)
        # A later connection from the address replaces those that wait (a
        # browser's connections of the same half second may wait together).
        time.sleep(0.6)
        late = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.addCleanup(late.close)
        late.sendall(b"GET / HTTP/1.1\r\n")
        self.assertTrue(all(closed_within(s, 5) for s in stalled))
        # One that sends nothing at all goes after a short wait.
        silent = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.addCleanup(silent.close)
        self.assertTrue(closed_within(silent, 8))
        self.assertIn(b"Runtime Statistics", exchange(port, request("GET", "/show_stats", [cookie])))

    def test_request_in_pieces_survives_churn(self):
        """Others opening connections that send one byte do not crowd out a request sent in two parts."""
        self.start()
        port = self.console
        cookie = self.log_in()
        stop = threading.Event()

        def churn():
            # 4 connections from each of 40 addresses every 0.4 s, spread
            # evenly; each sends one byte and is closed a second later.
            held = []
            step = 0.4 / 160
            next_at = time.monotonic()
            while not stop.is_set():
                for a in range(2, 42):
                    for _ in range(4):
                        try:
                            s = connect(port, "127.0.0.%d" % a, timeout=0.5)
                            s.send(b"G")
                            held.append((time.monotonic(), s))
                        except OSError:
                            pass
                        while held and held[0][0] < time.monotonic() - 1:
                            held.pop(0)[1].close()
                        next_at += step
                        stop.wait(max(0.0, next_at - time.monotonic()))
            for _, s in held:
                s.close()

        churner = threading.Thread(target=churn)
        churner.start()
        self.addCleanup(churner.join)
        self.addCleanup(stop.set)
        time.sleep(1.5)
        whole = request("GET", "/show_stats", [cookie])
        served = 0
        for _ in range(5):
            with connect(port) as s:
                s.sendall(whole[:30])
                time.sleep(0.3)
                try:
                    s.sendall(whole[30:])
                except OSError:
                    continue
                served += b"Runtime Statistics" in read_to_end(s)
        stop.set()
        self.assertEqual(served, 5)

    def test_password_checks_are_paced_across_addresses(self):
        self.start()
        port = self.console
        cookie = self.log_in()
        # A session token shown from another address is refused but stays its owner's.
        stats = request("GET", "/show_stats", [cookie])
        self.assertIn(b"<h1>Log In</h1>", exchange(port, stats, source="127.0.0.9"))
        self.assertIn(b"Runtime Statistics", exchange(port, stats))

        # Forty guesses from forty addresses at once: ten are checked at
        # once, the rest ten a second; each address stays within its own limit.
        answers = {}

        def guess(a):
            answers[a] = exchange(port, self.log_in_request("guess %d" % a), source="127.0.0.%d" % a)

        started = time.monotonic()
        guessers = [threading.Thread(target=guess, args=(a,)) for a in range(10, 50)]
        for g in guessers:
            g.start()
        time.sleep(0.3)
        # Meanwhile a logged-in session is served, and the operator gets in.
        self.assertIn(b"Runtime Statistics", exchange(port, stats))
        self.log_in()
        for g in guessers:
            g.join()
        elapsed = time.monotonic() - started
        self.assertEqual(sorted(answers), list(range(10, 50)))
        for a, answer in answers.items():
            self.assertIn(b"Wrong password.", answer, a)
        self.assertGreater(elapsed, 2.8)

    def test_log_in_flood_locks_no_one_out(self):
        """Guesses waiting their turn from more addresses than the console holds
        connections: logged-in pages are all served meanwhile, and the right
        password from a fresh address gets in."""
        self.start()
        port = self.console
        cookie = self.log_in()
        stop = threading.Event()
        addresses = ["127.0.1.%d" % a for a in range(1, 101)]
        guessed = [0]

        def guesser(k):
            n = k
            while not stop.is_set():
                try:
                    answer = exchange(port, self.log_in_request("guess"), timeout=15,
                                      source=addresses[n % len(addresses)])
                except OSError:
                    answer = b""
                guessed[0] += 1
                n += 7
                # A refused guess comes back at once: a short pause keeps the loop sane.
                stop.wait(0.05 if b"checking too many" in answer else 0)

        guessers = [threading.Thread(target=guesser, args=(k,)) for k in range(100)]
        for g in guessers:
            g.start()
        self.addCleanup(lambda: [g.join() for g in guessers])
        self.addCleanup(stop.set)
        time.sleep(1.5)
        stats = request("GET", "/show_stats", [cookie])
        pages = []
        for _ in range(10):
            pages.append(exchange(port, stats, timeout=15))
            time.sleep(0.2)
        # The operator, from an address that never guessed, tries until let in.
        operator = b""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            operator = exchange(port, self.log_in_request(PASSWORD), timeout=15, source="127.0.2.1")
            if operator.startswith(b"HTTP/1.1 303 See Other\r\n"):
                break
            time.sleep(1)
        stop.set()
        for g in guessers:
            g.join()
        self.assertGreater(guessed[0], 100)
        for n, page in enumerate(pages):
            self.assertIn(b"Runtime Statistics", page, "page request %d: %r" % (n, page[:200]))
        self.assertTrue(operator.startswith(b"HTTP/1.1 303 See Other\r\n"), operator[:400])
        self.assertIn(b"Set-Cookie: vladmin=", operator)

    def test_guess_reset_before_its_check_counts_as_failed(self):
        self.start()
        port = self.console
        # Forty guesses at once from forty addresses: ten are checked at once,
        # the rest wait their turn, so the guesses below wait too.
        answers = {}

        def guess(a):
            answers[a] = exchange(port, self.log_in_request("guess %d" % a), source="127.0.0.%d" % a)

        guessers = [threading.Thread(target=guess, args=(a,)) for a in range(10, 50)]
        for g in guessers:
            g.start()
        self.addCleanup(lambda: [g.join() for g in guessers])
        time.sleep(0.5)
        # Four guesses from one address, each reset while it waits: they
        # count as its failed tries, so the fourth puts the address on hold.
        for _ in range(4):
            s = connect(port, "127.0.0.200")
            s.sendall(self.log_in_request("guess"))
            time.sleep(0.1)
            s.setblocking(False)
            self.assertRaises(BlockingIOError, s.recv, 1)  # still waiting for its turn
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()
        answer = exchange(port, self.log_in_request(PASSWORD), source="127.0.0.200")
        self.assertIn(b"Too many failed log-ins from this address", answer)
        for g in guessers:
            g.join()
        self.assertEqual(sorted(answers), list(range(10, 50)))
        for a, answer in answers.items():
            self.assertIn(b"Wrong password.", answer, a)
        self.assertIn("[0:127.0.0.200] log-in closed before its check", self.inst.activity())

    def test_refused_save_comes_back_as_typed(self):
        self.start()
        port = self.console
        cookie = self.log_in()
        with open(self.inst.props_file) as f:
            before = f.read()
        referer = "Referer: http://127.0.0.1:%d/server_info" % port
        answer = exchange(port, request("POST", "/update_properties", [cookie, referer],
                                        b"page=server_info&webServerName=shop&webServerPort=70000"
                                        b"&listenPort=abc&siteTest=1&submit=Save"))
        self.assertIn(b"Nothing was changed.", answer)
        self.assertIn(b"Web server port must be a whole number", answer)
        self.assertIn(b"Listen port must be a whole number", answer)
        self.assertRegex(answer, rb'name="webServerPort"[^>]*value="70000" class="refused"')
        self.assertRegex(answer, rb'name="listenPort"[^>]*value="abc" class="refused"')
        self.assertRegex(answer, rb'name="webServerName" value="shop">')
        self.assertRegex(answer, rb'name="siteTest" value="1" checked>')
        self.assertEqual(h.read_text(self.inst.props_file), before)
        # The statistics switch shows what the file holds (off).
        self.assertRegex(exchange(port, request("GET", "/logging", [cookie])),
                         rb'name="statisticlog" value="0" CHECKED>')
        # A page the console does not have answers in its frame, with a way back.
        answer = exchange(port, request("POST", "/update_properties", [cookie, referer], b"page=nowhere"))
        self.assertTrue(answer.startswith(b"HTTP/1.1 404 Not Found"))
        self.assertIn(b'<a href="show_stats">', answer)

    def test_save_keeps_another_writers_change(self):
        """A save from the browser console lands on the file as another writer left it."""
        self.start()
        port = self.console
        cookie = self.log_in()
        referer = "Referer: http://127.0.0.1:%d/server_info" % port
        text = h.read_text(self.inst.props_file)
        self.assertNotIn("mail.other", text)
        with open(self.inst.props_file, "w") as f:
            f.write(text.replace("</Veltra-properties>",
                                 "<smtp-alert><server>mail.other</server></smtp-alert></Veltra-properties>"))
        answer = exchange(port, request("POST", "/update_properties", [cookie, referer],
                                        b"page=server_info&webServerPort=8181&submit=Save"))
        self.assertIn(b"Saved.", answer)
        text = h.read_text(self.inst.props_file)
        self.assertIn("<server>mail.other</server>", text)
        self.assertIn("<web-server-port>8181</web-server-port>", text)

        off = '<passive-mode values="True,False" default="False">False</passive-mode>'
        self.assertIn(off, text)
        with open(self.inst.props_file, "w") as f:
            f.write(text.replace(off, off.replace(">False<", ">True<")))
        answer = exchange(port, request("POST", "/do_change_password", [cookie, referer],
                                        b"password=pass+word&new_password=other&retype=other"))
        self.assertTrue(answer.startswith(b"HTTP/1.1 303 See Other\r\n"), answer[:300])
        self.assertIn(b"\r\nLocation: /show_stats\r\n", answer)
        cookie = "Cookie: " + re.search(rb"Set-Cookie: (vladmin=[0-9a-f]{64})", answer).group(1).decode()
        # The page it leads to says what happened, once.
        self.assertIn(b"The password was changed.", exchange(port, request("GET", "/show_stats", [cookie])))
        answer = exchange(port, request("GET", "/show_stats", [cookie]))
        self.assertIn(b"Runtime Statistics", answer)
        self.assertNotIn(b"The password was changed.", answer)
        text = h.read_text(self.inst.props_file)
        self.assertIn(off.replace(">False<", ">True<"), text)
        self.assertIn("<server>mail.other</server>", text)
        self.assertRegex(text, r"<password>\$pbkdf2-sha256\$")

        # A file that no longer reads is left as it is, and the page says so.
        with open(self.inst.props_file, "w") as f:
            f.write("<Veltra-properties><web-server-name>x</web")
        cookie = self.log_in_with("other")
        answer = exchange(port, request("POST", "/update_properties", [cookie, referer],
                                        b"page=server_info&webServerPort=8282&submit=Save"))
        self.assertIn(b"could not be written to the properties file", answer)
        self.assertEqual(h.read_text(self.inst.props_file), "<Veltra-properties><web-server-name>x</web")
        self.assertEqual(self.inst.stop(), 0)
        self.assertIn("no longer reads as a properties file", self.inst.activity())

    def test_allow_list(self):
        self.start(client_ips=("10.1.2.3",))
        self.assertEqual(exchange(self.console, request("GET", "/")), b"")

    def test_loopback_only_without_allow_list(self):
        self.start()
        with open("/proc/net/tcp") as f:
            listening = [l.split() for l in f.readlines()[1:]]
        local = ["%s" % l[1] for l in listening if l[3] == "0A" and int(l[1].split(":")[1], 16) == self.console]
        self.assertEqual(local, ["0100007F:%04X" % self.console])
        self.assertEqual(self.inst.stop(), 0)
        self.assertIn("listens on 127.0.0.1 only", self.inst.activity())


if __name__ == "__main__":
    unittest.main()
