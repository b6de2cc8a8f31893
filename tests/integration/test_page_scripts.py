"""Page scripts: what a relayed page's scripts (and style text) would make a
browser request next passes the engine, a similar path that nothing offered
stays refused, and hostile scripts cost only their own page's learning."""
import re
import threading
import time
import unittest

from vlharness import ProxyTestCase, load_backend, start_bound

B = load_backend()

# page body, the request a browser would then make, a similar path never offered
ROWS = [
    ("<script>var a = document.createElement('option'); location.href = 'made.html';</script>",
     "/s/made.html", "/s/mad.html"),
    ("<script>location = 'loc.html';</script>", "/s/loc.html", "/s/loc2.html"),
    ("<script>window.open('pop.html?x=1', 'w');</script>", "/s/pop.html?x=1", "/s/pop.html?x=2"),
    ("<script>var i = new Image(); i.src = '/img/pre.gif';</script>", "/img/pre.gif", "/img/pre2.gif"),
    ("<script>document.write('<a href=\"wr.html\">w</a>');</script>", "/s/wr.html", "/s/wr2.html"),
    ("<script>document.write('<form name=f action=\"/post.cgi\"></form>');"
     "document.f.action = '/post2.cgi';</script>", "/post2.cgi", "/post3.cgi"),
    ("<form name=g action=\"/g.cgi\"><select name=s><option>a</select></form>"
     "<script>document.g.s.options[1] = new Option('b', 'b'); document.g.action = '/g2.cgi';</script>",
     "/g2.cgi", "/g3.cgi"),
    ("<form name=h action=\"/h.cgi\"><input type=hidden name=v value=1></form>"
     "<script>document.h.v.value = '2'; location.href = 'hv.html';</script>", "/s/hv.html", "/s/hw.html"),
    ("<a href=\"x.html\" onclick=\"location.href='click.html'; return false;\">x</a>",
     "/s/click.html", "/s/clack.html"),
    ("<a href=\"javascript:window.open('jsl.html')\">x</a>", "/s/jsl.html", "/s/jsm.html"),
    ("<script src=\"ext.js\"></script>", "/s/ext-made.html", "/s/ext-other.html"),
    ("<div style=\"background: url('/img/st.gif')\">x</div>", "/img/st.gif", "/img/su.gif"),
    ("<style>@import url(\"/css/imp.css\");</style>", "/css/imp.css", "/css/imq.css"),
    # the browser fetches the linked sheet first; its url() then passes
    ("<link rel=stylesheet href=\"/css/main.css\">", "/css/main.css /img/from-css.gif", "/img/from-cs.gif"),
]

FILES = {
    "s/ext.js": b"document.write('<a href=\"ext-made.html\">made</a>');\n",
    "css/main.css": b"body { background: url(../img/from-css.gif) }\n",
    "css/imp.css": b"p { color: red }\n",
    "hostile/ext.js": b"location.href = 'fetched.html';\n",
}


def page(body):
    return ("<html><head><title>t</title></head><body>%s</body></html>\n" % body).encode("latin-1")


