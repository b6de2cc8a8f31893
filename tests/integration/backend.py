"""A small HTTP/1.1 web server that stands behind the engine in tests and demos.

It serves files from a folder (or a small built-in site) and a set of
fixtures under /fx/, and records every request exactly as it arrived so a
test can check what the engine forwarded. Standard library only; it listens
on 127.0.0.1 only.

Fixtures (any method; HEAD gets the GET header without the body):
  /fx/echo[...]            200 text/plain: the request as received (head and body)
  /fx/links.html           a page with links, an image and a style sheet
  /fx/form.html            a page with a form
  /fx/login.html           a log-in form (POST to /fx/signin)
  /fx/search.html          a search form (GET to /fx/search)
  /fx/many.html?n=N        a page of N small forms (POST to /fx/echo), the same bytes each time
  /fx/fields.html          a form with hidden, select, radio, checkbox, textarea
                           and file fields (POST to /fx/order)
  /fx/fields-multipart.html  the same form as multipart/form-data
  /fx/signin, /fx/search, /fx/order  like /fx/echo
  /fx/post.html?to=URL&method=M  a form (method M, default post) with one text
                           field "note", sent to URL
  /fx/charset.html?cs=C&meta=M  a form with one text field "who" (POST to
                           /fx/echo) on a page served with charset C and a
                           meta charset M (each only when given)
  /fx/chunked.html         an HTML page sent in chunks (?trailer=1 adds two trailer lines)
  /fx/chunked.png          a PNG image sent in chunks of CHUNKED_PNG_SIZES
  /fx/unknown-length[...]  200 without Content-Length, ended by closing (?type= sets the type)
  /fx/redirect?to=URL      302 with Location: URL (default /index.html)
  /fx/status/NNN           that status; 204 and 304 carry no body and no length,
                           others a short body (?type= sets the type, ?nolength=1
                           drops the length and ends the body by closing)
  /fx/slow?delay=S         200 after S seconds (at most 30)
  /fx/early                200 at once, before and without reading the request body,
                           keeping the connection (the body is read as what follows)
  /fx/login?user=NAME      a page that logs NAME in: sets a session cookie
                           ("session", HttpOnly) and "theme=plain"
  /fx/account              200 "hello NAME" for a known session cookie, else 401
  /fx/find.html            a search form (GET to /fx/find) with a hidden field cat=books
  /fx/find?cat=C&q=Q       its results: Q written into the page as it came (unescaped),
                           with the page's own links (home, the next page repeating Q,
                           and the second page written relative: "2" and "?p=2")
  /fx/linkto?u=URL         a page whose one link is URL
  /fx/show?WAY=V&...       a page writing each V the way its name says (from the query,
                           or a POST's URL-encoded or multipart fields; see SHOW_WAYS),
                           then its own script /fx/own.js and its own link /fx/own-link.html
  /fx/own.js, /fx/own-link.html  that script and a small page
  /fx/long.html            a form of LONG_FIELDS text fields (POST to /fx/long-sent); its
                           answer lists the values and offers its own link
                           /fx/long-done.html and form (POST to /fx/long-confirm)
  /fx/long-done.html, /fx/long-confirm, /fx/N (N digits)  small pages
  /fx/login-next.html?next=URL  a log-in form (POST to /fx/signin-next) carrying
                           next in a hidden field; /fx/signin-next redirects there

As a script: python3 backend.py --port N --site DIR [--log FILE]
"""
import argparse
import email.parser
import email.policy
import html
import json
import mimetypes
import os
import re
import signal
import socket
import socketserver
import struct
import sys
import threading
import time
import urllib.parse
import zlib

MAX_HEAD = 65536
SERVER_NAME = "vl-test-backend/1.0"
_HEAD_END = re.compile(rb"\r?\n\r?\n")


