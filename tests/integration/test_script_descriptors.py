"""Open descriptors under a steady load of pages that change on every view
(a token per view) with page scripts on (the default) and external scripts
that are missing, fail, are slow, too large or fine: every fetch of a script
gives its connection back, so the engine's descriptor count stays flat.
Labelled "long" (about half a minute); under the sanitizers it serves fewer
pages."""
import os
import threading
import time
import unittest

from vlharness import ProxyTestCase, serve_views
from test_page_memory import sanitized
from test_script_fetch import backend_sockets

BIG = 600 * 1024  # more than a page's scripts may be


def view_page(n):
    token = "%08x" % n
    scripts = ["/t/missing.js?v=%s" % token, "/t/failing.js?v=%s" % token, "/t/fine.js?v=%s" % token,
               "/t/%2fnever.js", "/t/gone.js"]
    if n % 200 == 0:
        scripts.append("/t/slow.js?v=%s" % token)
    if n % 200 == 100:
        scripts.append("/t/big.js?v=%s" % token)
    return ("<html><head><title>view</title></head><body>"
            "<form method=\"post\" action=\"/t/save\"><input type=\"hidden\" name=\"tok\" value=\"%s\">"
            "<input name=\"q\"></form><a href=\"/t/next.html?t=%s\">next</a>%s</body></html>\n"
            % (token, token, "".join('<script src="%s"></script>' % s for s in scripts))).encode()


class ScriptDescriptors(ProxyTestCase):
    def setUp(self):
        self.start_proxy(entry_points=["/t/page.html"], unprotected=(),
                         settings={"process-javascript": "true", "max-connections": "16"})
        plain = self.backend._answer
        lock = threading.Lock()
        views = [0]

        def answer(sock, req):
            send = self.backend._send
            js = ["Content-Type: text/javascript"]
            if req.path == "/t/page.html":
                with lock:
                    views[0] += 1
                    n = views[0]
                return send(sock, req, 200, "OK", ["Content-Type: text/html"], view_page(n))
            if req.path == "/t/failing.js":
                return send(sock, req, 500, "Internal Server Error", ["Content-Type: text/html"], b"<p>failed</p>")
            if req.path == "/t/fine.js":
                return send(sock, req, 200, "OK", js + ["Cache-Control: no-store"], b"var fine = 1;\n")
            if req.path == "/t/slow.js":
                time.sleep(1.5)
                return send(sock, req, 200, "OK", js, b"var slow = 1;\n")
            if req.path == "/t/big.js":
                return send(sock, req, 200, "OK", js, b"//" + b"x" * BIG + b"\n")
            return plain(sock, req)

        self.backend._answer = answer

    def descriptors(self):
        """Open descriptors, less the web-server connections the client
        threads keep between requests (one a thread at most, checked here)."""
        pid = self.proxy.inst.proc.pid
        kept = backend_sockets(pid, self.backend.port)
        self.assertLessEqual(len(kept), 16, kept)
        return len(os.listdir("/proc/%d/fd" % pid)) - len(kept)

    def serve(self, views):
        failures, waiting = serve_views(self.proxy, views, lambda i: "/t/page.html")
        self.assertFalse(waiting, "clients still waiting")
        self.assertEqual(failures, [])

    def test_descriptors_stay_flat(self):
        views = 400 if sanitized() else 2000
        self.serve(200)
        time.sleep(1)
        before = self.descriptors()
        self.serve(views)
        time.sleep(1)
        grown = self.descriptors() - before
        self.assertLess(grown, 10, "%d descriptors more after %d views" % (grown, views))
        # the scripts were asked for, every one of them (none is kept)
        fetched = [r.path for r in self.backend.received()]
        for path in ("/t/missing.js", "/t/failing.js", "/t/fine.js"):
            self.assertGreaterEqual(fetched.count(path), views, path)
        self.assertEqual([p for p in fetched if "never" in p], [])
        self.assertEqual(self.proxy.get("/t/page.html").status, 200)


if __name__ == "__main__":
    unittest.main()