class PageScripts(ProxyTestCase):
    def setUp(self):
        files = dict(FILES)
        for i, row in enumerate(ROWS):
            files["s/p%d.html" % i] = page(row[0])
        targets = {t.split("?")[0] for r in ROWS for t in r[1].split() + [r[2]]}
        for t in targets:
            files.setdefault(t.lstrip("/"), b"<html><body>ok</body></html>\n")
        files["hostile/loop.html"] = page("<script>for(;;){}</script><script>location.href='/after.html'</script>")
        files["hostile/deep.html"] = page("<script>function f(){ return f() + 1; } f();</script>")
        files["hostile/big.html"] = page("<script>var s = 'x'.repeat(1 << 29); s = s + s; s.indexOf('y');"
                                         "for(;;) s = s + s.length;</script>")
        files["hostile/write.html"] = page("<script>for(;;) document.write('<a href=\"w.html\">');</script>")
        files["hostile/many.html"] = page("<script src=\"ext.js\"></script>" * 10000)
        files["quick.html"] = page("<p>quick</p>")
        # pages that name paths a browser is refused
        files["s/reflect.html"] = page("<script src=\"/s/%252e%252e/admin/x.html?del=1\"></script>"
                                       "<script src=\"/s/%2fadmin/y.js?v=1\"></script>")
        files["open/page.html"] = page("<script src=\"/s/open.js\"></script><script src=\"app.js\"></script>")
        files["open/app.js"] = b"location.href = '/s/from-open.html';\n"
        files["admin/x.html"] = page("<p>admin</p>")
        files["cookie.html"] = page("<script>document.cookie = 'sc=1; path=/';</script>")
        self.site = self.make_site(files)
        self.start_proxy(site=self.site, entry_points=["/s/p%d.html" % i for i in range(len(ROWS))]
                         + ["/hostile/*", "/quick.html", "/cookie.html", "/s/reflect.html"],
                         unprotected=("/open",),
                         settings={"process-javascript": "true"})

    def status(self, target):
        answer = self.proxy.get(target)
        self.assertIsNotNone(answer, target)
        return answer.status

    def test_what_scripts_would_request_passes(self):
        for i, (body, wanted, other) in enumerate(ROWS):
            with self.subTest(page=body):
                requests = wanted.split()
                self.assertEqual(self.status(requests[-1]), 403)
                answer = self.proxy.get("/s/p%d.html" % i)
                self.assertEqual(answer.status, 200)
                # The page as sent, but for the identifier input of each form.
                relayed = re.sub(rb'<input name="[^"]+" value="[0-9a-f]+" type="hidden"/>', b"", answer.body)
                self.assertIn(body.encode("latin-1")[:40], relayed)
                for target in requests:
                    self.assertEqual(self.status(target), 200, target)
                self.assertEqual(self.status(other), 403)

    def test_cookies_scripts_set_are_accepted_back(self):
        answer = self.proxy.get("/cookie.html")
        self.assertEqual(answer.status, 200)
        ids = [v.split(";")[0] for v in answer.headers("Set-Cookie")]
        self.assertTrue(ids, answer.raw)
        jar = "; ".join(ids)
        for value, passes in (("1", True), ("1; other=1", False)):
            self.backend.clear()
            answer = self.proxy.get("/quick.html", headers=["Cookie: %s; sc=%s" % (jar, value)])
            sent = [r.header("Cookie") or "" for r in self.backend.received()]
            self.assertEqual(answer.status == 200 and any(c == "sc=" + value for c in sent), passes,
                             (value, answer.status, sent))

    def rss_kb(self):
        with open("/proc/%d/status" % self.proxy.inst.proc.pid) as f:
            return int(re.search(r"^VmRSS:\s+(\d+)", f.read(), re.M).group(1))

    def test_hostile_pages_are_relayed_and_stopped_within_budget(self):
        self.assertEqual(self.status("/quick.html"), 200)
        before = self.rss_kb()
        for name in ("loop", "deep", "big", "write", "many"):
            with self.subTest(page=name):
                done = {}

                def relay():
                    start = time.monotonic()
                    done["answer"] = self.proxy.get("/hostile/%s.html" % name)
                    done["seconds"] = time.monotonic() - start

                t = threading.Thread(target=relay)
                t.start()
                # other clients are served meanwhile: while the endless
                # loop runs, another page comes back
                self.assertEqual(self.status("/quick.html"), 200)
                if name == "loop":
                    self.assertTrue(t.is_alive() or done.get("seconds", 0) >= 0.9)
                t.join(start_bound(30))
                self.assertFalse(t.is_alive())
                answer = done["answer"]
                self.assertEqual(answer.status, 200)
                self.assertTrue(answer.body.endswith(b"</html>\n"))
        # the loop page's later script no longer ran, 10,000 script tags
        # fetched a bounded number of scripts
        self.assertEqual(self.status("/after.html"), 403)
        fetched = [l for l in self.backend_lines() if l.startswith("GET /hostile/ext.js")]
        self.assertLessEqual(len(fetched), 16)
        self.assertIn("script stopped", self.proxy.activity())
        # what the pages took is given back (a little stays with the threads)
        self.assertLess(self.rss_kb() - before, 128 * 1024)


    def test_the_engine_fetches_only_what_a_browser_may(self):
        # a page that names a refused path does not make the engine fetch it
        self.assertEqual(self.status("/s/reflect.html"), 200)
        # a page the engine does not protect has nothing fetched
        self.assertEqual(self.status("/open/page.html"), 200)
        fetched = [l for l in self.backend_lines() if not l.startswith("GET /s/reflect.html ")
                   and not l.startswith("GET /open/page.html ")]
        self.assertEqual(fetched, [])
        self.assertEqual(self.status("/admin/x.html"), 403)
        self.assertEqual(self.status("/s/from-open.html"), 403)
        # the same script of a protected page is fetched and run
        self.assertEqual(self.status("/s/p10.html"), 200)
        self.assertIn("GET /s/ext.js HTTP/1.1", self.backend_lines())


if __name__ == "__main__":
    unittest.main()