def make_png(width=8, height=8, rgb=(200, 40, 40)):
    """A small valid PNG of one colour."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


LINKS_PAGE = (b"<html><head><title>Links</title>"
              b"<link rel=\"stylesheet\" href=\"/static/site.css\"></head>\n"
              b"<body><h1>Links</h1>\n"
              b"<p><a href=\"/about.html\">About</a> <a href=\"/fx/form.html\">Form</a></p>\n"
              b"<p><img src=\"/images/logo.png\" alt=\"logo\"></p>\n"
              b"</body></html>\n")

FORM_PAGE = (b"<html><head><title>Form</title></head>\n"
             b"<body><form method=\"post\" action=\"/fx/echo\">\n"
             b"<input type=\"text\" name=\"name\" maxlength=\"20\">\n"
             b"<input type=\"hidden\" name=\"step\" value=\"1\">\n"
             b"<select name=\"colour\"><option>red</option><option>blue</option></select>\n"
             b"<input type=\"submit\" value=\"Send\">\n"
             b"</form></body></html>\n")

LOGIN_PAGE = (b"<html><head><title>Log in</title></head>\n"
              b"<body><form method=\"post\" action=\"/fx/signin\" name=\"login\">\n"
              b"<input type=\"text\" name=\"user\" maxlength=\"16\">\n"
              b"<input type=\"password\" name=\"password\" maxlength=\"32\">\n"
              b"<input type=\"submit\" name=\"go\" value=\"Log in\">\n"
              b"</form></body></html>\n")

SEARCH_PAGE = (b"<html><head><title>Search</title></head>\n"
               b"<body><form action=\"/fx/search\" name=\"search\">\n"
               b"<input type=\"search\" name=\"q\" maxlength=\"40\">\n"
               b"<select name=\"in\"><option>all</option><option>titles</option></select>\n"
               b"<input type=\"image\" src=\"/images/logo.png\">\n"
               b"</form></body></html>\n")

# A filtered list as administration sites make it: a link to the filtered
# view, and a form without action (it posts to the page's own address, query
# included) with a hidden value holding a line break and two submit buttons
# of one name.
LIST_PAGE = (b"<html><head><title>Things</title></head>\n"
             b"<body><p><a href=\"/fx/list.html?active=1\">Active</a></p>\n"
             b"<form method=\"post\" name=\"things\">\n"
             b"<input type=\"hidden\" name=\"draft\" value=\"1797298182\n\">\n"
             b"<input type=\"checkbox\" name=\"pick\" value=\"7\">\n"
             b"<input type=\"submit\" name=\"save\" value=\"Save\" style=\"display:none\">\n"
             b"<input type=\"submit\" name=\"save\" value=\"Save Draft\">\n"
             b"</form></body></html>\n")


def fields_page(multipart):
    enctype = b" enctype=\"multipart/form-data\"" if multipart else b""
    return (b"<html><head><title>Order</title></head>\n"
            b"<body><form method=\"post\" action=\"/fx/order\" name=\"order\"" + enctype + b">\n"
            b"<input type=\"hidden\" name=\"item\" value=\"42 &amp; more\">\n"
            b"<select name=\"size\"><option value=\"s\">Small</option><option value=\"m\">Medium</option>"
            b"<option value=\"l\">Large</option></select>\n"
            b"<select name=\"extras\" multiple><option>Gift wrap</option><option>Card</option></select>\n"
            b"<input type=\"radio\" name=\"ship\" value=\"post\"> <input type=\"radio\" name=\"ship\" value=\"courier\">\n"
            b"<input type=\"checkbox\" name=\"news\"> <input type=\"checkbox\" name=\"terms\" value=\"agreed\">\n"
            b"<textarea name=\"note\" rows=\"3\"></textarea>\n"
            b"<input type=\"file\" name=\"upload\">\n"
            b"<input type=\"text\" name=\"name\" maxlength=\"5\">\n"
            b"<button type=\"submit\" name=\"action\" value=\"buy\">Buy</button>\n"
            b"</form></body></html>\n")


CHUNKED_HTML_PARTS = [
    b"<html><head><title>Chunked</title></head>\n",
    b"<body><p>first part</p>\n",
    b"<p>second part</p>\n<p><a href=\"/about.html\">About</a></p>\n",
    b"</body></html>\n",
]

# How /fx/show writes each value: by its name, a format taking the value
# and how the value is escaped first (True: for HTML; "json": as a JSON
# string, quotes included; False: not at all).
SHOW_WAYS = {
    "href": ('<a href="%s">go</a>', True),
    "raw": ('<a href="%s">go</a>', False),           # unescaped: the value may end the attribute
    "sq": ("<a href='%s'>go</a>", False),
    "uq": ("<a href=%s>go</a>", False),
    "attr": ("<a %s>go</a>", False),                 # the value is the whole attribute
    "refresh": ('<meta http-equiv="refresh" content="0; url=%s">', True),
    "under": ('<a href="/search/%s">go</a>', True),  # the value is the end of a path
    "script": ('<script src="%s"></script>', False),
    "script-esc": ('<script src="%s"></script>', True),
    "style": ('<div style="color:%s">colour</div>', True),  # escaped for HTML, not for style
    "css": ("<style>p{color:%s}</style>", False),     # in a style element
    "tag": ("<script %s></script>", False),           # the value is the script element's attribute text
    "js": ('<script>var q = "%s";</script>', False),  # unescaped in a page script's string
    # set as a style by the page's own script: from a string, or from a form field it reads
    "jsbg": ("<script>document.body.style.background = %s;</script>", "json"),
    "jsbgimage": ("<script>document.body.style.backgroundImage = %s;</script>", "json"),
    "fieldbg": ('<form action="/fx/show"><input name="bg" value="%s"></form>'
                "<script>document.body.style.background = document.forms[0].bg.value;</script>", True),
    # the page's own style URL beside the value (a colour)
    "jsbgown": ('<script>document.body.style.background = %s + " url(/fx/77)";</script>', "json"),
}
SMALL_PAGE = b"<html><body><p>ok</p></body></html>\n"
LONG_FIELDS = 70


def form_fields(req):
    """The (name, value) pairs of a request's URL-encoded or multipart body, in order."""
    ctype = req.header("Content-Type") or ""
    if ctype.lower().startswith("multipart/form-data"):
        msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b"Content-Type: " + ctype.encode("latin-1") + b"\r\n\r\n" + req.body)
        return [(part.get_param("name", header="content-disposition"),
                 part.get_payload(decode=True).decode("utf-8", "replace")) for part in msg.iter_parts()]
    return urllib.parse.parse_qsl(req.body.decode("latin-1"), keep_blank_values=True)


