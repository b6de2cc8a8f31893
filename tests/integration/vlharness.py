"""Runs the real vl programs on loopback for the integration tests.

Every instance gets its own temporary state root (VL_ROOT), registry values
written with vlreg, and a properties file; the engine runs in console mode and
is stopped with SIGINT like a person pressing Ctrl+C.
"""
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

from backend import HeaderLines  # noqa: E402  (found through HERE)

BIN_DIR = os.environ.get("VL_BIN_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "build")
SOURCE_DIR = os.environ.get("VL_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")


def binary(name):
    return os.path.join(BIN_DIR, name)


def _outgoing_ports():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(v) for v in f.read().split())
        return low, high
    except (OSError, ValueError):
        return 32768, 60999


def free_port():
    """A port nothing listens on now, on any address. Taken below the range
    the system gives outgoing connections: tests that open thousands of
    client sockets would otherwise take it before the engine binds it."""
    low, _ = _outgoing_ports()
    pick = random.SystemRandom()
    for _ in range(200):
        port = pick.randint(max(1024, low - 12000), low - 1) if low > 2048 else pick.randint(1024, 65535)
        with socket.socket() as s:
            try:
                s.bind(("0.0.0.0", port))
            except OSError:
                continue
            return port
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout=10.0, interval=0.05):
    end = time.time() + timeout
    while time.time() < end:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    return predicate()


def start_bound(base=60.0):
    """A generous bound (seconds) for a program to start or stop: a loaded or
    small machine (a sanitizer pass, 2 cores) starts slowly. It grows with the
    load per core and with VL_TEST_WAIT_SCALE."""
    try:
        load = os.getloadavg()[0] / (os.cpu_count() or 1)
    except OSError:
        load = 0.0
    try:
        scale = float(os.environ.get("VL_TEST_WAIT_SCALE", "1"))
    except ValueError:
        scale = 1.0
    return base * max(scale, 0.1) * max(1.0, load)


def start_failure(what, proc, waited, output):
    """The text of a start that did not finish: whether the process had
    exited (with its code) or was still starting, and what it wrote."""
    code = proc.poll()
    if code is not None:
        state = "%s exited with code %d before it was ready" % (what, code)
    else:
        state = "%s still starting after %.0f s (load %.1f)" % (what, waited, os.getloadavg()[0])
    return state + ":\n" + output


