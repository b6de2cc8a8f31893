"""Forms through the engine: every form a relayed page offers is learned with
a hidden identifier; what a browser submits from it reaches the web server
byte for byte (without the identifier), and each tampering is refused with
its reason in the alert log (in passive mode only alerted). Learned forms
survive a restart."""
import html
import re
import threading
import unittest
import urllib.parse

from vlharness import ProxyTestCase, load_backend, request_bytes, start_bound

B = load_backend()
ID_INPUT = re.compile(rb'<input name="([^"]+)" value="([0-9a-f]+)" type="hidden"/>')
PAGES = ("/fx/login.html", "/fx/search.html", "/fx/fields.html", "/fx/fields-multipart.html")
BOUNDARY = "----vlFormBoundary7MA4YWxk"


def multipart(pairs):
    """A body as a browser frames multipart/form-data: (name, value) or (name, value, filename)."""
    out = b""
    for item in pairs:
        name, value = item[0], item[1]
        disposition = 'form-data; name="%s"' % name
        extra = ""
        if len(item) > 2:
            disposition += '; filename="%s"' % item[2]
            extra = "Content-Type: application/octet-stream\r\n"
        out += ("--%s\r\nContent-Disposition: %s\r\n%s\r\n" % (BOUNDARY, disposition, extra)).encode()
        out += value.encode("utf-8") + b"\r\n"
    return out + ("--%s--\r\n" % BOUNDARY).encode()


def encoded(pairs):
    return urllib.parse.urlencode(pairs).encode()