PNG = make_png()
CHUNKED_PNG_SIZES = [40, 25, len(PNG) - 65]

BUILTIN_SITE = {
    "/index.html": LINKS_PAGE,
    "/about.html": b"<html><head><title>About</title></head><body><p>About us</p></body></html>\n",
    "/secret.html": b"<html><head><title>Secret</title></head><body><p>secret</p></body></html>\n",
    "/admin/index.html": b"<html><head><title>Admin</title></head><body><p>admin</p></body></html>\n",
    "/static/site.css": b"body { font-family: sans-serif; }\n",
    "/static/a.css": b"p { color: black; }\n",
    "/images/logo.png": PNG,
}


class HeaderLines:
    """Header lookup over self.header_lines (texts without line ends, in order)."""

    def header(self, name):
        """The first value of a header (name without regard to case), or None."""
        for value in self.headers(name):
            return value
        return None

    def headers(self, name):
        want = name.lower()
        out = []
        for l in self.header_lines:
            n, sep, v = l.partition(":")
            if sep and n.strip().lower() == want:
                out.append(v.strip())
        return out


class Request(HeaderLines):
    """One request as the backend received it."""

    def __init__(self, conn_id, head, body, wire=None):
        self.conn_id = conn_id
        self.head = head                       # bytes up to and including the empty line
        self.body = body                       # bytes (de-chunked when sent chunked)
        self.wire = body if wire is None else wire   # the body bytes as they arrived
        lines = re.split(r"\r?\n", head.decode("latin-1"))
        self.line = lines[0]
        self.header_lines = [l for l in lines[1:] if l != ""]
        parts = self.line.split(" ")
        self.method = parts[0] if parts else ""
        self.target = parts[1] if len(parts) > 1 else ""
        self.version = parts[2] if len(parts) > 2 else ""
        split = urllib.parse.urlsplit(self.target)
        self.path = split.path
        self.query = urllib.parse.parse_qs(split.query)

    @property
    def raw(self):
        """The request exactly as received."""
        return self.head + self.wire

    def as_json(self):
        return {"conn": self.conn_id, "line": self.line, "headers": self.header_lines,
                "body": self.body.decode("latin-1"), "time": time.time()}

    def __repr__(self):
        return "Request(%r)" % self.line


