"""The engine's fetch of a page's external scripts: the request a browser
would send (with its query, in the engine's canonical form), only for the
script elements a browser runs, kept as a browser's cache keeps it, and a
missing script not asked for again on every view; no connection to the web
server outlives the web server's close, whatever became of the scripts."""
import os
import threading
import time
import unittest

from vlharness import ProxyTestCase, request_bytes, start_bound, wait_for


def page(body):
    return ("<html><head><title>t</title></head><body>%s</body></html>\n" % body).encode("latin-1")


def script(made):
    """A script that makes a browser request made."""
    return ("location.href = '%s';\n" % made).encode()


# script path -> (status, extra header lines) the backend answers it with
CACHING = {
    "/c/max-age.js": (200, ["Cache-Control: max-age=600"]),
    "/c/no-store.js": (200, ["Cache-Control: no-store"]),
    "/c/no-cache.js": (200, ["Cache-Control: private, no-cache"]),
    "/c/expired.js": (200, ["Expires: Thu, 01 Jan 1970 00:00:00 GMT"]),
    "/c/missing.js": (404, []),
    "/c/failing.js": (500, []),
}
# how many of three views fetch the script
FETCHES = {"/c/max-age.js": 1, "/c/no-store.js": 3, "/c/no-cache.js": 3, "/c/expired.js": 3,
           "/c/missing.js": 1, "/c/failing.js": 1}

BIG = 500 * 1024  # one script a page may take; 20 of them pass the cache's byte bound


class ScriptFetch(ProxyTestCase):
    def setUp(self):
        files = {
            "c/page.html": page("".join('<script src="%s"></script>' % p for p in CACHING)),
            # a query-only src is the page's own address with that query
            "q/tool.html": page('<script src="?file=functions.js&amp;version=4.8.1"></script>'
                                '<script src="load.js?c=0&amp;load[]=core,utils"></script>'),
            "q/load.js": script("/q/from-load.html"),
            "t/types.html": page('<script type="text/html"><a href="/t/tpl.html"><%= title %></a></script>'
                                 '<script type="application/ld+json">{"url": "/t/ld.html"}</script>'
                                 '<script type="text/x-template" src="/t/tpl.js"></script>'
                                 '<script language="vbscript" src="/t/vb.js"></script>'
                                 '<script type="module" src="/t/mod.js"></script>'
                                 '<script type="text/javascript" src="/t/run.js"></script>'
                                 '<script language="JavaScript">location.href = "/t/inline.html";</script>'),
            "t/run.js": script("/t/from-run.html"),
            "d/dots.html": page('<script src="/open/.%2e/d/dots.js"></script>'
                                '<script src="/d/%2e%2e/admin/x.js?del=1"></script>'
                                '<script src="/d/%252e%252e/admin/y.js"></script>'
                                '<script src="/d/%2fadmin/z.js"></script>'),
            "d/dots.js": script("/d/from-dots.html"),
            "admin/x.js": script("/admin/gone.html"),
        }
        for i in range(20):
            files["b/p%d.html" % i] = page('<script src="/b/s%d.js"></script>' % i)
            files["b/s%d.js" % i] = b"// " + b"x" * BIG + b"\n"
        self.start_proxy(site=self.make_site(files), entry_points=["/c/page.html", "/q/tool.html", "/t/types.html",
                                                                   "/d/dots.html", "/b/*"],
                         unprotected=("/open",), settings={"process-javascript": "true"})
        plain = self.backend._answer
        site = self.backend.site

        def plain_body(path):
            with open(site + path, "rb") as f:
                return f.read()

        views = []

        def answer(sock, req):
            if req.path.endswith(".html") and not req.query and os.path.isfile(site + req.path):
                # every view of a page is new to the engine (nothing is replayed)
                views.append(req.path)
                body = plain_body(req.path).replace(b"</body>", b"<!-- view %d --></body>" % len(views))
                return self.backend._send(sock, req, 200, "OK", ["Content-Type: text/html"], body)
            if req.path == "/q/tool.html" and req.query:
                return self.backend._send(sock, req, 200, "OK", ["Content-Type: text/javascript"],
                                          script("/q/from-query.html"))
            if req.path in CACHING:
                status, lines = CACHING[req.path]
                body = script(req.path.replace(".js", ".html")) if status == 200 else b"gone"
                return self.backend._send(sock, req, status, "Status", ["Content-Type: text/javascript"] + lines,
                                          body)
            if req.path.startswith("/b/s"):
                lines = ["Content-Type: text/javascript", "Cache-Control: max-age=600"]
                return self.backend._send(sock, req, 200, "OK", lines, plain_body(req.path))
            return plain(sock, req)

        self.backend._answer = answer

    def fetched(self, path):
        return [r.target for r in self.backend.received() if r.path == path]

    def status(self, target):
        answer = self.proxy.get(target)
        self.assertIsNotNone(answer, target)
        return answer.status

    def test_scripts_are_fetched_with_their_query(self):
        self.assertEqual(self.status("/q/tool.html"), 200)
        targets = [r.target for r in self.backend.received()]
        self.assertIn("/q/tool.html?file=functions.js&version=4.8.1", targets)
        self.assertIn("/q/load.js?c=0&load[]=core,utils", targets)
        # both ran: what they would make a browser request passes
        self.assertEqual(self.status("/q/from-query.html"), 404)
        self.assertEqual(self.status("/q/from-load.html"), 404)
        self.assertEqual(self.status("/q/from-other.html"), 403)

    def test_only_scripts_a_browser_runs_are_run(self):
        self.assertEqual(self.status("/t/types.html"), 200)
        fetched = [r.path for r in self.backend.received() if r.path.endswith(".js")]
        self.assertEqual(fetched, ["/t/run.js"])
        self.assertEqual(self.status("/t/from-run.html"), 404)
        self.assertEqual(self.status("/t/inline.html"), 404)
        self.assertEqual(self.status("/t/ld.html"), 403)
        self.proxy.stop()
        self.assertNotRegex(self.proxy.activity(), r"(?i)script error|got '<'|SyntaxError")

    def test_dot_segments_resolve_as_for_a_browser(self):
        self.assertEqual(self.status("/d/dots.html"), 200)
        # the web server gets what the engine forwards for a browser's
        # request of the same link, and nothing a browser is refused
        sent = [r.target for r in self.backend.received() if r.path != "/d/dots.html"]
        self.assertEqual(sent, ["/d/dots.js", "/admin/x.js?del=1"])
        self.assertEqual(self.status("/d/from-dots.html"), 404)
        for target in ("/d/%252e%252e/admin/y.js", "/d/%2fadmin/z.js"):
            self.assertEqual(self.status(target), 400, target)
        self.assertEqual(self.status("/d/%2e%2e/admin/x.js?del=1"), 200)
        self.assertEqual(self.backend_lines()[-1], "GET /admin/x.js?del=1 HTTP/1.1")

    def test_bodies_are_kept_as_a_browser_keeps_them(self):
        for _ in range(3):
            self.assertEqual(self.status("/c/page.html"), 200)
        for path, count in FETCHES.items():
            self.assertEqual(len(self.fetched(path)), count, path)
        # the scripts that answered ran on every view
        for path in ("/c/max-age.html", "/c/no-store.html", "/c/expired.html"):
            self.assertEqual(self.status(path), 404, path)

    def test_kept_bodies_are_bounded_in_bytes(self):
        # 20 scripts of 500 KB each, every one kept ten minutes by its answer
        for i in range(20):
            self.assertEqual(self.status("/b/p%d.html" % i), 200)
        for i in range(20):
            self.assertEqual(len(self.fetched("/b/s%d.js" % i)), 1)
        # the first ones were let go for the later; the last are still kept
        self.assertEqual(self.status("/b/p0.html"), 200)
        self.assertEqual(self.status("/b/p19.html"), 200)
        self.assertEqual(len(self.fetched("/b/s0.js")), 2)
        self.assertEqual(len(self.fetched("/b/s19.js")), 1)


