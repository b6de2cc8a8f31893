"""Pages that show what their request carried: the engine neither learns nor
fetches a URL that a page offers only inside that text, so no client can
teach it one; the site's own links on such pages stay learned."""
import html
import re
import urllib.parse

from vlharness import ProxyTestCase

ID_INPUT = re.compile(rb'<input name="([^"]+)" value="([0-9a-f]+)" type="hidden"/>')
LEFT_OUT = "'%s' not learned: the page offers it only in text the request carried"


class ReflectedInput(ProxyTestCase):
    def setUp(self):
        self.start_proxy(entry_points=("/", "/index.html", "/fx/find.html", "/fx/login-next.html*"),
                         unprotected=("/fx/linkto", "/fx/linkto-raw", "/images"), settings={"process-javascript": "true"})

    def status(self, target):
        answer = self.proxy.get(target)
        self.assertIsNotNone(answer, target)
        return answer.status

    def search(self, term):
        """Searches as a browser does, from the search form: the results page."""
        answer = self.proxy.get("/fx/find.html")
        found = ID_INPUT.search(answer.body)
        self.assertIsNotNone(found, answer.body)
        query = urllib.parse.urlencode([(found.group(1).decode(), found.group(2).decode()), ("cat", "books"),
                                        ("q", term)])
        answer = self.proxy.get("/fx/find?" + query)
        self.assertEqual(answer.status, 200, answer.body)
        return answer.body.decode()

    def test_a_script_a_search_page_shows_is_neither_fetched_nor_learned(self):
        for src, protected in (("/admin/index.html?del=1", "/admin/index.html?del=1"),
                               ("/secret.html", "/secret.html"),
                               ("/static/%2e%2e/admin/index.html", "/admin/index.html")):
            with self.subTest(src=src):
                self.assertEqual(self.status(protected), 403)
                self.backend.clear()
                page = self.search('<script src="%s"></script>' % src)
                # The web server heard only the search: the engine asked it for nothing of its own.
                self.assertEqual([r.line for r in self.backend.received()][1:],
                                 ["GET /fx/find?cat=books&q=%s HTTP/1.1"
                                  % urllib.parse.quote_plus('<script src="%s"></script>' % src)])
                self.assertEqual(self.status(protected), 403)
                self.assertEqual(self.status("/admin/index.html"), 403)
                # The page goes out as it came, nothing inserted into what it showed.
                self.assertIn('Results for <script src="%s"></script>' % src, page)
        self.proxy.stop()
        self.assertIn(LEFT_OUT % "/admin/index.html?del=1", self.proxy.activity())

    def test_a_link_a_page_shows_is_not_learned(self):
        self.assertEqual(self.status("/secret.html"), 403)
        answer = self.proxy.get("/fx/linkto?u=/secret.html")
        self.assertEqual(answer.status, 200)
        self.assertIn(b'<a href="/secret.html">', answer.body)
        self.assertEqual(self.status("/secret.html"), 403)

    def test_a_link_with_a_tab_or_line_break_inside_is_not_learned(self):
        for sent, learned in (("/vault/esc%09tab.html", "/vault/esctab.html"),
                              ("/vault/esc%0Anl.html", "/vault/escnl.html"),
                              ("/vault/esc%0D%0Acrlf.html", "/vault/esccrlf.html")):
            with self.subTest(sent=sent):
                self.assertEqual(self.status(learned), 403)
                answer = self.proxy.get("/fx/linkto?u=" + sent)
                self.assertEqual(answer.status, 200)
                self.assertIn(urllib.parse.unquote(sent).encode(), answer.body)
                self.assertEqual(self.status(learned), 403)

    def test_a_value_that_ends_its_own_attribute_is_neither_fetched_nor_learned(self):
        query = urllib.parse.urlencode([("s", '/vault/del.html?id=7"'), ("u", '/vault/link.html"'),
                                        ("sq", "/vault/sq.html'"), ("uq", "/vault/uqsp.html foo")])
        protected = ("/vault/del.html?id=7", "/vault/link.html", "/vault/sq.html", "/vault/uqsp.html")
        for target in protected:
            self.assertEqual(self.status(target), 403)
        self.backend.clear()
        answer = self.proxy.get("/fx/linkto-raw?" + query)
        self.assertEqual(answer.status, 200)
        self.assertIn(b'<script src="/vault/del.html?id=7""></script>', answer.body)
        # The web server heard only the page: the engine fetched no script of its own.
        self.assertEqual([r.line for r in self.backend.received()], ["GET /fx/linkto-raw?%s HTTP/1.1" % query])
        for target in protected:
            self.assertEqual(self.status(target), 403, target)
        # The page's own link stays learned; unquoted, a ">" ends it too.
        self.assertEqual(self.status("/"), 200)
        self.proxy.get("/fx/linkto-raw?uq=" + urllib.parse.quote("/vault/uqgt.html>"))
        self.assertEqual(self.status("/vault/uqgt.html"), 403)

    def test_the_sites_own_links_on_such_pages_stay_learned(self):
        page = self.search("books")
        nxt = re.search(r'href="(/fx/find\?[^"]*)">Next', page)
        self.assertIsNotNone(nxt, page)
        self.assertIn("q=books&amp;page=2", nxt.group(1))
        self.assertEqual(self.status(html.unescape(nxt.group(1))), 200)
        self.assertIn('<a href="/">Home</a>', page)
        # A log-in carrying next= in a hidden field: the form posts and its
        # redirect's Location is learned.
        self.assertEqual(self.status("/about.html"), 403)
        answer = self.proxy.get("/fx/login-next.html?next=/about.html")
        self.assertIn(b'name="next" value="/about.html"', answer.body)
        name, value = ID_INPUT.search(answer.body).groups()
        body = urllib.parse.urlencode([(name.decode(), value.decode()), ("next", "/about.html"),
                                       ("user", "alice")]).encode()
        answer = self.proxy.get("/fx/signin-next", method="POST", body=body,
                                headers=["Content-Type: application/x-www-form-urlencoded"])
        self.assertEqual(answer.status, 302, answer.body)
        location = answer.header("Location")
        self.assertTrue(location.startswith("/about.html"), location)
        self.assertEqual(self.status(location), 200)
        self.assertEqual(self.status("/about.html"), 200)
        self.assertEqual(self.status("/"), 200)
        self.proxy.stop()
        self.assertNotIn("not learned: the page offers it only", self.proxy.activity())
