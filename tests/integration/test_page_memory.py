"""Resident memory under a steady load of pages, with page scripts on (the
default): pages with and without scripts, over keep-alive connections, leave
nothing behind once the engine is warm. Labelled "long" (about half a
minute); under the sanitizers it serves fewer pages and does not measure."""
import re
import time
import unittest

from vlharness import ProxyTestCase, binary, serve_views

LINKS = "".join('<li><a href="/m/item%d.html">item %d</a> <img src="/m/i%d.gif" alt="">' % (i, i, i)
                for i in range(40))
PAGES = {
    # about 2 KB of links and images, no script
    "m/plain.html": "<html><head><title>plain</title></head><body><ul>%s</ul></body></html>\n" % LINKS,
    # a small inline and external script, an event handler, a promise
    "m/script.html": "<html><head><title>script</title><script src=\"/m/app.js\"></script></head><body><ul>%s</ul>"
                     "<a href=\"/m/x.html\" onclick=\"go(this)\">x</a><script>var n = document.links.length;"
                     "Promise.resolve(n).then(function (k) { if (k > 10) location.href = '/m/more.html'; });"
                     "</script></body></html>\n" % LINKS,
    "m/app.js": "function go(a) { a.href = '/m/went.html'; }\n"
                "document.write('<a href=\"/m/written.html\">w</a>');\n",
    "m/more.html": "<html><body>more</body></html>\n",
    "m/went.html": "<html><body>went</body></html>\n",
    "m/written.html": "<html><body>written</body></html>\n",
}


def sanitized():
    with open(binary("vl"), "rb") as f:
        return b"__asan_init" in f.read()


class PageMemory(ProxyTestCase):
    def setUp(self):
        self.start_proxy(site=self.make_site(PAGES), entry_points=["/m/plain.html", "/m/script.html"], unprotected=(), settings={"max-connections": "16"})

    def rss_kb(self):
        with open("/proc/%d/status" % self.proxy.inst.proc.pid) as f:
            return int(re.search(r"^VmRSS:\s+(\d+)", f.read(), re.M).group(1))

    def serve(self, views, clients=4):
        """views pages over clients keep-alive connections, with and without
        scripts in turn; every answer must be the whole page."""
        failures, waiting = serve_views(self.proxy, views, lambda i: "/m/script.html" if i % 2 else "/m/plain.html",
                                        clients)
        self.assertFalse(waiting, "clients still waiting")
        self.assertEqual(failures, [])

    def quiet_rss_kb(self):
        """The resident size once the engine had a moment without pages (the
        script threads then give back what ended pages left)."""
        time.sleep(2)
        return self.rss_kb()

    def test_resident_memory_stays_flat(self):
        asan = sanitized()
        self.serve(200 if asan else 1000)
        before = self.quiet_rss_kb()
        self.serve(400 if asan else 4000)
        grown = self.quiet_rss_kb() - before
        # what the scripts would make a browser request was learned, and only that
        self.assertEqual(self.proxy.get("/m/other.html").status, 403)
        for target in ("/m/more.html", "/m/went.html", "/m/written.html"):
            self.assertEqual(self.proxy.get(target).status, 200, target)
        if not asan:
            # about 100 KB a page once; a few bytes a page now (learned data
            # does not grow: every view offers the same links)
            self.assertLess(grown, 8 * 1024, "resident size grew by %d KB over 4000 pages" % grown)


if __name__ == "__main__":
    unittest.main()