class _Conn:
    """Buffered reading from one accepted socket."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def fill(self):
        data = self.sock.recv(65536)
        if not data:
            return False
        self.buf += data
        return True

    def read_head(self):
        while True:
            m = _HEAD_END.search(self.buf)
            if m:
                head, self.buf = self.buf[:m.end()], self.buf[m.end():]
                return head
            if len(self.buf) > MAX_HEAD or not self.fill():
                return None

    def read_exact(self, n):
        while len(self.buf) < n:
            if not self.fill():
                break
        data, self.buf = self.buf[:n], self.buf[n:]
        return data

    def read_line(self):
        while b"\n" not in self.buf:
            if len(self.buf) > MAX_HEAD or not self.fill():
                return None
        i = self.buf.index(b"\n")
        line, self.buf = self.buf[:i + 1], self.buf[i + 1:]
        return line

    def read_chunked(self):
        """The body of a chunked request: (decoded bytes, bytes as received), or None."""
        body, raw = b"", b""
        while True:
            line = self.read_line()
            if line is None:
                return None
            raw += line
            size = int(line.split(b";")[0].strip() or b"0", 16)
            if size == 0:
                while True:                      # trailer lines up to the empty line
                    t = self.read_line()
                    if t is None:
                        return body, raw
                    raw += t
                    if t.strip() == b"":
                        return body, raw
            data = self.read_exact(size)
            end = self.read_line() or b""
            body += data
            raw += data + end


class Backend:
    """The server. start() binds 127.0.0.1:port (0 picks a free port); stop() ends it."""

    def __init__(self, site=None, port=0, log_file=None, idle_timeout=30.0, ssl_context=None):
        self.site = site
        self.ssl_context = ssl_context  # an ssl.SSLContext: the server speaks TLS
        self.port = port
        self.log_file = log_file
        self.idle_timeout = idle_timeout
        self.requests = []
        self._lock = threading.Lock()
        self._cond = threading.Condition(self._lock)
        self._conns = set()
        self._conn_count = 0
        self._server = None
        self._thread = None

    # life -----------------------------------------------------------------
    def start(self):
        backend = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                sock = self.request
                if backend.ssl_context is not None:
                    sock.settimeout(backend.idle_timeout)
                    try:
                        sock = backend.ssl_context.wrap_socket(sock, server_side=True)
                    except OSError:
                        return  # the handshake failed: the client refused the certificate
                backend._serve(sock)

        class Server(socketserver.ThreadingTCPServer):
            allow_reuse_address = True
            daemon_threads = True

        self._server = Server(("127.0.0.1", self.port), Handler)
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.1},
                                        daemon=True)
        self._thread.start()
        return self

    def stop(self):
        if self._server:
            self._server.shutdown()
            self._server.server_close()
            self._server = None
        with self._lock:
            conns = list(self._conns)
        for s in conns:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # recorded requests ------------------------------------------------------
    def clear(self):
        with self._lock:
            self.requests = []

    def received(self):
        with self._lock:
            return list(self.requests)

    def wait_requests(self, count, timeout=10.0):
        """Waits until at least count requests were recorded; gives the list."""
        end = time.time() + timeout
        with self._cond:
            while len(self.requests) < count:
                left = end - time.time()
                if left <= 0:
                    break
                self._cond.wait(left)
            return list(self.requests)

    def _record(self, req):
        with self._cond:
            self.requests.append(req)
            self._cond.notify_all()
        if self.log_file:
            with self._lock:
                with open(self.log_file, "a", encoding="utf-8") as f:
                    f.write(json.dumps(req.as_json()) + "\n")

    # serving ----------------------------------------------------------------
    def _serve(self, sock):
        with self._lock:
            self._conn_count += 1
            conn_id = self._conn_count
            self._conns.add(sock)
        sock.settimeout(self.idle_timeout)
        conn = _Conn(sock)
        try:
            while True:
                head = conn.read_head()
                if head is None:
                    return
                req_preview = Request(conn_id, head, b"")
                if (req_preview.header("Expect") or "").lower() == "100-continue":
                    sock.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
                body = wire = b""
                te = (req_preview.header("Transfer-Encoding") or "").lower()
                length = req_preview.header("Content-Length")
                if req_preview.path == "/fx/early":
                    pass
                elif "chunked" in te:
                    body, wire = conn.read_chunked() or (b"", b"")
                elif length is not None and length.isdigit():
                    body = wire = conn.read_exact(int(length))
                req = Request(conn_id, head, body, wire)
                self._record(req)
                if not self._answer(sock, req):
                    return
        except (OSError, ValueError):
            return
        finally:
            with self._lock:
                self._conns.discard(sock)
            try:
                sock.close()
            except OSError:
                pass

    @staticmethod
    def _keep_alive(req):
        conn = [t.strip().lower() for v in req.headers("Connection") for t in v.split(",")]
        if req.version == "HTTP/1.1":
            return "close" not in conn
        if req.version == "HTTP/1.0":
            return "keep-alive" in conn
        return False

    def _send(self, sock, req, status, reason, headers, body, framing="length"):
        """Sends one answer; gives whether the connection stays open.

        framing: "length" (Content-Length), "none" (no body at all, as 204 and
        304 answers are) or "close" (no length; the body ends when the
        connection closes).
        """
        keep = self._keep_alive(req) and framing != "close"
        lines = ["HTTP/1.1 %d %s" % (status, reason), "Server: " + SERVER_NAME]
        lines += headers
        if framing == "length":
            lines.append("Content-Length: %d" % len(body))
        if not keep and framing == "length":
            lines.append("Connection: close")
        data = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
        if req.method != "HEAD" and framing != "none":
            data += body
        sock.sendall(data)
        return keep

    def _file(self, path):
        if self.site:
            rel = urllib.parse.unquote(path).lstrip("/")
            if rel == "" or rel.endswith("/"):
                rel += "index.html"
            root = os.path.realpath(self.site)
            full = os.path.realpath(os.path.join(root, rel))
            if full != root and not full.startswith(root + os.sep):
                return None
            if os.path.isfile(full):
                with open(full, "rb") as f:
                    return f.read(), full
            return None
        key = "/index.html" if path == "/" else path
        if key in BUILTIN_SITE:
            return BUILTIN_SITE[key], key
        return None

    def _answer(self, sock, req):
        path = req.path
        q = {k: v[-1] for k, v in req.query.items()}
        if not path.startswith("/fx/"):
            found = self._file(path)
            if found is None:
                body = b"<html><body><p>Not Found</p></body></html>"
                return self._send(sock, req, 404, "Not Found", ["Content-Type: text/html"], body)
            body, name = found
            ctype = mimetypes.guess_type(name)[0] or "application/octet-stream"
            return self._send(sock, req, 200, "OK", ["Content-Type: " + ctype], body)

        name = path[len("/fx/"):]
        if name.startswith("echo") or name in ("signin", "search", "order"):
            return self._send(sock, req, 200, "OK", ["Content-Type: text/plain"], req.raw)
        if name == "links.html":
            return self._send(sock, req, 200, "OK", ["Content-Type: text/html"], LINKS_PAGE)
        if name == "form.html":
            return self._send(sock, req, 200, "OK", ["Content-Type: text/html"], FORM_PAGE)
        if name == "list.html":
            return self._send(sock, req, 200, "OK", ["Content-Type: text/html"], LIST_PAGE)
        if name == "login.html":
            return self._send(sock, req, 200, "OK", ["Content-Type: text/html"], LOGIN_PAGE)
        if name == "search.html":
            return self._send(sock, req, 200, "OK", ["Content-Type: text/html"], SEARCH_PAGE)
        if name == "many.html":
            count = max(0, min(int(q.get("n", "10") or 0), 5000))
            forms = b"".join(b"<form method=\"post\" action=\"/fx/echo\"><input name=\"f%d\"></form>\n" % i
                             for i in range(count))
            return self._send(sock, req, 200, "OK", ["Content-Type: text/html"],
                              b"<html><body>\n" + forms + b"</body></html>\n")
        if name == "post.html":
            form = '<form method="%s" action="%s"><input name="note"><input type="submit" name="go" value="Send"></form>' % (
                html.escape(q.get("method", "post")), html.escape(q.get("to", "/fx/echo")))
            return self._send(sock, req, 200, "OK", ["Content-Type: text/html"],
                              ("<html><body>%s</body></html>" % form).encode())
        if name == "charset.html":
            ctype = "text/html" + ("; charset=" + q["cs"] if q.get("cs") else "")
            meta = '<meta charset="%s">' % html.escape(q["meta"]) if q.get("meta") else ""
            page = ('<html><head>%s</head><body><form method="post" action="/fx/echo">'
                    '<input name="who"></form></body></html>' % meta)
            return self._send(sock, req, 200, "OK", ["Content-Type: " + ctype], page.encode())
        if name in ("fields.html", "fields-multipart.html"):
            page = fields_page(name == "fields-multipart.html")
            return self._send(sock, req, 200, "OK", ["Content-Type: text/html"], page)
        if name == "chunked.html":
            trailer = ["X-Checksum: 1", "X-Trailer-Two: 2"] if q.get("trailer") else []
            return self._send_chunked(sock, req, "text/html", CHUNKED_HTML_PARTS, trailer)
        if name == "chunked.png":
            parts, at = [], 0
            for n in CHUNKED_PNG_SIZES:
                parts.append(PNG[at:at + n])
                at += n
            return self._send_chunked(sock, req, "image/png", parts, [])
        if name.startswith("unknown-length"):
            ctype = q.get("type", "text/html" if name.endswith(".html") else "application/octet-stream")
            body = q.get("body", "unknown length body\n" * 20).encode("latin-1")
            return self._send(sock, req, 200, "OK", ["Content-Type: " + ctype], body, framing="close")
        if name == "redirect":
            to = q.get("to", "/index.html")
            body = b"<html><body><p>Moved</p></body></html>"
            return self._send(sock, req, 302, "Found", ["Location: " + to, "Content-Type: text/html"], body)
        if name.startswith("status/"):
            code = int(name.split("/")[1]) if name.split("/")[1].isdigit() else 500
            reason = {200: "OK", 204: "No Content", 304: "Not Modified", 404: "Not Found",
                      500: "Internal Server Error"}.get(code, "Status")
            ctype = q.get("type", "text/html")
            if code in (204, 304) or 100 <= code < 200:
                return self._send(sock, req, code, reason, ["Content-Type: " + ctype], b"", framing="none")
            body = ("<html><body><p>status %d</p></body></html>" % code).encode()
            if q.get("nolength"):
                return self._send(sock, req, code, reason, ["Content-Type: " + ctype], body, framing="close")
            return self._send(sock, req, code, reason, ["Content-Type: " + ctype], body)
        if name == "early":
            return self._send(sock, req, 200, "OK", ["Content-Type: text/plain"], b"early answer\n")
        if name == "login":
            user = q.get("user", "guest")
            token = os.urandom(12).hex()
            with self._lock:
                self.sessions = getattr(self, "sessions", {})
                self.sessions[token] = user
            cookies = ["Set-Cookie: session=%s; Path=/; HttpOnly" % token, "Set-Cookie: theme=plain; Path=/"]
            body = ("<html><body><p>Welcome %s</p><a href=\"/fx/account\">Account</a></body></html>" % user).encode()
            return self._send(sock, req, 200, "OK", ["Content-Type: text/html"] + cookies, body)
        if name == "account":
            sent = {}
            for line in req.headers("Cookie"):
                for pair in line.split(";"):
                    k, _, v = pair.strip().partition("=")
                    sent[k] = v
            with self._lock:
                user = getattr(self, "sessions", {}).get(sent.get("session"))
            if user is None:
                return self._send(sock, req, 401, "Unauthorized", ["Content-Type: text/plain"], b"not logged in\n")
            return self._send(sock, req, 200, "OK", ["Content-Type: text/plain"], ("hello %s\n" % user).encode())
        if name == "find.html":
            page = ('<html><head><title>Find</title></head><body><form action="/fx/find">'
                    '<input type="hidden" name="cat" value="books"><input type="search" name="q">'
                    '<input type="submit" value="Find"></form></body></html>\n')
            return self._send(sock, req, 200, "OK", ["Content-Type: text/html"], page.encode())
        if name == "find":
            cat, term = q.get("cat", ""), q.get("q", "")
            nxt = "/fx/find?" + urllib.parse.urlencode([("cat", cat), ("q", term), ("page", "2")])
            page = ('<html><head><title>Find</title></head><body><p><a href="/">Home</a></p>'
                    '<form action="/fx/find"><input type="hidden" name="cat" value="%s">'
                    '<input type="search" name="q" value="%s"></form>'
                    '<p>Results for %s</p><p><a href="%s">Next</a> <a href="2">2</a> <a href="?p=2">2</a></p>'
                    '</body></html>\n' % (html.escape(cat), html.escape(term), term, html.escape(nxt)))
            return self._send(sock, req, 200, "OK", ["Content-Type: text/html"], page.encode())
        if name == "linkto":
            page = '<html><body><p><a href="%s">go</a></p></body></html>\n' % html.escape(q.get("u", "/"))
            return self._send(sock, req, 200, "OK", ["Content-Type: text/html"], page.encode())
        if name == "show":
            # Values are read as a web application reads them: UTF-8, a byte
            # that is none shown as U+FFFD.
            pairs = urllib.parse.parse_qsl(urllib.parse.urlsplit(req.target).query, keep_blank_values=True)
            parts = []
            for key, value in pairs + form_fields(req):
                if key in SHOW_WAYS:
                    form, escape = SHOW_WAYS[key]
                    parts.append(form % (json.dumps(value) if escape == "json" else
                                         html.escape(value) if escape else value))
            page = ('<html><head></head><body><p>%s</p><script src="/fx/own.js"></script>'
                    '<p><a href="/fx/own-link.html">Own</a></p></body></html>\n' % "".join(parts))
            return self._send(sock, req, 200, "OK", ["Content-Type: text/html; charset=utf-8"], page.encode())
        if name == "own.js":
            return self._send(sock, req, 200, "OK", ["Content-Type: text/javascript"], b"var own = 1;\n")
        if name in ("own-link.html", "long-done.html", "long-confirm") or name.isdigit():
            return self._send(sock, req, 200, "OK", ["Content-Type: text/html"], SMALL_PAGE)
        if name == "long.html":
            inputs = "".join('<input type="text" name="f%d">' % i for i in range(LONG_FIELDS))
            page = ('<html><body><form method="post" action="/fx/long-sent">%s'
                    '<input type="submit" value="Send"></form></body></html>\n' % inputs)
            return self._send(sock, req, 200, "OK", ["Content-Type: text/html"], page.encode())
        if name == "long-sent":
            items = "".join("<li>%s</li>" % html.escape(v) for _, v in form_fields(req))
            page = ('<html><body><p>Check your details:</p><ul>%s</ul>'
                    '<p><a href="/fx/long-done.html">Done</a></p>'
                    '<form method="post" action="/fx/long-confirm"><input type="hidden" name="ok" value="yes">'
                    '<input type="submit" value="Confirm"></form></body></html>\n' % items)
            return self._send(sock, req, 200, "OK", ["Content-Type: text/html"], page.encode())
        if name == "login-next.html":
            page = ('<html><body><form method="post" action="/fx/signin-next">'
                    '<input type="hidden" name="next" value="%s"><input type="text" name="user">'
                    '<input type="submit" value="Log in"></form></body></html>\n' % html.escape(q.get("next", "/")))
            return self._send(sock, req, 200, "OK", ["Content-Type: text/html"], page.encode())
        if name == "signin-next":
            form = {k: v[-1] for k, v in urllib.parse.parse_qs(req.body.decode("latin-1")).items()}
            headers = ["Location: " + form.get("next", "/"), "Content-Type: text/html"]
            return self._send(sock, req, 302, "Found", headers, b"<html><body><p>Moved</p></body></html>")
        if name == "slow":
            time.sleep(min(float(q.get("delay", "1")), 30.0))
            return self._send(sock, req, 200, "OK", ["Content-Type: text/plain"], b"slow answer\n")
        body = b"<html><body><p>Not Found</p></body></html>"
        return self._send(sock, req, 404, "Not Found", ["Content-Type: text/html"], body)

    def _send_chunked(self, sock, req, ctype, parts, trailer):
        keep = self._keep_alive(req)
        lines = ["HTTP/1.1 200 OK", "Server: " + SERVER_NAME, "Content-Type: " + ctype,
                 "Transfer-Encoding: chunked"]
        if not keep:
            lines.append("Connection: close")
        sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
        if req.method == "HEAD":
            return keep
        for p in parts:
            # each chunk in its own write, so the engine sees them arrive one by one
            sock.sendall(b"%x\r\n" % len(p) + p + b"\r\n")
        end = b"0\r\n" + b"".join(t.encode("latin-1") + b"\r\n" for t in trailer) + b"\r\n"
        sock.sendall(end)
        return keep


def main(argv=None):
    ap = argparse.ArgumentParser(description="test web server on 127.0.0.1")
    ap.add_argument("--port", type=int, default=8080)
    ap.add_argument("--site", default=None, help="folder to serve (default: a built-in site)")
    ap.add_argument("--log", default=None, help="file that receives one JSON line per request")
    args = ap.parse_args(argv)
    backend = Backend(site=args.site, port=args.port, log_file=args.log)
    try:
        backend.start()
    except OSError as e:
        print("backend: cannot listen on 127.0.0.1:%d: %s" % (args.port, e), file=sys.stderr)
        return 1
    print("backend listening on 127.0.0.1:%d" % backend.port, flush=True)
    done = threading.Event()
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, lambda *_: done.set())
    while not done.wait(0.5):
        pass
    backend.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
