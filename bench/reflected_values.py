#!/usr/bin/env python3
"""Engine CPU on requests whose answer pages offer links that the engine must
compare with the request's values ("new"), against the same requests answered
by pages of the same shape whose links it compares with nothing ("ref").

Usage (run from anywhere; needs a build of vl, e.g. scripts/build.sh build):

    bench/reflected_values.py                        # every row on build/ (~40 min)
    bench/reflected_values.py --old /path/to/build   # and another build's vl beside it
    bench/reflected_values.py --rows 'p1 U=a\\)' --rounds 3
    bench/reflected_values.py --probe                # one view of each kind per row, printed

  --build    the build to measure (default build/ of this tree)
  --old      a second build, measured row by row beside it (slow rows of
             code that searched without bounds get fewer rounds)
  --rows     a regular expression on row names (default every row)
  --rounds   measured rounds per row (default 9); --warmup rounds before them (default 2)
  --csv      raw per-request numbers (default /tmp/vl-reflected-values.csv)
  --verbose  every request printed

Rows: p1, one value of "#" and a short period over and over (100 KB or
1.9 MB), a second of about 7,000 bytes of it, and links the page writes
from the second (1 or 30, each a period longer); p2, a search page writing
its next page "?q={q}&page=2"; p3, one value of random words, answered by
links of its words in orders it never has; p4, fields of about 1 KB of
letters or of "/a", answered by 20 new links; p5, the rule at its bounds:
1.9 MB of random four-letter words (about 270,000 distinct), answered by 30
or 2,000 links of two of its words.

How: each build's engine runs with its default properties (page scripts on;
log level 2, the level it takes when none is set) behind a backend of this
script's own (threaded HTTP/1.1 on 127.0.0.1), started through the project's
test harness (tests/integration/vlharness.py). Both engines run at once;
each row is measured on NEW, then on OLD. One client, one request at a time,
on a keep-alive connection. Engine CPU of one request = the sum over the
engine's threads of /proc/PID/task/*/schedstat (first field, ns), read right
after its whole answer came, minus the same sum read right before it was
sent (/proc/PID/schedstat alone is the main thread only, so it is not used).
A round is one request of each kind, new first. Each view fetches its form
page first (unmeasured: the engine issues a form id and refuses a POST
without one). Rows of 256 KB or more wait 4.2 s before each request: the
engine gives such a request's memory back at most every 3 s on a 1 s tick,
and without the wait some requests pay for it and others not.

References ("ref"): links learned before from a page fetched by a request
carrying nothing, where the links are short enough for the engine to learn
(4,096 bytes); longer links it never learns, so their reference offers them
as entry points (the other way the engine skips the comparison), or, for the
absolute links of the period "/a)" that no pattern of at most 2,047
characters tells from the new ones, on another host. Validation rows measure
all three references side by side.

A slow OLD row (its first "new" over 5 s of CPU) gets 1 warm-up round and 3
measured ones; over 60 s, or no answer in 130 s, that first "new" is its only
one (its CPU counted until the engine is idle again) and 3 rounds of the
references alone follow.
"""
import argparse
import csv
import hashlib
import html
import os
import random
import re
import socket
import statistics
import sys
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILDS = {"new": os.path.join(SOURCE_DIR, "build"), "old": None}
os.environ.setdefault("VL_SOURCE_DIR", SOURCE_DIR)
os.environ.setdefault("VL_BIN_DIR", BUILDS["new"])
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "integration"))
import vlharness  # noqa: E402
from vlharness import Connection, Instance, NoAnswer, request_bytes  # noqa: E402

ID_INPUT = re.compile(rb'<input name="([^"]+)" value="([0-9a-f]+)" type="hidden"/>')
HREF = re.compile(rb'href="([^"]*)"')
LINE_MAX = 8190            # the engine refuses a request line this long (HTTPCLIENT_LINE_MAX)
TIMEOUT = {"new": 60.0, "old": 130.0}  # seconds an answer may take
IDLE_WAIT = 1500                         # seconds to wait for an engine still busy after a timeout
KB = 1024


# ---------------------------------------------------------------------------
# The backend: answers every path from a table the script fills before each
# request; any other path gets a small page.

SMALL_PAGE = b"<html><body><p>ok</p></body></html>\n"