class Forms(ProxyTestCase):
    settings = {}

    def setUp(self):
        self.start_proxy(entry_points=PAGES, unprotected=("/images",), settings=self.settings)

    def form_id(self, page):
        """Fetches the page through the engine: the identifier field's name and value."""
        answer = self.proxy.get(page)
        self.assertEqual(answer.status, 200, page)
        found = ID_INPUT.search(answer.body)
        self.assertIsNotNone(found, answer.body)
        return found.group(1).decode(), found.group(2).decode()

    def post(self, target, body, content_type="application/x-www-form-urlencoded"):
        self.backend.clear()
        return self.proxy.get(target, headers=["Content-Type: " + content_type], method="POST", body=body)

    def submit(self, page, target, pairs, multi=False):
        """Submits pairs as a browser would (the identifier first, where the page put it)."""
        name, value = self.form_id(page)
        if multi:
            body = multipart([(name, value)] + pairs)
            return self.post(target, body, "multipart/form-data; boundary=" + BOUNDARY), multipart(pairs)
        return self.post(target, encoded([(name, value)] + pairs)), encoded(pairs)

    def assertForwarded(self, answer, body):
        self.assertEqual(answer.status, 200)
        got = self.backend.received()
        self.assertEqual(len(got), 1)
        self.assertEqual(got[0].body, body)
        self.assertEqual(got[0].header("Content-Length"), str(len(body)))

    LOGIN = [("user", "alice"), ("password", "s3cret&=?"), ("go", "Log in")]
    ORDER = [("item", "42 & more"), ("size", "m"), ("extras", "Gift wrap"), ("extras", "Card"),
             ("ship", "courier"), ("news", "on"), ("terms", "agreed"), ("note", "two\r\nlines <b>"),
             ("name", "\u00e9t\u00e9"), ("action", "buy")]
    TAMPERING = [
        ([("item", "43")], "hidden field 'item' in form 'order' has been altered. Should be '42 & more' - now '43'."),
        ([("size", "xl")], "value 'xl' not valid for select option 'size' in form 'order'"),
        ([("ship", "drone")], "value 'drone' not valid for radio button group 'ship' in form 'order'"),
        ([("terms", "yes")], "value 'yes' not valid for checkbox 'terms' in form 'order'"),
        ([("name", "abcdef")], "field 'name' in form 'order' is longer (6) than allowed (5)"),
        ([("admin", "1")], "field 'admin' not found - value '1' in form 'order'"),
        ([("item", "42 & more"), ("item", "0")], "field 'item' not found - value '0' in form 'order'"),
    ]

    def test_legitimate_submissions_pass_byte_for_byte(self):
        answer, body = self.submit("/fx/login.html", "/fx/signin", self.LOGIN)
        self.assertForwarded(answer, body)
        for multi in (False, True):
            page = "/fx/fields-multipart.html" if multi else "/fx/fields.html"
            pairs = self.ORDER + ([("upload", "file bytes\r\n--not a boundary", "a.txt")] if multi
                                  else [("upload", "a.txt")])
            answer, body = self.submit(page, "/fx/order", pairs, multi)
            self.assertForwarded(answer, body)
        # A browser leaves unchecked boxes and empty selections out.
        answer, body = self.submit("/fx/fields.html", "/fx/order", [("item", "42 & more"), ("note", "")])
        self.assertForwarded(answer, body)
        self.assertEqual(self.proxy.alerts(), [])

    def test_search_form_by_get(self):
        name, value = self.form_id("/fx/search.html")
        self.backend.clear()
        query = encoded([(name, value), ("q", "red shoes"), ("in", "titles"), ("x", "12"), ("y", "7")]).decode()
        answer = self.proxy.get("/fx/search?" + query)
        self.assertEqual(answer.status, 200)
        self.assertEqual([r.line for r in self.backend.received()],
                         ["GET /fx/search?q=red+shoes&in=titles&x=12&y=7 HTTP/1.1"])
        name, value = self.form_id("/fx/search.html")
        self.backend.clear()
        answer = self.proxy.get("/fx/search?" + encoded([(name, value), ("q", "x"), ("in", "admin")]).decode())
        self.assertPage(answer, 400)
        self.assertEqual(self.backend.received(), [])
        self.find_alert(self.proxy.alerts(), "value 'admin' not valid for select option 'in' in form 'search'")

    def test_form_data_that_cannot_be_read_is_parameter_tampering(self):
        """In either mode: a GET form's query and a body (passive mode lets them through)."""
        passive = self.settings.get("passive-mode") == "True"
        name, value = self.form_id("/fx/search.html")
        self.backend.clear()
        query = encoded([(name, value), ("in", "titles")]).decode() + "&q=caf%C3"
        answer = self.proxy.get("/fx/search?" + query)
        if passive:
            self.assertEqual(answer.status, 200)
            self.assertEqual(self.backend_lines(), ["GET /fx/search?in=titles&q=caf%C3 HTTP/1.1"])
        else:
            self.assertPage(answer, 400)
            self.assertEqual(self.backend.received(), [])
        name, value = self.form_id("/fx/login.html")
        answer = self.post("/fx/signin", b"%s=%s&user=a%%zz" % (name.encode(), value.encode()))
        if passive:
            self.assertForwarded(answer, b"user=a%zz")
        else:
            self.assertPage(answer, 400)
            self.assertEqual(self.backend.received(), [])
        self.assertEqual(self.block_counts()["ParameterTampering"], 2)

    def test_tampering_is_refused_with_its_reason(self):
        for multi in (False, True):
            page = "/fx/fields-multipart.html" if multi else "/fx/fields.html"
            for change, message in self.TAMPERING:
                pairs = [p for p in self.ORDER if p[0] not in dict(change)] + change
                answer, _ = self.submit(page, "/fx/order", pairs, multi)
                self.assertPage(answer, 400)
                self.assertEqual(self.backend.received(), [], message)
                if not multi:  # (the alert log folds a flood of one client into one record)
                    alert = self.find_alert(self.proxy.alerts(), message)
                    self.assertEqual(alert["action"], "Denied")
        # A file part for a field that is no file field.
        answer, _ = self.submit("/fx/fields-multipart.html", "/fx/order", [("item", "42 & more", "x")], True)
        self.assertPage(answer, 400)
        # Bad escapes and bodies without or with a forged identifier.
        name, value = self.form_id("/fx/login.html")
        for body in (b"%s=%s&user=a%%zz" % (name.encode(), value.encode()),
                     b"user=alice&password=x",
                     b"%s=%s&user=alice" % (name.encode(), b"0" * 32)):
            self.assertPage(self.post("/fx/signin", body), 400)
            self.assertEqual(self.backend.received(), [])

    def test_a_form_goes_only_where_it_was_learned_to_go(self):
        self.form_id("/fx/fields.html")  # /fx/order is a learned target
        name, value = self.form_id("/fx/login.html")
        self.assertPage(self.post("/fx/order", encoded([(name, value)] + self.LOGIN)), 400)
        self.find_alert(self.proxy.alerts(),
                        "form 'login' submitted with POST to '/fx/order', learned with POST for '/fx/signin'")
        self.assertEqual(self.backend.received(), [])

    def test_learned_forms_survive_a_restart(self):
        name, value = self.form_id("/fx/login.html")
        self.assertEqual(self.proxy.stop(), 0)
        self.proxy.exit_code = None
        self.proxy.inst.start()
        answer = self.post("/fx/signin", encoded([(name, value)] + self.LOGIN))
        self.assertForwarded(answer, encoded(self.LOGIN))


