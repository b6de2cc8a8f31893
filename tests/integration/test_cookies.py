"""Cookies through the engine: a login session holds, a tampered session
cookie is refused, learned cookies survive a restart; the alert and
statistics files stay well-formed whatever the requests held, and the
counters match what was sent."""
import os
import re
import unittest
import xml.parsers.expat

from vlharness import ProxyTestCase, error_page, read_text, request_bytes

STRICT = ('<cookie-validation><enable>True</enable><strict>True</strict></cookie-validation>\n'
          '<statistics><collect-http>True</collect-http></statistics>')


def well_formed(path, root):
    """Parses the file with expat; gives the number of records under root."""
    text = read_text(path)
    depth = [0]
    records = [0]
    names = []

    def start(name, attrs):
        if depth[0] == 0:
            names.append(name)
        elif depth[0] == 1:
            records[0] += 1
        depth[0] += 1

    def end(name):
        depth[0] -= 1

    p = xml.parsers.expat.ParserCreate()
    p.StartElementHandler = start
    p.EndElementHandler = end
    p.Parse(text.encode("latin-1") if isinstance(text, str) else text, True)
    assert names == [root], names
    return records[0]


def set_cookies(answer):
    """name -> value of the answer's Set-Cookie lines (any case of the name)."""
    out = {}
    for value in answer.headers("Set-Cookie"):
        pair = value.split(";", 1)[0]
        name, _, v = pair.partition("=")
        out[name.strip()] = v.strip()
    return out


class Browser:
    """Keeps the cookies the engine sends, as a browser would."""

    def __init__(self, proxy):
        self.proxy = proxy
        self.jar = {}

    def cookie_line(self):
        return "Cookie: " + "; ".join("%s=%s" % kv for kv in self.jar.items())

    def get(self, target, cookie=None):
        headers = []
        line = cookie if cookie is not None else (self.cookie_line() if self.jar else None)
        if line:
            headers.append(line)
        answer = self.proxy.get(target, headers=headers)
        if answer is not None:
            self.jar.update(set_cookies(answer))
        return answer


