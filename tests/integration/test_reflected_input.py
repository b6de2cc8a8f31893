"""Pages that show what their request carried: the engine neither learns nor
fetches a URL that a page offers only inside that text, so no client can
teach it one; the site's own links on such pages stay learned."""
import html
import re
import urllib.parse

from vlharness import ProxyTestCase

ID_INPUT = re.compile(rb'<input name="([^"]+)" value="([0-9a-f]+)" type="hidden"/>')
LEFT_OUT = "'%s' not learned: the page offers it only in text the request carried"
OWN_LINK = "/fx/own-link.html"  # the link every /fx/show page offers of its own


class ReflectedInput(ProxyTestCase):
    def setUp(self):
        # /fx/show is an entry point, not an unprotected directory: the
        # engine fetches the scripts of its pages, so a fetch would show.
        self.start_proxy(entry_points=("/", "/index.html", "/fx/find.html", "/fx/login-next.html*", "/fx/show*",
                                       "/fx/long.html"),
                         unprotected=("/fx/linkto", "/images"), settings={"process-javascript": "true"})

    def status(self, target):
        answer = self.proxy.get(target)
        self.assertIsNotNone(answer, target)
        return answer.status

    def post(self, target, page, fields):
        """Submits the form of page (a view's body) that posts to target, with fields."""
        found = re.search(rb'<form method="post" action="%s">.*?</form>' % re.escape(target.encode()), page, re.S)
        self.assertIsNotNone(found, page)
        ident = ID_INPUT.search(found.group(0))
        self.assertIsNotNone(ident, found.group(0))
        body = urllib.parse.urlencode([(ident.group(1).decode(), ident.group(2).decode())] + fields).encode()
        return self.proxy.get(target, method="POST", body=body,
                              headers=["Content-Type: application/x-www-form-urlencoded"])

    def show(self, send, fields):
        """/fx/show given fields (values as bytes) in its query, or as a POST's
        URL-encoded or multipart body."""
        if send == "get":
            return self.proxy.get("/fx/show?" + urllib.parse.urlencode(fields))
        if send == "post":
            body = urllib.parse.urlencode(fields).encode()
            ctype = "application/x-www-form-urlencoded"
        else:
            boundary = "----vl-test-boundary"
            body = b"".join(b'--%s\r\nContent-Disposition: form-data; name="%s"\r\n\r\n%s\r\n'
                            % (boundary.encode(), k.encode(), v) for k, v in fields) + b"--%s--\r\n" % boundary.encode()
            ctype = "multipart/form-data; boundary=" + boundary
        return self.proxy.get("/fx/show", method="POST", body=body, headers=["Content-Type: " + ctype])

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
        query = urllib.parse.urlencode([("script", '/vault/del.html?id=7"'), ("raw", '/vault/link.html"'),
                                        ("sq", "/vault/sq.html'"), ("uq", "/vault/uqsp.html foo")])
        protected = ("/vault/del.html?id=7", "/vault/link.html", "/vault/sq.html", "/vault/uqsp.html")
        for target in protected + (OWN_LINK,):
            self.assertEqual(self.status(target), 403, target)
        self.backend.clear()
        answer = self.proxy.get("/fx/show?" + query)
        self.assertEqual(answer.status, 200)
        self.assertIn(b'<script src="/vault/del.html?id=7""></script>', answer.body)
        # The page's own script was fetched; the one its request wrote was not.
        self.assertEqual(self.backend_lines(), ["GET /fx/show?%s HTTP/1.1" % query, "GET /fx/own.js HTTP/1.1"])
        for target in protected:
            self.assertEqual(self.status(target), 403, target)
        # The page's own link, written after all of them, is learned.
        self.assertEqual(self.status(OWN_LINK), 200)
        # Unquoted, a ">" ends the value too.
        self.assertEqual(self.status("/fx/show?uq=" + urllib.parse.quote("/vault/uqgt.html>")), 200)
        self.assertEqual(self.status("/vault/uqgt.html"), 403)

    def test_a_url_inside_a_value_the_page_shows_is_neither_learned_nor_fetched(self):
        # (way the page writes the value, value as sent, how it is sent, the URL the page offers,
        # the text the page shows of it when not the URL's path)
        for way, value, send, protected, shown in (
                ("href", b"/vault/nul.html\x00x", "get", "/vault/nul.html", None),
                ("refresh", b"'/vault/rq1.html'", "get", "/vault/rq1.html", None),
                ("refresh", b'"/vault/rq2.html"', "get", "/vault/rq2.html", None),
                ("raw", b'\x01/vault/ctl.html"', "get", "/vault/ctl.html", None),
                ("attr", b"href=/vault/attr.html", "get", "/vault/attr.html", None),
                ("attr", b"href=/vault/attr-mp.html", "multipart", "/vault/attr-mp.html", None),
                ("href", b"/vault/frag.html#frag", "get", "/vault/frag.html", None),
                # the page shows the byte that is no UTF-8 as U+FFFD
                ("href", b"/vault/fffd.html#\xff", "post", "/vault/fffd.html", None),
                ("under", b"../../vault/dots.html?del=1#", "get", "/vault/dots.html?del=1", None),
                ("script", b'\x01/vault/del.js?id=7"', "get", "/vault/del.js?id=7", None),
                ("script-esc", b"/vault/nul.js?id=7\x00x", "get", "/vault/nul.js?id=7", None),
                ("script-esc", b"/vault/fffd.js?id=7#\xff", "get", "/vault/fffd.js?id=7", None),
                # written after text of the value's own, relative to /fx/show
                ("style", b"red;background:url(../../vault/./st1.html)", "get", "/vault/st1.html",
                 b"url(../../vault/./st1.html)"),
                ("style", b"red;background:url('../../vault/a/../st2.html')", "post", "/vault/st2.html",
                 b"url(&#x27;../../vault/a/../st2.html&#x27;)"),
                ("attr", b"href=../../vault/./at.html", "multipart", "/vault/at.html", b"href=../../vault/./at.html"),
                ("tag", b"src=../../vault/./tag.js?del=1", "get", "/vault/tag.js?del=1",
                 b"<script src=../../vault/./tag.js?del=1>"),
                ("js", b'x";location.assign("../../vault/./js.html");//', "post", "/vault/js.html",
                 b'location.assign("../../vault/./js.html")'),
                # after "@import" with no blank, before a control byte a style reader trims, in a
                # template literal
                ("style", b"red;@import../../vault/./imp1.html;", "get", "/vault/imp1.html",
                 b"@import../../vault/./imp1.html"),
                ("css", b"red}@import../../vault/./imp2.html;", "post", "/vault/imp2.html",
                 b"@import../../vault/./imp2.html"),
                ("style", b"red;background:url(../../vault/./ctl1.html\x01)", "multipart", "/vault/ctl1.html",
                 b"url(../../vault/./ctl1.html\x01)"),
                ("js", b'x";location.assign(`../../vault/./bt.html`);//', "get", "/vault/bt.html",
                 b"location.assign(`../../vault/./bt.html`)"),
                # set as a style by the page's own script, from a correct string or a field it reads
                ("jsbg", b"red url(../../vault/./jsbg.html)", "post", "/vault/jsbg.html",
                 b'"red url(../../vault/./jsbg.html)"'),
                ("jsbgimage", b"url(../../vault/./jsbgi.html)", "get", "/vault/jsbgi.html",
                 b'"url(../../vault/./jsbgi.html)"'),
                ("jsbg", b"@import ../../vault/./jsimp.html;", "multipart", "/vault/jsimp.html",
                 b'"@import ../../vault/./jsimp.html;"'),
                ("fieldbg", b"red url(../../vault/./field.html)", "post", "/vault/field.html",
                 b'value="red url(../../vault/./field.html)"')):
            with self.subTest(way=way, value=value, send=send):
                self.assertEqual(self.status(protected), 403)
                self.backend.clear()
                answer = self.show(send, [(way, value)])
                self.assertEqual(answer.status, 200, answer.body)
                self.assertIn(shown or protected.split("?")[0][1:].encode(), answer.body)  # the page shows it
                # The engine asked the web server for nothing of it.
                path = urllib.parse.urlsplit(protected).path
                self.assertEqual([r.line for r in self.backend.received() if r.path == path], [])
                self.assertEqual(self.status(protected), 403, "learned from the view")
        self.assertEqual(self.status(OWN_LINK), 200)

    def test_a_style_the_pages_own_script_sets_teaches_its_url(self):
        self.assertEqual(self.status("/fx/77"), 403)
        answer = self.show("post", [("jsbgown", b"red")])
        self.assertEqual(answer.status, 200, answer.body)
        self.assertIn(b'"red" + " url(/fx/77)"', answer.body)
        self.assertEqual(self.status("/fx/77"), 200)
        self.proxy.stop()
        self.assertNotIn("'/fx/77' not learned", self.proxy.activity())

    def test_the_answer_to_a_long_form_teaches_its_own_link_and_form(self):
        values = ["Jane Doe %d" % i if i % 2 else "%d Main Street" % i for i in range(70)]
        self.assertEqual(self.status("/fx/long-done.html"), 403)
        page = self.proxy.get("/fx/long.html")
        self.assertEqual(page.status, 200)
        names = re.findall(rb'name="(f\d+)"', page.body)
        self.assertEqual(len(names), len(values))
        answer = self.post("/fx/long-sent", page.body,
                           [(n.decode(), v) for n, v in zip(names, values)])
        self.assertEqual(answer.status, 200, answer.body)
        self.assertIn(b"<li>%s</li>" % values[-1].encode(), answer.body)
        self.assertEqual(self.status("/fx/long-done.html"), 200)
        confirmed = self.post("/fx/long-confirm", answer.body, [("ok", "yes")])
        self.assertEqual(confirmed.status, 200, confirmed.body)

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

    def test_links_a_results_page_writes_from_its_term_stay_learned(self):
        # (term, the page's own links besides the next page): short relative
        # links that the term begins with, quotes of both kinds, a lone "/"
        for term, own in (("2021 report", ("2", "?p=2")),
                          ("""hello world "big" 'small'""", ()),
                          ("/", ())):
            with self.subTest(term=term):
                nxt = "/fx/find?" + urllib.parse.urlencode([("cat", "books"), ("q", term), ("page", "2")])
                wanted = [nxt] + [urllib.parse.urljoin("/fx/find", href) for href in own]
                for target in wanted:
                    self.assertEqual(self.status(target), 403, target)
                page = self.search(term)
                links = [urllib.parse.urljoin("/fx/find", html.unescape(href))
                         for href in re.findall(r'<a href="([^"]*)"', page)]
                for target in wanted:
                    # as the page offers it: a link with a query carries the engine's mark
                    link = next((l for l in links if l == target or l.startswith(target + "&")), None)
                    self.assertIsNotNone(link, (target, page))
                    self.assertEqual(self.status(link), 200, link)
        self.proxy.stop()
        self.assertNotIn("not learned: the page offers it only", self.proxy.activity())