class PassiveForms(Forms):
    settings = {"passive-mode": "True"}

    test_legitimate_submissions_pass_byte_for_byte = None
    test_search_form_by_get = None
    test_learned_forms_survive_a_restart = None
    test_a_form_goes_only_where_it_was_learned_to_go = None

    def test_tampering_is_refused_with_its_reason(self):
        for change, message in self.TAMPERING:
            pairs = [p for p in self.ORDER if p[0] not in dict(change)] + change
            answer, body = self.submit("/fx/fields.html", "/fx/order", pairs)
            self.assertForwarded(answer, body)
            alert = self.find_alert(self.proxy.alerts(), message)
            self.assertEqual(alert["action"], "Would Deny")


class PageForms(ProxyTestCase):
    """A form as administration sites make them, sent as a browser sends it."""
    extra = ""

    def setUp(self):
        self.start_proxy(entry_points=("/fx/list.html",), extra=self.extra)

    def filtered_view(self):
        """Follows the page's link to its filtered view: the address as the
        browser has it, and the form identifier field of that view."""
        answer = self.proxy.get("/fx/list.html")
        self.assertEqual(answer.status, 200)
        link = re.search(rb'href="(/fx/list\.html\?active=1[^"]*)"', answer.body)
        self.assertIsNotNone(link, answer.body)
        target = html.unescape(link.group(1).decode())
        self.assertNotEqual(target, "/fx/list.html?active=1", "the link carries the engine's identifier")
        view = self.proxy.get(target)
        self.assertEqual(view.status, 200)
        found = ID_INPUT.search(view.body)
        self.assertIsNotNone(found, view.body)
        return target, found.group(1).decode(), found.group(2).decode()

    def send(self, target, name, value, pairs=(("draft", "1797298182\r\n"), ("save", "Save Draft"))):
        self.backend.clear()
        body = encoded([(name, value)] + list(pairs))
        return self.proxy.get(target, headers=["Content-Type: application/x-www-form-urlencoded"], method="POST",
                              body=body)

    def test_a_form_without_action_on_a_filtered_view_is_sent_once(self):
        target, name, value = self.filtered_view()
        # The form posts to the view's own address, the engine's identifier
        # included; a line break goes as CR LF, and the visible button is the
        # second of its name.
        answer = self.send(target, name, value)
        self.assertEqual(answer.status, 200, answer.body)
        got = self.backend.received()
        self.assertEqual([r.line for r in got], ["POST /fx/list.html?active=1 HTTP/1.1"])
        self.assertEqual(got[0].body, encoded([("draft", "1797298182\r\n"), ("save", "Save Draft")]))
        self.assertEqual(self.proxy.alerts(), [])
        # Sent again (the back button, a second click): refused with a page
        # that says why, and the web server never sees it.
        again = self.send(target, name, value)
        self.assertEqual(again.status, 409)
        self.assertIn(b"This form was already sent.", again.body)
        self.assertIn(b"Reload the page", again.body)
        self.assertEqual(self.backend.received(), [])
        self.find_alert(self.proxy.alerts(), "form '%s' already sent" % value)
        # A reloaded page offers a fresh form.
        target, name, value = self.filtered_view()
        self.assertEqual(self.send(target, name, value, [("pick", "7"), ("save", "Save")]).status, 200)