class CookieSessionTest(ProxyTestCase):

    def test_a_login_session_holds_and_a_tampered_one_is_refused(self):
        proxy = self.start_proxy(extra=STRICT)
        browser = Browser(proxy)
        login = browser.get("/fx/login?user=ann")
        self.assertEqual(login.status, 200)
        self.assertIn("session", browser.jar)
        self.assertIn("theme", browser.jar)
        ids = [n for n in browser.jar if n not in ("session", "theme")]
        self.assertEqual(len(ids), 1, browser.jar)
        # The engine's identifier cookie comes first, with its flags.
        lines = login.headers("Set-Cookie")
        self.assertTrue(lines[0].startswith(ids[0] + "="), lines)
        self.assertIn("HttpOnly", lines[0])

        for _ in range(3):
            account = browser.get("/fx/account")
            self.assertEqual(account.status, 200)
            self.assertEqual(account.body, b"hello ann\n")
        # The web server never sees the identifier cookie.
        seen = [r.header("Cookie") for r in self.backend.received() if r.path == "/fx/account"]
        self.assertEqual(seen[-1], "session=%s; theme=plain" % browser.jar["session"])

        tampered = dict(browser.jar, session=browser.jar["session"][:-1] + "x")
        line = "Cookie: " + "; ".join("%s=%s" % kv for kv in tampered.items())
        self.assertEqual(proxy.exchange(request_bytes("GET", "/fx/account", [line, "Connection: close"]))[0][0].raw,
                         error_page(400))
        forged = "Cookie: session=%s; %s=%s" % (browser.jar["session"], ids[0], "0" * 16)
        self.assertEqual(browser.get("/fx/account", cookie=forged).raw, error_page(400))
        self.assertEqual(browser.get("/fx/account", cookie="Cookie: session=" + browser.jar["session"]).raw,
                         error_page(400))
        served = len([r for r in self.backend.received() if r.path == "/fx/account"])
        self.assertEqual(served, 3)

        counts = self.block_counts()
        self.assertEqual(counts.get("CookieTampering"), 3)
        self.assertEqual(counts.get("Blocked"), 3)
        self.assertEqual(counts.get("Allowed"), 4)
        alerts = self.proxy.alerts()
        self.assertEqual([a["alert-msg"][:23] for a in alerts],
                         ["cookie 'session' has be", "unknown cookie id", "missing cookie id"])
        self.assertTrue(all(a["action"] == "Denied" and a["status-code"] == "400" for a in alerts))
        self.assertNotIn(browser.jar["session"], read_text(self.proxy.inst.alert_file))
        well_formed(self.proxy.inst.stats_file, "stats")

    def test_a_foreign_cookie_is_dropped_not_alerted_as_an_attack(self):
        proxy = self.start_proxy(extra='<cookie-validation><enable>True</enable></cookie-validation>')
        for _ in range(2):
            answer = proxy.get("/index.html", headers=["Cookie: _ga=GA1.2.3; theme=dark"])
            self.assertEqual(answer.status, 200)
        self.assertEqual([r.header("Cookie") for r in self.backend.received()], [None, None])
        counts = self.block_counts()
        self.assertEqual((counts.get("Blocked"), counts.get("CookieTampering"), counts.get("DroppedCookies")), (0, 0, 4))
        self.assertEqual(counts.get("Allowed"), 2)
        # The repeat from the same client is counted, not written one by one.
        alerts = proxy.alerts()
        self.assertEqual([(a["alert-msg"], a["action"], a["status-code"]) for a in alerts][:1],
                         [("missing cookie id", "Dropped", "200")])
        self.assertEqual(len(alerts), 2, alerts)
        self.assertRegex(alerts[1]["alert-msg"],
                         r"^1 alert from this client since .* counted, not written one by one; the last: missing cookie id$")
        self.assertEqual((alerts[1]["action"], alerts[1]["status-code"]), ("Dropped", "200"))
        self.assertNotIn("missing cookie id", "".join(l for l in proxy.activity().splitlines() if "CVERR" in l))

    def test_learned_cookies_survive_a_restart(self):
        proxy = self.start_proxy(extra=STRICT)
        browser = Browser(proxy)
        self.assertEqual(browser.get("/fx/login?user=bob").status, 200)
        self.assertEqual(proxy.stop(), 0)
        sbmc = read_text(os.path.join(proxy.inst.root, proxy.inst.name, "sbm", "sbmc.dat"))
        self.assertTrue(sbmc.startswith("vX-3\n1\n"), sbmc)
        proxy.exit_code = None
        proxy.inst.start()
        account = browser.get("/fx/account")
        self.assertEqual(account.status, 200)
        self.assertEqual(account.body, b"hello bob\n")
        tampered = browser.cookie_line().replace("theme=plain", "theme=dark")
        self.assertEqual(browser.get("/fx/account", cookie=tampered).raw, error_page(400))

    def test_a_streamed_page_carries_the_identifier_cookie_with_its_header(self):
        proxy = self.start_proxy(extra=STRICT)
        browser = Browser(proxy)
        page = browser.get("/fx/chunked.html")
        self.assertEqual(page.framing, "chunked")
        self.assertEqual(len(browser.jar), 1, page.header_lines)
        # The set it names is stored: the browser's next requests pass with it,
        # and a cookie the server never set is refused.
        self.assertEqual(browser.get("/about.html").status, 200)
        self.assertEqual(browser.get("/about.html", cookie=browser.cookie_line() + "; extra=1").raw,
                         error_page(400))

    def test_hostile_request_text_keeps_the_logs_well_formed(self):
        proxy = self.start_proxy(extra=STRICT, methods=("GET",))
        refused = 0
        for b in range(256):
            ch = bytes([b])
            for data in (b"G" + ch + b"T / HTTP/1.0\r\n\r\n",
                         b"GET /p" + ch + b"q HTTP/1.0\r\n\r\n",
                         b"GET / HTTP/1.0\r\nCookie: a" + ch + b"=" + ch + b"\r\nX-H: " + ch + b"\r\n\r\n"):
                with proxy.connect() as c:
                    c.send(data)
                    if c.read_all().startswith(b"HTTP/1.1 4"):
                        refused += 1
        self.assertEqual(proxy.stop(), 0)
        records = well_formed(proxy.inst.alert_file, "alerts")
        # One client: the first alerts of each window one by one, the rest as
        # one record that counts them.
        total = 0
        counted = False
        for alert in proxy.alerts():
            m = re.match(r"(\d+) alerts? from this client since ", alert["alert-msg"])
            counted = counted or m is not None
            total += int(m.group(1)) if m else 1
        self.assertTrue(counted)
        self.assertLess(records, 100)
        self.assertGreaterEqual(total, refused)
        self.assertGreater(refused, 500)
        well_formed(proxy.inst.stats_file, "stats")


if __name__ == "__main__":
    unittest.main()