def backend_sockets(pid, port):
    """The TCP states ("01" established, "08" close-wait, ...) of the sockets
    process pid holds to port."""
    inodes = set()
    fd_dir = "/proc/%d/fd" % pid
    for fd in os.listdir(fd_dir):
        try:
            link = os.readlink(os.path.join(fd_dir, fd))
        except OSError:
            continue
        if link.startswith("socket:["):
            inodes.add(link[8:-1])
    states = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            cols = row.split()
            if cols[9] in inodes and int(cols[2].rsplit(":", 1)[1], 16) == port:
                states.append(cols[3])
    return sorted(states)


class ScriptFetchSockets(ProxyTestCase):
    def test_connections_the_web_server_closed_are_closed(self):
        # Pages whose script hangs past the page's script time or is dropped
        # without an answer, viewed over many connections at once; the web
        # server closes a connection after a second without a request.
        clients, views = 20, 500
        self.start_proxy(settings={"process-javascript": "true", "max-connections": str(clients)},
                         entry_points=["/p/*"], unprotected=("/s",))
        self.backend.idle_timeout = 1.0
        count = [0]
        lock = threading.Lock()

        def answer(sock, req):
            if req.path.startswith("/p/"):
                with lock:
                    count[0] += 1
                    n = count[0]
                kind = "hang" if n % 2 else "drop"
                body = ('<html><body><script src="/s/%s.js?v=%d"></script><p>view</p></body></html>\n'
                        % (kind, n)).encode()
                return self.backend._send(sock, req, 200, "OK", ["Content-Type: text/html"], body)
            if req.path == "/s/hang.js":
                time.sleep(2)
            return False  # no answer

        self.backend._answer = answer
        failures = []

        def client():
            with self.proxy.connect(timeout=30) as conn:
                for i in range(views // clients):
                    conn.send(request_bytes("GET", "/p/%d.html" % i))
                    page = conn.read_response()
                    if page is None or page.status != 200 or not page.body.endswith(b"</html>\n"):
                        failures.append(page and page.status_line)
                        return

        threads = [threading.Thread(target=client) for _ in range(clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(start_bound(120))
        self.assertFalse(any(t.is_alive() for t in threads), "a client still waits")
        self.assertEqual(failures, [])
        self.assertEqual(count[0], views)
        fetched = [r.path for r in self.backend.received() if r.path.startswith("/s/")]
        self.assertEqual(len(fetched), views)
        pid = self.proxy.inst.proc.pid
        port = self.backend.port
        left = wait_for(lambda: not backend_sockets(pid, port), timeout=start_bound(20), interval=0.2)
        self.assertTrue(left, "sockets to the web server left (TCP states): %r" % backend_sockets(pid, port))


if __name__ == "__main__":
    unittest.main()