class KeptForms(PageForms):
    extra = "<form-validation><release-on-submit>False</release-on-submit></form-validation>"

    test_a_form_without_action_on_a_filtered_view_is_sent_once = None

    def test_without_release_on_submit_a_form_serves_again(self):
        target, name, value = self.filtered_view()
        self.assertEqual(self.send(target, name, value).status, 200)
        self.assertEqual(self.send(target, name, value).status, 200)
        self.assertEqual(len(self.backend.received()), 1)


class Submissions(ProxyTestCase):
    """What uses up a form: a POST the web server accepts (2xx or 3xx), never
    a GET, and never a submission while another of it is with the web server."""

    def setUp(self):
        # The page takes its form's action from its query: a form posting to
        # an address only the request named is learned only when that
        # address is allowed anyway.
        self.start_proxy(entry_points=("/fx/post.html*", "/fx/search.html", "/fx/echo", "/fx/redirect",
                                       "/fx/status/*", "/fx/slow*"), unprotected=("/images",))

    def form(self, page):
        answer = self.proxy.get(page)
        self.assertEqual(answer.status, 200)
        found = ID_INPUT.search(answer.body)
        self.assertIsNotNone(found, answer.body)
        return found.group(1).decode(), found.group(2).decode()

    def post_to(self, action):
        """A fresh view of a page whose form posts to action: a function that sends it."""
        name, value = self.form("/fx/post.html?" + urllib.parse.urlencode({"to": action}))
        body = encoded([(name, value), ("note", "x"), ("go", "Send")])
        return value, lambda: self.proxy.get(action, headers=["Content-Type: application/x-www-form-urlencoded"],
                                             method="POST", body=body)

    def test_a_search_by_get_can_be_reloaded(self):
        name, value = self.form("/fx/search.html")
        target = "/fx/search?" + encoded([(name, value), ("q", "shoes"), ("in", "titles")]).decode()
        for _ in range(3):
            self.assertEqual(self.proxy.get(target).status, 200)
        self.assertEqual(len(self.backend.received()), 4)
        self.assertEqual(self.proxy.alerts(), [])

    def test_an_accepted_post_is_released_a_refused_one_kept(self):
        rows = [("/fx/redirect", 302, 409), ("/fx/echo", 200, 409), ("/fx/status/422", 422, 422),
                ("/fx/status/500", 500, 500)]
        for action, first, again in rows:
            with self.subTest(action=action):
                value, send = self.post_to(action)
                self.backend.clear()
                self.assertEqual(send().status, first)
                second = send()
                self.assertEqual(second.status, again)
                self.assertEqual(len(self.backend.received()), 1 if again == 409 else 2)
                if again == 409:
                    self.assertIn(b"This form was already sent.", second.body)

    def test_a_submission_with_the_web_server_is_not_sent_twice(self):
        # The web server holds the first submission until the second is answered.
        release = threading.Event()
        answer = self.backend._answer

        def held(sock, req):
            if req.path == "/fx/slow":
                release.wait(start_bound(30))
                return self.backend._send(sock, req, 200, "OK", ["Content-Type: text/plain"], b"held\n")
            return answer(sock, req)

        self.backend._answer = held
        value, send = self.post_to("/fx/slow")
        self.backend.clear()
        first = []
        t = threading.Thread(target=lambda: first.append(send()))
        t.start()
        try:
            self.backend.wait_requests(1, timeout=start_bound(10))
            second = send()
            self.assertEqual(second.status, 409)
            self.assertTrue(t.is_alive(), "the second submission waited for the first")
        finally:
            release.set()
            t.join(start_bound(30))
        self.assertEqual(first[0].status, 200)
        self.assertEqual(len(self.backend.received()), 1)
        self.find_alert(self.proxy.alerts(), "form '%s' already sent" % value)
        # Not accepted, the identifier is free again once the answer is back.
        value, send = self.post_to("/fx/status/500")
        self.assertEqual([send().status, send().status], [500, 500])


