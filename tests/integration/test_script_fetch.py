"""The engine's fetch of a page's external scripts: the request a browser
would send (with its query, in the engine's canonical form), only for the
script elements a browser runs, kept as a browser's cache keeps it, and a
missing script not asked for again on every view."""
import os
import unittest

from vlharness import ProxyTestCase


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


if __name__ == "__main__":
    unittest.main()
