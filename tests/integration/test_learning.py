"""What the engine learns from the pages it relays: the resources a page
links become open, a link with a query carries the engine's identifier,
everything else stays refused, and what was learned survives a restart
(a damaged learned-data file is read up to the damage)."""
import os
import re
import unittest

from vlharness import ProxyTestCase, load_backend

B = load_backend()

INDEX = (b'<html><head><title>Shop</title></head><body>\n'
         b'<a href="about.html">About</a>\n'
         b'<a href="list.html?page=2">Next</a>\n'
         b'<img src="img/logo.png">\n'
         b'</body></html>\n')
PAGES = {
    "index.html": INDEX,
    "about.html": b"<html><body><p>about</p></body></html>\n",
    "list.html": b"<html><body><p>list</p></body></html>\n",
    "secret.html": b"<html><body><p>secret</p></body></html>\n",
    "img/logo.png": B.PNG,
}
LINKED = ["/about.html", "/img/logo.png"]
NOT_LINKED = ["/secret.html", "/list.html?page=3", "/list.html"]
ID_LINK = re.compile(rb'href="list\.html\?page=2(&[^"]+)"')


class Learning(ProxyTestCase):
    def setUp(self):
        self.site = self.make_site(PAGES)
        self.start_proxy(site=self.site, entry_points=("/index.html",), unprotected=())

    def data_file(self):
        return os.path.join(self.proxy.inst.root, self.proxy.inst.name, "sbm", "sbmr.dat")

    def restart(self):
        self.assertEqual(self.proxy.stop(), 0)
        self.proxy.exit_code = None
        self.proxy.inst.start()

    def assertOpen(self, target, forwarded=None):
        self.backend.clear()
        answer = self.proxy.get(target)
        self.assertIsNotNone(answer, target)
        self.assertEqual(answer.status, 200, target)
        self.assertEqual(self.backend_lines(), ["GET %s HTTP/1.1" % (forwarded or target)])

    def assertRefused(self, target):
        self.backend.clear()
        self.assertPage(self.proxy.get(target), 403)
        self.assertEqual(self.backend.received(), [])

    def test_linked_resources_open_and_survive_a_restart(self):
        for target in LINKED + NOT_LINKED:
            with self.subTest(before=target):
                self.assertRefused(target)

        page = self.proxy.get("/index.html")
        self.assertEqual(page.status, 200)
        m = ID_LINK.search(page.body)
        self.assertIsNotNone(m, page.body)
        param = m.group(1).decode()
        # the identifier is the only change, and the length tells it
        self.assertEqual(page.body, INDEX.replace(b"page=2", b"page=2" + m.group(1)))
        self.assertEqual(page.header("Content-Length"), str(len(page.body)))
        tampered = param[:param.rindex("=") + 1] + "0bad"

        def check():
            for target in LINKED:
                with self.subTest(open=target):
                    self.assertOpen(target)
            with self.subTest(open="link with its identifier"):
                # followed as the browser got it; the web server never sees the identifier
                self.assertOpen("/list.html?page=2" + param, "/list.html?page=2")
            for target in NOT_LINKED + ["/list.html?page=2" + tampered]:
                with self.subTest(refused=target):
                    self.assertRefused(target)

        check()
        self.restart()
        self.assertTrue(os.path.isfile(self.data_file()))
        check()
        # the page offers the same identifier after the restart
        self.assertIn(param.encode(), self.proxy.get("/index.html").body)

    def test_a_damaged_learned_data_file_is_read_up_to_the_damage(self):
        self.assertEqual(self.proxy.stop(), 0)
        os.makedirs(os.path.dirname(self.data_file()), exist_ok=True)
        with open(self.data_file(), "w") as f:
            f.write("vX-2\n3\n16\n"
                    "about.html\n1700000000\n"
                    "list.html?page=2, 1a2b\nnot a time\n"
                    "img/logo.png\n1700000000\n")
        self.proxy.exit_code = None
        self.proxy.inst.start()
        self.assertOpen("/about.html")
        self.assertRefused("/img/logo.png")
        self.assertRefused("/list.html?page=2")
        self.assertEqual(self.proxy.stop(), 0)  # the activity log is complete once the engine stopped
        self.assertRegex(self.proxy.activity(), r"sbmr\.dat: line 7 is damaged \(bad time\); 1 resources were read")


# A page's style sheets, each framed its own way by the web server, and the
# images only they name.
SHEETS = {
    "/css/c1.css": ("length", [b"div{background:url(/img/a.gif)}\n"]),
    "/css/c2.css": ("chunked", [b"div{background:url(/img/", b"b.gif)}\n"]),
    "/css/c3.css": ("close", [b"div{background:url(../img/c.gif)}\n"]),
}
SHEET_PAGE = (b"<html><head>" + b"".join(b'<link rel="stylesheet" href="%s">' % p.encode() for p in SHEETS)
              + b"</head><body><p>styled</p></body></html>\n")


class StyleSheets(ProxyTestCase):
    def test_sheets_open_what_they_name_whatever_their_framing(self):
        files = {"sheets.html": SHEET_PAGE}
        for name in "abcd":
            files["img/%s.gif" % name] = b"GIF89a"
        self.start_proxy(site=self.make_site(files), entry_points=("/sheets.html",), unprotected=())
        plain = self.backend._answer

        def answer(sock, req):
            if req.path not in SHEETS:
                return plain(sock, req)
            framing, parts = SHEETS[req.path]
            if framing == "chunked":
                return self.backend._send_chunked(sock, req, "text/css", parts, [])
            return self.backend._send(sock, req, 200, "OK", ["Content-Type: text/css"], b"".join(parts),
                                      framing=framing)

        self.backend._answer = answer
        for target in ("/img/a.gif", "/img/b.gif", "/img/c.gif"):
            with self.subTest(before=target):
                self.assertPage(self.proxy.get(target), 403)
        self.assertEqual(self.proxy.get("/sheets.html").status, 200)
        for path, (framing, parts) in SHEETS.items():
            with self.subTest(sheet=path):
                answer = self.proxy.get(path)
                self.assertEqual((answer.status, answer.body), (200, b"".join(parts)))
                self.assertEqual(answer.framing, framing)
        for target in ("/img/a.gif", "/img/b.gif", "/img/c.gif"):
            with self.subTest(after=target):
                self.assertEqual(self.proxy.get(target).status, 200)
        self.assertPage(self.proxy.get("/img/d.gif"), 403)


if __name__ == "__main__":
    unittest.main()