class Charsets(ProxyTestCase):
    """A form is checked as UTF-8 only when a browser sends it so: its page is
    in UTF-8 (or declares nothing), or the submission declares UTF-8."""

    def setUp(self):
        self.start_proxy(entry_points=("/fx/charset.html*",), unprotected=("/images",))

    def send(self, page, data, charset=""):
        answer = self.proxy.get(page)
        found = ID_INPUT.search(answer.body)
        self.assertIsNotNone(found, answer.body)
        self.backend.clear()
        body = ("%s=%s&" % (found.group(1).decode(), found.group(2).decode())).encode() + data
        ctype = "application/x-www-form-urlencoded" + (("; charset=" + charset) if charset else "")
        return self.proxy.get("/fx/echo", headers=["Content-Type: " + ctype], method="POST", body=body)

    def test_forms_of_single_byte_pages_take_any_byte(self):
        rows = [("/fx/charset.html?cs=ISO-8859-1", b"who=caf%E9", "", 200),
                ("/fx/charset.html?meta=windows-1252", b"who=caf%E9", "", 200),
                ("/fx/charset.html?cs=ISO-8859-1", b"who=%C0%BC", "", 200),
                ("/fx/charset.html?cs=ISO-8859-1", b"who=caf%E9", "UTF-8", 400),
                ("/fx/charset.html?cs=utf-8", b"who=caf%C3%A9", "", 200),
                ("/fx/charset.html?cs=utf-8", b"who=caf%E9", "", 400),
                ("/fx/charset.html?cs=utf-8", b"who=%C0%BC", "", 400),
                ("/fx/charset.html", b"who=caf%E9", "", 400)]
        for page, data, charset, status in rows:
            with self.subTest(page=page, data=data, charset=charset):
                answer = self.send(page, data, charset)
                if status == 400:
                    self.assertPage(answer, 400)
                    self.assertEqual(self.backend.received(), [])
                else:
                    self.assertEqual(answer.status, 200)
                    self.assertEqual(self.backend.received()[0].body, data)
        # Four refusals of one kind from one client: the first is written,
        # its repeats are counted into one record at the minute's end.
        refusals = [a for a in self.proxy.alerts() if a["alert-msg"] == "form data refused: invalid UTF-8"]
        self.assertEqual(len(refusals), 1)
        self.assertTrue(all(a["status-code"] == "400" and a["action"] == "Denied" for a in refusals))


class BrowserForm:
    """What a browser would submit from a form of a page, with its defaults."""

    def __init__(self, attrs):
        self.action = attrs.get("action") or ""
        self.method = (attrs.get("method") or "get").upper()
        self.multipart = (attrs.get("enctype") or "").lower() == "multipart/form-data"
        self.pairs = []          # (name, value) or (name, value, filename)
        self.clicked = False