class Backend:
    def __init__(self):
        self.pages = {}
        self.lock = threading.Lock()
        backend = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                remaining = length
                while remaining > 0:  # read (and drop) the body
                    chunk = self.rfile.read(min(remaining, 1 << 20))
                    if not chunk:
                        break
                    remaining -= len(chunk)
                path = urllib.parse.urlsplit(self.path).path
                with backend.lock:
                    page = backend.pages.get(path, SMALL_PAGE)
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(page)

            do_GET = do_POST = do_HEAD = _answer

        class Server(ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass  # the engine closing or resetting its connections at the end

        self.server = Server(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def set(self, path, page):
        with self.lock:
            self.pages[path] = page

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


# ---------------------------------------------------------------------------
# One engine (one build) in front of its own backend.

def task_cpu(pid):
    """(ns on CPU summed over the process's threads now, their thread ids)."""
    total, tids = 0, []
    base = "/proc/%d/task" % pid
    for tid in os.listdir(base):
        try:
            with open("%s/%s/schedstat" % (base, tid)) as f:
                total += int(f.read().split()[0])
            tids.append(tid)
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total, frozenset(tids)


def stat_ticks(pid):
    """utime + stime of the whole process (dead threads included), clock ticks."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


TICK_MS = 1000.0 / os.sysconf("SC_CLK_TCK")


def vmrss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def fd_count(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


class Engine:
    def __init__(self, build, entry_points=()):
        self.build = build
        self.bin_dir = BUILDS[build]
        self.backend = Backend()
        # vlharness finds vl and vlreg through its module-level BIN_DIR.
        vlharness.BIN_DIR = self.bin_dir
        self.inst = Instance("Measure" + build.capitalize())
        self.inst.configure(
            log_level="user",  # the engine's own default level (2) when none is set
            settings={"web-server-port": str(self.backend.port), "max-connections": "8"},
            lists={"methods": ("GET", "POST", "HEAD"), "entry_points": ("/", "/index.html", "/f/*") + tuple(entry_points),
                   "unprotected": ()})
        self.inst.start()
        self.pid = self.inst.proc.pid
        self.port = self.inst.port
        self.conn = None
        self.last_use = 0.0
        self.timeout = TIMEOUT[build]

    def vl_sha(self):
        with open(os.path.join(self.bin_dir, "vl"), "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()[:16]

    # connection ---------------------------------------------------------
    def _connect(self):
        if self.conn:
            self.conn.close()
        self.conn = Connection(self.port, timeout=self.timeout)
        time.sleep(0.02)  # let the engine accept it before any measurement

    def _fresh_enough(self):
        if self.conn is None or self.conn.eof or time.time() - self.last_use > 2.0:
            self._connect()

    def _exchange(self, method, target, body=b"", headers=()):
        data = request_bytes(method, target, list(headers), body)
        self.conn.send(data)
        answer = self.conn.read_response(method)
        self.last_use = time.time()
        if answer is None or (answer.header("Connection") or "").lower() == "close":
            self.conn.close()
            self.conn = None
        return answer

    def get(self, target):
        """An unmeasured GET (retried once on a connection the engine closed)."""
        for attempt in range(2):
            self._fresh_enough()
            try:
                answer = self._exchange("GET", target)
            except (NoAnswer, OSError):
                answer = None
                self.conn = None
            if answer is not None:
                return answer
        raise RuntimeError("%s: no answer to GET %s" % (self.build, target[:200]))

    def measured(self, method, target, body=b"", headers=()):
        """One request with the engine's CPU around it: a dict of numbers and the answer."""
        self._fresh_enough()
        cpu0, tids0 = task_cpu(self.pid)
        ticks0 = stat_ticks(self.pid)
        t0 = time.perf_counter()
        error = ""
        try:
            answer = self._exchange(method, target, body, headers)
        except (NoAnswer, OSError) as e:
            answer, error = None, "%s: %s" % (type(e).__name__, str(e)[:120])
            if self.conn:
                self.conn.close()
            self.conn = None
        wall = time.perf_counter() - t0
        cpu1, tids1 = task_cpu(self.pid)
        ticks1 = stat_ticks(self.pid)
        nums = {"cpu_ms": (cpu1 - cpu0) / 1e6, "wall_ms": wall * 1e3, "ticks_ms": (ticks1 - ticks0) * TICK_MS,
                "threads": len(tids1), "tids_gone": len(tids0 - tids1), "tids_new": len(tids1 - tids0),
                "error": error}
        if error:
            # The engine goes on with the request: its whole CPU, until it is idle.
            idle = self.wait_idle()
            cpu2, _ = task_cpu(self.pid)
            nums["cpu_to_idle_ms"] = (cpu2 - cpu0) / 1e6
            if not idle:
                nums["error"] += "; still busy after %d s" % IDLE_WAIT
        return nums, answer

    def wait_idle(self, limit=None):
        """After a timeout the engine may still be working: wait until it is idle."""
        end = time.time() + (limit or IDLE_WAIT)
        prev, _ = task_cpu(self.pid)
        while time.time() < end:
            time.sleep(1.0)
            now, _ = task_cpu(self.pid)
            if now - prev < 20e6:
                return True
            prev = now
        return False

    def rss_kb(self):
        return vmrss_kb(self.pid)

    def fds(self):
        return fd_count(self.pid)

    def stop(self):
        """Stops the engine (its logs are then complete); gives its exit code."""
        if self.conn:
            self.conn.close()
        try:
            return self.inst.stop()
        except Exception as e:  # noqa: BLE001
            return "stop failed: %s" % e

    def cleanup(self):
        self.backend.stop()
        self.inst.cleanup()


# ---------------------------------------------------------------------------
# Pages.

def form_page(action, fields, method="post", textarea=("big", "more")):
    inputs = []
    for name in fields:
        if name in textarea:
            inputs.append('<textarea name="%s"></textarea>' % name)
        else:
            inputs.append('<input type="text" name="%s">' % name)
    return ('<html><head><title>Form</title></head><body>\n<form method="%s" action="%s">\n%s\n'
            '<input type="submit" value="Send">\n</form></body></html>\n'
            % (method, action, "\n".join(inputs))).encode()


def links_page(hrefs, text=""):
    """A page offering hrefs (as written, HTML-escaped here)."""
    body = "\n".join('<p><a href="%s">next</a></p>' % html.escape(h, quote=True) for h in hrefs)
    return ("<html><head><title>Answer</title></head><body>\n%s%s\n</body></html>\n"
            % (text, body)).encode()


def resolve(base_path, href):
    return urllib.parse.urljoin("http://x" + base_path, href)[len("http://x"):]


# ---------------------------------------------------------------------------
# Rows. A row builds its request's fields once. A view is the plan of one
# request: its form page, its target, and the page answering it.
#
# Kinds of view:
#   new     the answer offers links no page offered before (a new folder, new
#           random words, or, for links that are absolute paths of the period,
#           a u some periods longer each view: big as much shorter);
#   ref     the same request, its answer offering links the engine compares
#           with nothing: learned before from a page that a request carrying
#           nothing fetched ("learned"); where the links are longer than the
#           engine ever learns (HTTPRESOURCE_MAX_LEARNED, 4,096 bytes), entry
#           points ("entry": the other way the engine skips the comparison,
#           checked before it; patterns of at most 2,047 characters); and for
#           links that are absolute paths of the period, which no short
#           pattern tells from the new ones, the same links on another host
#           ("offsite": "//elsewhere.example" before each, never compared);
#   ref_ep, ref_off  on validation rows: the entry-point and the offsite
#           references beside the learned one.

TRIM_BYTES = 256 * KB  # HTMLREFLECT_TRIM_BYTES: a request this large asks for memory to go back
PAUSE_LARGE = 4.2     # seconds before each request of such a row
LEARN_MAX = 4096      # HTTPRESOURCE_MAX_LEARNED: a longer link is never learned
KEY_MAX = 8000        # HTTPRESOURCE_MAX_KEY: a longer link is neither compared nor learned
ABS_VIEWS_MAX = 11    # views of one kind per row and engine, for the absolute-link rows
OFFSITE = "//elsewhere.example"


def pattern_escape(text):
    return re.sub(r"([\\*?#])", r"\\\1", text)


class View:
    def __init__(self, row, kind, number, fields, hrefs):
        self.row, self.kind, self.number = row, kind, number
        self.folder = row.folder(kind, number)
        self.action = self.folder + row.target_name
        self.form_path = "/f/%s.html" % self.folder.strip("/").replace("/", "_")
        self.names = [k for k, _ in fields]
        self.tail = urllib.parse.urlencode(fields)
        if kind == "ref_off" or (kind == "ref" and row.ref_mode == "offsite"):
            hrefs = [OFFSITE + resolve(self.action, h) for h in hrefs]
        self.hrefs = hrefs                                     # as written
        self.targets = [resolve(self.action, h) for h in hrefs]  # as the engine resolves them (local ones)
        self.answer = row.answer_page(hrefs)
        self.id = "%s#%s%d" % (row.tag, kind, number)


class Row:
    shape = ""
    method = "post"
    target_name = "answer"
    ref_mode = "learned"
    validate = False

    def __init__(self, name):
        self.name = name
        self.rng = random.Random(zlib.crc32(name.encode()))
        self.count = {}

    @property
    def kinds(self):
        return ["new", "ref"] + (["ref_ep", "ref_off"] if self.validate else [])

    def folder(self, kind, number):
        return {"new": "/v%s_%d/" % (self.tag, number), "ref": "/r%s/" % self.tag,
                "ref_ep": "/e%s/" % self.tag, "ref_off": "/o%s/" % self.tag}[kind]

    def view(self, build, kind):
        n = self.count[(build, kind)] = self.count.get((build, kind), 0) + 1
        fields, hrefs = self.fields_for(kind, n)
        self.decoded_bytes = sum(len(k) + len(v) for k, v in fields)
        return View(self, kind, n, fields, hrefs)

    def ref_view(self, kind):
        """The ref view's plan (the same every time) without counting it."""
        fields, hrefs = self.fields_for(kind, 0)
        return View(self, kind, 0, fields, hrefs)

    def entry_points(self):
        """Patterns the properties need for this row's entry-point references."""
        return []

    def answer_page(self, hrefs):
        return links_page(hrefs)


class Periodic(Row):
    """Shape 1: big = "#" + U.. (L bytes), u = U.. (~7,000 bytes); the answer writes
    u + U[:-1] (and, with links > 1, each one period longer than the last)."""
    shape = "1 periodic"

    def __init__(self, unit, length, links, u_bytes=7000, validate=False):
        label = unit if len(unit) < 10 else "61B"
        extra = "" if u_bytes == 7000 else " u=%.1fKB" % (u_bytes / 1000)
        super().__init__("p1 U=%s L=%s links=%d%s" % (label, size_label(length), links, extra))
        self.unit, self.length, self.links, self.validate = unit, length, links, validate
        self.n_big = (length - 1) // len(unit)
        self.absolute = unit.startswith("/")
        if self.absolute:
            # New views: u of n_lo + links*(k-1) periods (k = 1..11); the
            # reference: the middle one, n_lo + 5*links, on another host.
            self.n_lo = 2150
            self.n_ref = self.n_lo + 5 * links
        else:
            self.n_u = round(u_bytes / len(unit))
        longest = len(self.unit) * ((self.n_ref if self.absolute else self.n_u) + links)
        self.ref_mode = ("offsite" if self.absolute else
                         "learned" if longest + 16 <= LEARN_MAX else "entry")

    def fields_for(self, kind, n):
        if self.absolute:
            periods = self.n_ref if kind != "new" else self.n_lo + self.links * (n - 1)
            if kind == "new" and n > ABS_VIEWS_MAX:
                raise RuntimeError("%s: more new views than its references allow" % self.name)
            shift = periods - self.n_ref  # big shorter by what u grew: the same bytes
        else:
            periods, shift = self.n_u, 0
        u = self.unit * periods
        big = "#" + self.unit * (self.n_big - shift)
        hrefs = [u + self.unit * i + self.unit[:-1] for i in range(self.links)]
        return [("big", big), ("u", u)], hrefs

    def entry_points(self):
        out = []
        kinds = (["ref"] if self.ref_mode == "entry" else []) + (["ref_ep"] if self.validate else [])
        for kind in kinds:
            # short: the engine matches patterns of 64 tokens or more slowly
            prefix = self.unit[:6]
            assert not self.absolute and not self.target_name.startswith(prefix)
            out.append(pattern_escape(self.folder(kind, 0) + prefix) + "*")
        return out


class Search(Row):
    """Shape 2: a search form; its results page shows q and writes its next page ?q={q}&page=2."""
    shape = "2 search"
    target_name = "find"

    def __init__(self, name, unit, q_bytes, more_bytes, method):
        super().__init__(name)
        self.unit, self.method = unit, method
        self.q = unit * (q_bytes // len(unit))
        self.more = unit * (more_bytes // len(unit)) if more_bytes else ""
        self.ref_mode = "learned" if len(self.q) + 40 <= LEARN_MAX else "entry"

    def fields_for(self, kind, n):
        fields = [("q", self.q)] + ([("more", self.more)] if self.more else [])
        return fields, ["?q=%s&page=2" % self.q]

    def answer_page(self, hrefs):
        return links_page(hrefs, "<p>Results for %s</p>\n" % html.escape(self.q))

    def entry_points(self):
        if self.ref_mode != "entry":
            return []
        assert self.method == "post"  # a GET's own target would match the pattern
        return [pattern_escape(self.folder("ref", 0) + "find?q=") + "*"]


class Words(Row):
    """Shape 3: one value of random words; links of words in orders the value lacks."""
    shape = "3 words"

    def __init__(self, kind, size, links):
        super().__init__("p3 %s %s links=%d" % (kind, size_label(size), links))
        self.links = links
        self.words = ["/w%d" % i for i in range(1000)] if kind == "w0-999" else ["/a", "/b"]
        self.per_link = 8 if kind == "w0-999" else 24
        parts, n = [], 0
        while n < size:
            w = self.rng.choice(self.words)
            parts.append(w)
            n += len(w)
        self.value = "".join(parts)
        self.ref_set = self._links()

    def _links(self):
        out = []
        while len(out) < self.links:
            link = "".join(self.rng.choice(self.words) for _ in range(self.per_link))
            if link not in self.value and link not in out:  # an order the value never has
                out.append(link)
        return out

    def fields_for(self, kind, n):
        return [("big", self.value)], (self.ref_set if kind != "new" else self._links())


class Targets(Row):
    """Shape 4: fields of about 1 KB, of random letters and digits or of "/a";
    the answer offers 20 links /orders/{random}/item{i}.html."""
    shape = "4 targets"

    def __init__(self, kind, size, validate=False):
        super().__init__("p4 %s %s" % (kind, size_label(size)))
        self.validate = validate
        alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
        self.fields = []
        n = 0
        while n < size:
            length = min(1024, size - n)
            if kind == "letters":
                value = "".join(self.rng.choice(alphabet) for _ in range(length))
            else:
                value = ("/a" * 512)[:length]
            self.fields.append(("f%d" % len(self.fields), value))
            n += length
        self.ref_token = "%016x" % self.rng.getrandbits(64)

    def fields_for(self, kind, n):
        token = {"ref": self.ref_token, "ref_ep": "ep" + self.tag}.get(kind) or "%016x" % self.rng.getrandbits(64)
        return self.fields, ["/orders/%s/item%d.html" % (token, i) for i in range(20)]

    def entry_points(self):
        return ["/orders/ep%s/*" % self.tag] if self.validate else []


class Distinct(Row):
    """Shape 5, the rule at its bounds: one value of random four-letter words
    (the most distinct words a form of its size holds); links of two of its
    words ("abcd+efgh"), each filed, the last a beginning of the values'
    words, and searched for until the searches' budget is spent."""
    shape = "5 distinct"

    def __init__(self, size, links):
        super().__init__("p5 four-letter %s links=%d" % (size_label(size), links))
        self.links = links
        self.words = ["".join(self.rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(4))
                      for _ in range(300000)]
        parts, n = [], 0
        while n < size:
            parts.append(self.rng.choice(self.words))
            n += 5
        self.value = " ".join(parts)
        self.ref_set = self._links()

    def _links(self):
        return ["%s+%s" % (self.rng.choice(self.words), self.rng.choice(self.words)) for _ in range(self.links)]

    def fields_for(self, kind, n):
        return [("big", self.value)], (self.ref_set if kind != "new" else self._links())


def size_label(n):
    if n == 1946 * KB:
        return "1.9MB"
    return "%dKB" % (n // KB)


def all_rows():
    pick = random.Random(61)
    letters61 = "".join(pick.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(60)) + ")"
    rows = []
    for unit in ("a)", ".html)", letters61, "/a)", "x;"):
        for length in (100 * KB, 1946 * KB):
            for links in (1, 30):
                rows.append(Periodic(unit, length, links))
    # Validation of the entry-point reference: links short enough to learn,
    # both references measured.
    for links in (1, 30):
        rows.append(Periodic("a)", 1946 * KB, links, u_bytes=3900, validate=True))
    # GET: the engine refuses a request line of 8,190 bytes or more, so the GET
    # form carries q of 4,000 bytes (~7,200 encoded); the 7 KB q with a 1.9 MB
    # second field goes as the same form by POST.
    rows.append(Search("p2 GET q=4KB U='&page=2?q='", "&page=2?q=", 4000, 0, "get"))
    rows.append(Search("p2 POST q=7KB+more=1.9MB U='&page=2?q='", "&page=2?q=", 7000, 1946 * KB, "post"))
    rows.append(Search("p2 POST q=7KB+more=1.9MB U='?q='", "?q=", 7000, 1946 * KB, "post"))
    for kind in ("w0-999", "a/b"):
        for size in (100 * KB, 1946 * KB):
            for links in (30, 100):
                rows.append(Words(kind, size, links))
    for kind in ("letters", "/a"):
        for size in (100 * KB, 300 * KB, 1946 * KB):
            rows.append(Targets(kind, size, validate=(size == 1946 * KB)))
    for links in (30, 2000):
        rows.append(Distinct(1946 * KB, links))
    for i, row in enumerate(rows):
        row.tag = str(i)
    return rows


# ---------------------------------------------------------------------------
# Running a row on one engine.

class Runner:
    def __init__(self, writer, args):
        self.writer = writer
        self.args = args
        self.records = []       # every CSV row, for the final rewrite
        self.summary = []       # (row, build, stats)

    def submit(self, eng, view):
        """Sets the backend's pages, fetches the form (unmeasured), sends the
        measured request; gives (numbers, answer)."""
        if view.row.decoded_bytes >= TRIM_BYTES:
            # The engine gives a large request's memory back at most every 3 s,
            # on a 1 s tick: past this, every large request starts alike.
            time.sleep(PAUSE_LARGE)
        eng.backend.set(view.form_path, form_page(view.action, view.names, method=view.row.method))
        eng.backend.set(view.action, view.answer)
        page = eng.get(view.form_path)
        found = ID_INPUT.search(page.body) if page.status == 200 else None
        if not found:
            return {"error": "form page %d without a form id" % page.status}, None
        ident = urllib.parse.urlencode([(found.group(1).decode(), found.group(2).decode())])
        time.sleep(0.1)  # whatever the unmeasured requests left to the engine's threads
        if view.row.method == "post":
            return eng.measured("POST", view.action, (ident + "&" + view.tail).encode(),
                                ["Content-Type: application/x-www-form-urlencoded"])
        return eng.measured("GET", view.action + "?" + ident + "&" + view.tail)

    def teach(self, eng, row):
        """Lets the engine learn the ref view's links from a GET that carries
        nothing, and checks each is learned (a GET of it passes)."""
        if row.ref_mode == "entry":
            return "ref: entry points (links over %d bytes are never learned)" % LEARN_MAX
        if row.ref_mode == "offsite":
            return "ref: the same links on another host (over %d bytes, never learned)" % LEARN_MAX
        view = row.ref_view("ref")
        path = "/f/t%s.html" % row.tag
        eng.backend.set(path, links_page(view.targets))
        answer = eng.get(path)
        problems = [] if answer.status == 200 else ["teach page %d" % answer.status]
        offered = [html.unescape(h.decode()) for h in HREF.findall(answer.body)]
        for href in offered:
            status = eng.get(href).status if len("GET  HTTP/1.1") + len(href) < LINE_MAX else "long"
            if status != 200:
                problems.append("taught link %s: %s" % (status, href[:50]))
        return "ref: learned (%d links, each checked by GET)%s" % (
            len(offered), ("; PROBLEM " + "; ".join(problems[:3])) if problems else "")

    def answer_check(self, view, answer):
        """Whether the answer carries every href the page wrote (a link with a
        query may carry the engine's mark after it)."""
        if answer is None:
            return "no answer"
        if answer.status != 200:
            return "status %d" % answer.status
        missing = sum(1 for h in view.hrefs if ('href="%s' % html.escape(h, quote=True)).encode() not in answer.body)
        return "ok" if missing == 0 else "%d of %d hrefs missing" % (missing, len(view.hrefs))

    def link_gets(self, eng, view):
        """The first GET of each of the view's links after it (when its request
        line fits): 403 = not learned (taken as the request's, or too long to
        learn), 200 = learned from this view."""
        counts = {}
        for target in view.targets:
            status = str(eng.get(target).status) if len("GET  HTTP/1.1") + len(target) < LINE_MAX else "long"
            counts[status] = counts.get(status, 0) + 1
        return " ".join("%sx%d" % kv for kv in sorted(counts.items()))

    def run_row(self, row, eng):
        """Rounds of views (new, ref[, ref_ep, ref_off]) after warm-up rounds.
        A slow OLD row (its first "new" over 5 s of engine CPU): one warm-up
        round and 3 measured ones; over 60 s (or no answer within the
        timeout): that first "new" is its only one, measured (its CPU until
        the engine was idle again when it gave no answer), and 3 rounds of
        the references alone follow."""
        rounds, warmup = self.args.rounds, self.args.warmup
        taught = self.teach(eng, row)
        print("  [%s] %s" % (eng.build, taught), flush=True)
        results = {k: [] for k in row.kinds}
        notes = []
        only_refs = False
        r = 0
        while r < warmup + rounds:
            for kind in row.kinds:
                if kind == "new" and only_refs:
                    continue
                view = row.view(eng.build, kind)
                nums, answer = self.submit(eng, view)
                cpu = nums.get("cpu_to_idle_ms", nums.get("cpu_ms"))  # a timeout: its whole CPU
                if kind == "new" and r == 0 and eng.build == "old" and not self.args.probe and cpu is not None:
                    if cpu > 60000 or nums.get("error"):
                        warmup, rounds, only_refs = 0, 3, True
                        notes.append("OLD over 60 s (or no answer): 1 new request, measured without warm-up; "
                                     "references alone in the next rounds")
                    elif cpu > 5000:
                        warmup, rounds = 1, min(rounds, 3)
                        notes.append("OLD over 5 s: 1 warm-up round, %d measured" % rounds)
                phase = "warmup" if r < warmup else "measure"
                check = self.answer_check(view, answer)
                gets = self.link_gets(eng, view) if kind == "new" and answer is not None else ""
                if check != "ok":
                    notes.append("%s %s: %s" % (kind, phase, check))
                if nums.get("tids_gone"):
                    notes.append("%d thread(s) ended inside a request" % nums["tids_gone"])
                if nums.get("error"):
                    notes.append("%s: %s (engine CPU until idle %.1f s)" % (kind, nums["error"], cpu / 1e3))
                rec = {"build": eng.build, "row": row.name, "shape": row.shape, "kind": kind, "phase": phase,
                       "round": r - warmup + 1, "view": view.id, "ref_mode": row.ref_mode,
                       "cpu_ms": "%.3f" % nums.get("cpu_ms", float("nan")),
                       "wall_ms": "%.3f" % nums.get("wall_ms", float("nan")),
                       "ticks_ms": "%.0f" % nums.get("ticks_ms", float("nan")),
                       "status": answer.status if answer is not None else 0,
                       "answer_bytes": len(answer.body) if answer is not None else 0,
                       "answer_check": check, "links": len(view.hrefs), "link_gets_after": gets,
                       "cpu_to_idle_ms": "%.0f" % nums["cpu_to_idle_ms"] if "cpu_to_idle_ms" in nums else "",
                       "threads": nums.get("threads", ""), "tids_gone": nums.get("tids_gone", ""),
                       "decoded_bytes": row.decoded_bytes, "error": nums.get("error", ""),
                       "loadavg1": "%.2f" % os.getloadavg()[0]}
                self.writer.writerow(rec)
                rec["_cpu"] = cpu if (check == "ok" or nums.get("error")) else None
                self.records.append(rec)
                self.args.csv_file.flush()
                if self.args.verbose:
                    print("    %s %s %s: status %s, %.1f ms CPU, %.1f ms wall, answer %s, link GETs after: %s"
                          % (view.id, kind, phase, rec["status"], nums.get("cpu_ms", -1), nums.get("wall_ms", -1),
                             check, gets), flush=True)
                if phase == "measure" and cpu is not None and (check == "ok" or nums.get("error")):
                    results[kind].append(cpu)
            r += 1
        stats = {k: statistics.median(v) if v else None for k, v in results.items()}
        stats["n"] = {k: len(v) for k, v in results.items()}
        stats["ratio"] = stats["new"] / stats["ref"] if stats["new"] and stats["ref"] else None
        if "ref_ep" in results and stats["ref_ep"] and stats["ref_off"] and stats["new"]:
            notes.append("validation: ref learned %.2f ms, entry point %.2f ms, offsite %.2f ms; new against them "
                         "%.2f / %.2f / %.2f" % (stats["ref"], stats["ref_ep"], stats["ref_off"], stats["ratio"] or 0,
                                                 stats["new"] / stats["ref_ep"], stats["new"] / stats["ref_off"]))
        stats["notes"] = list(dict.fromkeys(notes))
        stats["taught"] = taught
        self.summary.append((row, eng.build, stats))
        print("  [%s] new %s ms, ref %s ms, ratio %s, rounds %s%s" % (
            eng.build, fmt(stats["new"]), fmt(stats["ref"]), fmt(stats["ratio"], 2),
            "/".join(str(stats["n"][k]) for k in row.kinds),
            ("; " + "; ".join(stats["notes"])) if stats["notes"] else ""), flush=True)


def fmt(v, digits=1):
    return "n/a" if v is None else ("%.*f" % (digits, v))


CSV_FIELDS = ["build", "row", "shape", "kind", "phase", "round", "view", "ref_mode", "cpu_ms", "wall_ms", "ticks_ms",
              "status", "answer_bytes", "answer_check", "links", "link_gets_after", "cpu_to_idle_ms", "threads",
              "tids_gone", "decoded_bytes", "error", "loadavg1"]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=BUILDS["new"])
    ap.add_argument("--old", default="")
    ap.add_argument("--rows", default="")
    ap.add_argument("--rounds", type=int, default=9)
    ap.add_argument("--warmup", type=int, default=2)
    ap.add_argument("--csv", default="/tmp/vl-reflected-values.csv")
    ap.add_argument("--probe", action="store_true", help="one round, no warm-up, every request printed")
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args()
    if args.probe:
        args.rounds, args.warmup, args.verbose = 1, 0, True
    every_row = all_rows()
    rows = [r for r in every_row if re.search(args.rows, r.name)]
    entry_points = list(dict.fromkeys(p for r in every_row for p in r.entry_points()))
    BUILDS["new"], BUILDS["old"] = os.path.abspath(args.build), os.path.abspath(args.old) if args.old else None
    if any(getattr(r, "absolute", False) for r in rows) and args.warmup + args.rounds > ABS_VIEWS_MAX:
        sys.exit("the \"/a)\" rows take at most %d rounds with their warm-up (--rows to leave them out)"
                 % ABS_VIEWS_MAX)
    builds = [b for b in ("new", "old") if BUILDS[b]]
    for b in builds:
        if not os.access(os.path.join(BUILDS[b], "vl"), os.X_OK):
            sys.exit("NOT MEASURED: no vl in %s (build it first: scripts/build.sh %s)" % (BUILDS[b], BUILDS[b]))
    args.csv_file = open(args.csv, "w", newline="")
    writer = csv.DictWriter(args.csv_file, fieldnames=CSV_FIELDS)
    writer.writeheader()
    engines, info = {}, {}
    runner = Runner(writer, args)
    started = time.time()
    try:
        for b in builds:
            engines[b] = Engine(b, entry_points)
            time.sleep(1.0)
            info[b] = {"rss_start": engines[b].rss_kb(), "fds_start": engines[b].fds(), "sha": engines[b].vl_sha()}
            print("%s: %s/vl (sha256 %s...), pid %d, port %d, VmRSS %d KB, %d fds, %d entry points" % (
                b, engines[b].bin_dir, info[b]["sha"], engines[b].pid, engines[b].port,
                info[b]["rss_start"], info[b]["fds_start"], len(entry_points)), flush=True)
        for row in rows:
            decoded = sum(len(k) + len(v) for k, v in row.fields_for("ref", 0)[0])
            print("%s (%s, %d decoded bytes, load %.1f)" % (row.name, row.shape, decoded, os.getloadavg()[0]),
                  flush=True)
            for b in builds:
                runner.run_row(row, engines[b])
        for b in builds:
            time.sleep(1.0)
            info[b]["rss_end"] = engines[b].rss_kb()
            info[b]["fds_end"] = engines[b].fds()
            info[b]["sha_end"] = engines[b].vl_sha()
    finally:
        for b, eng in engines.items():
            info.setdefault(b, {})["exit"] = eng.stop()
            eng.cleanup()
        args.csv_file.close()
    print_table(runner, builds, info, time.time() - started)


def quartiles(v):
    """min, p25, p75, max of a sorted list."""
    def at(q):
        k = (len(v) - 1) * q
        lo = int(k)
        hi = min(lo + 1, len(v) - 1)
        return v[lo] + (v[hi] - v[lo]) * (k - lo)
    return v[0], at(0.25), at(0.75), v[-1]


def print_table(runner, builds, info, elapsed):
    by_row = {}
    for row, build, s in runner.summary:
        by_row.setdefault(row.name, (row, {}))[1][build] = s
    head = ("| row | ref | " + " | ".join("%s new ms | %s ref ms | %s ratio | %s rounds" % ((b.upper(),) * 4)
                                          for b in builds) + " | link GETs after the new views | notes |")
    print("\n" + head)
    print("|" + "---|" * (head.count("|") - 1))
    for name, (row, per) in by_row.items():
        cells, notes, left = [], [], []
        for b in builds:
            s = per.get(b)
            if not s:
                cells.append("- | - | - | -")
                continue
            cells.append("%s | %s | %s | %s" % (fmt(s["new"]), fmt(s["ref"]), fmt(s["ratio"], 2),
                                                "/".join(str(s["n"][k]) for k in row.kinds)))
            gets = sorted({r["link_gets_after"] for r in runner.records
                           if r["build"] == b and r["row"] == name and r["kind"] == "new"})
            left.append("%s: %s" % (b.upper(), ", ".join(gets)))
            if s["notes"]:
                notes.append("%s: %s" % (b.upper(), "; ".join(s["notes"])))
            if "PROBLEM" in s["taught"]:
                notes.append("%s: %s" % (b.upper(), s["taught"]))
        print("| %s | %s | %s | %s | %s |" % (name, row.ref_mode, " | ".join(cells), " / ".join(left),
                                              " / ".join(notes)))
    # The spread behind each median: the measured CPU values' quartiles.
    print("\n| row | build | new min / p25 / p75 / max ms | ref min / p25 / p75 / max ms |")
    print("|---|---|---|---|")
    for name, (row, per) in by_row.items():
        for build in builds:
            cells = []
            for kind in ("new", "ref"):
                v = sorted(r["_cpu"] for r in runner.records if r["build"] == build and r["row"] == name
                           and r["kind"] == kind and r["phase"] == "measure" and r.get("_cpu") is not None)
                cells.append(" / ".join("%.1f" % x for x in quartiles(v)) if v else "n/a")
            print("| %s | %s | %s | %s |" % (name, build.upper(), cells[0], cells[1]))
    print()
    for b in builds:
        i = info.get(b, {})
        print("%s: VmRSS start %s KB, end %s KB; fds start %s, end %s; exit %s; vl sha256 %s... (at the end %s...)"
              % (b.upper(), i.get("rss_start"), i.get("rss_end"), i.get("fds_start"), i.get("fds_end"),
                 i.get("exit"), i.get("sha"), i.get("sha_end")))
    print("measuring took %.0f s" % elapsed)


if __name__ == "__main__":
    main()