def read_text(path):
    try:
        with open(path, "r", encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


DEFAULT_PROPERTIES = {
    "web-server-name": "127.0.0.1",
    "web-server-port": "9",
    "listen-ip": "127.0.0.1",
    "max-connections": "4",
    "keep-alive-timeout": "5",
}


def properties_xml(settings=None, methods=("GET", "POST", "HEAD", "OPTIONS"),
                   entry_points=("/",), unprotected=(), extra=""):
    """A properties file: root-level settings, the three lists, and raw extra XML."""
    values = dict(DEFAULT_PROPERTIES)
    values.update(settings or {})
    lines = ['<?xml version="1.0"?>', '<Veltra-properties version="1.1">']
    for k, v in values.items():
        lines.append("  <%s>%s</%s>" % (k, v, k))
    lines.append("  <http-methods>")
    lines += ["    <http-method>%s</http-method>" % m for m in methods]
    lines.append("  </http-methods>")
    lines.append("  <entry-points>")
    lines += ["    <entry-point>%s</entry-point>" % e for e in entry_points]
    lines.append("  </entry-points>")
    lines.append("  <unprotected-dirs>")
    lines += ["    <unprotected-dir>%s</unprotected-dir>" % d for d in unprotected]
    lines.append("  </unprotected-dirs>")
    if extra:
        lines.append(extra)
    lines.append("</Veltra-properties>")
    return "\n".join(lines) + "\n"


class Instance:
    """One engine instance with its own state root."""

    def __init__(self, name="Test", keep=False):
        self.name = name
        self.root = tempfile.mkdtemp(prefix="vl-it-")
        self.keep = keep
        self.env = dict(os.environ, VL_ROOT=self.root)
        self.proc = None
        self.port = None
        self.key = "HKLM\\SOFTWARE\\Corvane\\" + name
        self.log_file = os.path.join(self.root, "activity.log")
        self.alert_file = os.path.join(self.root, "alert.xml")
        self.stats_file = os.path.join(self.root, "stats.xml")
        self.props_file = os.path.join(self.root, "VLProperties.xml")
        self.output = os.path.join(self.root, "console.out")

    # registry -----------------------------------------------------------
    def reg(self, *args, check=True):
        r = subprocess.run([binary("vlreg")] + list(args), env=self.env,
                           capture_output=True, text=True, timeout=30)
        if check and r.returncode != 0:
            raise RuntimeError("vlreg %s failed: %s" % (args, r.stderr))
        return r

    def configure(self, properties=None, log_level="admin", settings=None, lists=None, **values):
        """Writes the registry values and the properties file (a listen port is chosen).

        lists: keyword arguments for properties_xml (methods, entry_points,
        unprotected, extra) when the file is generated.
        """
        self.port = free_port()
        self.reg("set", self.key, "properties_file", self.props_file)
        self.reg("set", self.key, "log_file", self.log_file)
        self.reg("set", self.key, "alert_log_file", self.alert_file)
        self.reg("set", self.key, "stats_log_file", self.stats_file)
        self.reg("set", self.key, "log_level", log_level)
        for k, v in values.items():
            self.reg("set", self.key, k, v)
        if properties is None:
            merged = {"listen-port": str(self.port)}
            merged.update(settings or {})
            properties = properties_xml(merged, **(lists or {}))
        with open(self.props_file, "w") as f:
            f.write(properties)

    # running ------------------------------------------------------------
    def run(self, *args, timeout=30, input=None):
        return subprocess.run([binary("vl")] + list(args), env=self.env, cwd=self.root,
                              capture_output=True, text=True, timeout=timeout, input=input)

    def start(self, wait_listening=True, extra_args=()):
        out = open(self.output, "w")
        # The program directory is the instance's own root, so learned data stays
        # out of the build folder and is never shared between tests.
        argv = [binary("vl"), "-service", "console", "-name", self.name, "-path", self.root] + list(extra_args)
        self.proc = subprocess.Popen(argv,
                                     env=self.env, cwd=self.root, stdout=out, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL)
        out.close()
        if wait_listening:
            bound = start_bound()
            started = time.time()
            ok = wait_for(lambda: "starting listener" in read_text(self.output) or self.proc.poll() is not None,
                          timeout=bound)
            if self.proc.poll() is not None or not ok:
                text = start_failure("engine", self.proc, time.time() - started,
                                     read_text(self.output) + read_text(self.log_file))
                if self.proc.poll() is None:
                    self.proc.kill()
                    self.proc.wait()
                raise RuntimeError(text)
        return self.proc

    def stop(self, sig=signal.SIGINT, timeout=None):
        if not self.proc:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            code = self.proc.wait(timeout=timeout or start_bound(30.0))
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = self.proc.wait()
            raise RuntimeError("engine did not stop in time")
        return code

    def activity(self):
        return read_text(self.log_file)

    def events(self):
        return read_text(os.path.join(self.root, "eventlog", "vl.log"))

    def cleanup(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if not self.keep:
            shutil.rmtree(self.root, ignore_errors=True)


# ---------------------------------------------------------------------------
# Raw HTTP over loopback: the tests write requests byte for byte and read the
# answers the same way, so that nothing between them and the engine mends
# what either side sends.

class NoAnswer(AssertionError):
    """The peer sent nothing further (or not all of an answer) within the time limit."""


class Response(HeaderLines):
    """One answer as read from the wire."""

    def __init__(self):
        self.status_line = ""
        self.version = ""
        self.status = 0
        self.reason = ""
        self.header_lines = []     # texts without line ends, in order
        self.head = b""            # status line and header with their line ends
        self.body = b""            # de-chunked when sent chunked
        self.raw = b""             # every byte of the answer as received
        self.chunks = None         # chunk sizes in order (the last 0 not included)
        self.trailers = []
        self.framing = ""          # "length", "chunked", "close" or "none"

    def __repr__(self):
        return "Response(%r, %d body bytes)" % (self.status_line, len(self.body))


class Connection:
    """A client connection with its own input buffer and a read time limit."""

    def __init__(self, port, timeout=10.0):
        self.timeout = timeout
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buf = b""
        self.eof = False
        self.reset = False

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("latin-1")
        self.sock.sendall(data)

    def _fill(self):
        if self.eof:
            return False
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            raise NoAnswer("nothing more within %.0f s; read so far: %r" % (self.timeout, self.buf[:300]))
        except (ConnectionResetError, BrokenPipeError):
            self.eof = self.reset = True
            return False
        if not data:
            self.eof = True
            return False
        self.buf += data
        return True

    def _line(self):
        while b"\n" not in self.buf:
            if not self._fill():
                raise NoAnswer("connection ended inside a line: %r" % self.buf[:300])
        i = self.buf.index(b"\n") + 1
        line, self.buf = self.buf[:i], self.buf[i:]
        return line

    def _exact(self, n):
        while len(self.buf) < n:
            if not self._fill():
                raise NoAnswer("connection ended after %d of %d body bytes" % (len(self.buf), n))
        data, self.buf = self.buf[:n], self.buf[n:]
        return data

    def read_response(self, method="GET"):
        """The next answer, or None when the connection ended before its first byte."""
        while not self.buf:
            if not self._fill():
                return None
        r = Response()
        raw = [self._line()]
        r.status_line = raw[0].decode("latin-1").rstrip("\r\n")
        parts = r.status_line.split(" ", 2)
        r.version = parts[0]
        r.status = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0
        r.reason = parts[2] if len(parts) > 2 else ""
        while True:
            line = self._line()
            raw.append(line)
            text = line.decode("latin-1").rstrip("\r\n")
            if text == "":
                break
            r.header_lines.append(text)
        r.head = b"".join(raw)
        te = (r.header("Transfer-Encoding") or "").lower()
        length = r.header("Content-Length")
        if method == "HEAD" or 100 <= r.status < 200 or r.status in (204, 304):
            r.framing = "none"
        elif "chunked" in te:
            r.framing = "chunked"
            r.chunks = []
            while True:
                size_line = self._line()
                raw.append(size_line)
                size = int(size_line.split(b";")[0].strip(), 16)
                if size == 0:
                    break
                data = self._exact(size)
                end = self._line()
                raw += [data, end]
                if end not in (b"\r\n", b"\n"):
                    raise AssertionError("chunk of %d bytes not followed by a line end: %r" % (size, end))
                r.chunks.append(size)
                r.body += data
            while True:
                t = self._line()
                raw.append(t)
                if t.strip() == b"":
                    break
                r.trailers.append(t.decode("latin-1").rstrip("\r\n"))
        elif length is not None:
            r.framing = "length"
            r.body = self._exact(int(length))
            raw.append(r.body)
        else:
            r.framing = "close"
            while self._fill():
                pass
            r.body, self.buf = self.buf, b""
            raw.append(r.body)
        r.raw = b"".join(raw)
        return r

    def read_all(self):
        """Every byte until the peer closes; NoAnswer when it stays open."""
        while self._fill():
            pass
        data, self.buf = self.buf, b""
        return data

    def closed(self):
        """True when the peer has closed (or reset) the connection and sent nothing more."""
        if self.buf:
            return False
        try:
            return not self._fill()
        except NoAnswer:
            return False


def exchange(port, data, method="GET", count=1, timeout=10.0):
    """Sends data on a new connection and reads up to count answers.

    Gives (answers, closed): closed tells whether the engine then closed the
    connection (checked only when all answers came).
    """
    with Connection(port, timeout) as c:
        c.send(data)
        methods = method if isinstance(method, (list, tuple)) else [method] * count
        answers = []
        for m in methods:
            r = c.read_response(m)
            if r is None:
                break
            answers.append(r)
        closed = c.closed() if len(answers) == len(methods) else True
        return answers, closed


def request_bytes(method, target, headers=(), body=b"", version="HTTP/1.1", host="127.0.0.1"):
    """A request with a Host line, the given header lines and, for a body, its Content-Length."""
    lines = ["%s %s %s" % (method, target, version)]
    if host is not None:
        lines.append("Host: " + host)
    lines += list(headers)
    if isinstance(body, str):
        body = body.encode("latin-1")
    if body and not any(h.lower().startswith("content-length") for h in headers):
        lines.append("Content-Length: %d" % len(body))
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


def read_alerts(path):
    """The alert records of an alert file as dicts (element name -> text)."""
    import xml.etree.ElementTree as ET
    text = read_text(path)
    if not text.strip():
        return []
    root = ET.fromstring(text)
    return [{child.tag: (child.text or "") for child in alert} for alert in root.findall("alert")]


# The engine's own answers, byte for byte.
def error_page(status, allow=None):
    reason, text = {400: ("Bad Request", "Bad Request"), 403: ("Forbidden", "Forbidden"),
                    405: ("Method Not Allowed", "Method Not Allowed"),
                    413: ("Content Too Large", "Content Too Large"),
                    502: ("Bad Gateway", "Bad Gateway"), 504: ("Gateway Timeout", "Gateway Timeout"),
                    505: ("HTTP Version Not Supported", "HTTP Version Not Supported")}[status]
    page = "<html><head></head><body><p><b>%s</b></p></body></html>" % text
    lines = ["HTTP/1.1 %d %s" % (status, reason)]
    if status == 405:
        lines.append("Allow: " + ", ".join(allow or ()))
    lines += ["Content-type: text/html", "Connection: close", "Content-Length: %d" % len(page)]
    return ("\r\n".join(lines) + "\r\n\r\n" + page).encode("latin-1")


def options_answer(methods, name="Allow"):
    return ("HTTP/1.1 200 OK\r\n%s: %s\r\nConnection: close\r\n\r\n" % (name, ", ".join(methods))).encode()


# ---------------------------------------------------------------------------
# An engine in front of the test backend.

def load_backend():
    import importlib
    return importlib.import_module("backend")


class Proxy:
    """A backend (tests/integration/backend.py, in-process) and an engine in front of it."""

    def __init__(self, methods=("GET", "POST", "HEAD", "OPTIONS"), entry_points=("/", "/index.html"),
                 unprotected=("/fx", "/images", "/static"), settings=None, site=None, name="Proxy", extra=""):
        backend_mod = load_backend()
        self.exit_code = None
        self.backend = backend_mod.Backend(site=site).start()
        self.methods = tuple(methods)
        self.inst = Instance(name)
        merged = {"web-server-port": str(self.backend.port), "max-connections": "8"}
        merged.update(settings or {})
        try:
            for attempt in range(3):
                self.inst.configure(settings=merged, lists={"methods": self.methods, "entry_points": entry_points,
                                                            "unprotected": unprotected, "extra": extra})
                try:
                    self.inst.start()
                    break
                except RuntimeError as e:
                    # A test running beside this one took the free port between
                    # its pick and the engine's bind: another port, a fresh root.
                    if "bind error 98" not in str(e) or attempt == 2:
                        raise
                    self.inst.cleanup()
                    self.inst = Instance(name)
        except Exception:
            self.close()
            raise
        self.port = self.inst.port

    def connect(self, timeout=10.0):
        return Connection(self.port, timeout)

    def exchange(self, data, method="GET", count=1, timeout=10.0):
        return exchange(self.port, data, method=method, count=count, timeout=timeout)

    def get(self, target, headers=(), method="GET", body=b"", version="HTTP/1.1", host="127.0.0.1"):
        """One request with Connection: close; gives the answer (or None)."""
        data = request_bytes(method, target, list(headers) + ["Connection: close"], body, version, host)
        answers, _ = self.exchange(data, method=method)
        return answers[0] if answers else None

    def stop(self):
        """Stops the engine (its logs are complete afterwards); gives its exit code."""
        if self.exit_code is None and self.inst.proc is not None:
            self.exit_code = self.inst.stop()
        return self.exit_code

    def activity(self):
        return self.inst.activity()

    def alerts(self):
        return read_alerts(self.inst.alert_file)

    def close(self):
        try:
            if self.inst.proc is not None and self.inst.proc.poll() is None:
                self.stop()
        finally:
            self.backend.stop()
            self.inst.cleanup()


def normalised_path(target):
    """The path a lenient web server would serve for a request target: decoded
    once, backslashes as slashes, dot segments removed."""
    import posixpath
    import urllib.parse
    path = urllib.parse.unquote(urllib.parse.urlsplit(target).path).replace("\\", "/")
    out = posixpath.normpath(path) if path else "/"
    return "/" + out.lstrip("/")



def serve_views(proxy, views, name_of, clients=4):
    """views GETs over clients keep-alive connections (name_of(i) the target
    of a client's i-th request); every answer must be a whole page. Gives the
    failures (status lines) and whether a client was still waiting."""
    failures = []

    def client(n):
        with proxy.connect(timeout=30) as conn:
            for i in range(n):
                conn.send(request_bytes("GET", name_of(i)))
                answer = conn.read_response()
                if answer is None or answer.status != 200 or not answer.body.endswith(b"</html>\n"):
                    failures.append((name_of(i), answer and answer.status_line))
                    return

    threads = [threading.Thread(target=client, args=(views // clients,)) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    return failures, any(t.is_alive() for t in threads)


class ProxyTestCase(unittest.TestCase):
    """Each test starts its own backend and engine with start_proxy and they stop with the test."""

    def start_proxy(self, **kw):
        self.proxy = Proxy(**kw)
        self.addCleanup(self.proxy.close)
        self.addCleanup(self._check_clean_stop)
        self.backend = self.proxy.backend
        return self.proxy

    def make_site(self, files):
        """A temporary site folder holding files (path -> bytes or text), removed
        after the test; gives its path."""
        site = tempfile.mkdtemp(prefix="vl-site-")
        self.addCleanup(shutil.rmtree, site, True)
        for name, data in files.items():
            path = os.path.join(site, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data.encode("latin-1") if isinstance(data, str) else data)
        return site

    def _check_clean_stop(self):
        code = self.proxy.stop()
        self.assertEqual(code, 0, "engine exit code %r; its output ends:\n%s"
                         % (code, read_text(self.proxy.inst.output)[-3000:]))

    def block_counts(self):
        """The blocks by reason from the statistics the engine writes to its
        activity log when it stops (the engine is stopped first)."""
        self.proxy.stop()
        counts = {}
        for m in re.finditer(r"^\S+ \d+ - \t+(\w+): +(\d+)$", self.proxy.activity(), re.M):
            counts[m.group(1)] = int(m.group(2))
        return counts

    def assertPage(self, answer, status, allow=None):
        """The answer is the engine's error page of that status, byte for byte."""
        self.assertIsNotNone(answer, "no answer where the %d page was expected" % status)
        self.assertEqual(answer.raw, error_page(status, allow))

    def backend_lines(self):
        return [r.line for r in self.backend.received()]

    def find_alert(self, alerts, message):
        found = [a for a in alerts if a.get("alert-msg") == message]
        self.assertTrue(found, "no alert %r among %r" % (message, [a.get("alert-msg") for a in alerts]))
        return found[0]