def browser_forms(page):
    """The forms of page (text) with the pairs a browser submits when the first
    submit button is pressed and every text field is typed into."""
    from html.parser import HTMLParser

    class Parser(HTMLParser):
        def __init__(self):
            super().__init__(convert_charrefs=True)
            self.forms, self.select, self.option, self.textarea = [], None, None, None

        def handle_starttag(self, tag, a):
            a = dict((k, v if v is not None else "") for k, v in a)
            form = self.forms[-1] if self.forms else None
            if tag == "form":
                self.forms.append(BrowserForm(a))
            elif form is None:
                return
            elif tag == "input":
                kind, name = a.get("type", "text").lower(), a.get("name")
                if kind in ("submit", "image", "button") or not name and kind != "image":
                    if kind in ("submit", "image") and not form.clicked:
                        form.clicked = True
                        if kind == "image":
                            prefix = name + "." if name else ""
                            form.pairs += [(prefix + "x", "3"), (prefix + "y", "4")]
                        elif name:
                            form.pairs.append((name, a.get("value", "")))
                    return
                if kind in ("checkbox", "radio"):
                    if "checked" in a:
                        form.pairs.append((name, a.get("value", "on")))
                elif kind == "file":
                    form.pairs.append((name, "", "") if form.multipart else (name, ""))
                elif kind == "reset":
                    pass
                elif kind == "hidden":
                    form.pairs.append((name, a.get("value", "")))
                else:
                    form.pairs.append((name, a.get("value") or "typed"[:int(a.get("maxlength", 40))]))
            elif tag == "select":
                self.select = [a.get("name"), "multiple" in a, [], []]
            elif tag == "option" and self.select:
                self.option = [a.get("value"), "", "selected" in a]
                self.select[2].append(self.option)
            elif tag == "textarea":
                self.textarea = [a.get("name"), ""]
            elif tag == "button" and a.get("type", "submit") == "submit" and not form.clicked:
                form.clicked = True
                if a.get("name"):
                    form.pairs.append((a["name"], a.get("value", "")))

        def handle_data(self, data):
            if self.option is not None:
                self.option[1] += data
            if self.textarea is not None:
                self.textarea[1] += data

        def handle_endtag(self, tag):
            form = self.forms[-1] if self.forms else None
            if tag == "option":
                self.option = None
            elif tag == "select" and self.select and form:
                name, multiple, options, _ = self.select
                chosen = [o for o in options if o[2]] or ([] if multiple else options[:1])
                for value, text, _ in chosen:
                    form.pairs.append((name, value if value is not None else " ".join(text.split())))
                self.select = self.option = None
            elif tag == "textarea" and self.textarea and form:
                form.pairs.append((self.textarea[0], self.textarea[1] or "a note\r\nin two lines"))
                self.textarea = None

    p = Parser()
    p.feed(page.decode("utf-8"))
    return p.forms


class SampleSite(ProxyTestCase):
    """A browser can use every form of the sample site through the engine."""

    def test_every_form_of_the_sample_site(self):
        import os
        site = os.path.join(os.environ.get("VL_SOURCE_DIR", "../.."), "samples", "site")
        self.start_proxy(site=site, entry_points=("/", "/index.html"), unprotected=())
        pages, seen, submitted = ["/index.html"], set(), 0
        while pages:
            page = pages.pop(0)
            if page in seen:
                continue
            seen.add(page)
            answer = self.proxy.get(page)
            self.assertEqual(answer.status, 200, page)
            pages += [l.decode() for l in re.findall(rb'<a href="(/[a-z]+\.html)"', answer.body)]
            for form in browser_forms(answer.body):
                target = urllib.parse.urljoin(page, form.action or page)
                self.backend.clear()
                if form.method == "GET":
                    answer = self.proxy.get(target.split("?")[0] + "?" + encoded(form.pairs).decode())
                elif form.multipart:
                    body = multipart(form.pairs)
                    answer = self.post(target, body, "multipart/form-data; boundary=" + BOUNDARY)
                else:
                    answer = self.post(target, encoded(form.pairs))
                self.assertEqual(answer.status, 200, (page, form.pairs, self.proxy.alerts()))
                self.assertEqual(len(self.backend.received()), 1)
                submitted += 1
        self.assertEqual(submitted, 4)
        self.assertEqual(self.proxy.alerts(), [])

    def post(self, target, body, content_type="application/x-www-form-urlencoded"):
        return self.proxy.get(target, headers=["Content-Type: " + content_type], method="POST", body=body)


if __name__ == "__main__":
    unittest.main()
