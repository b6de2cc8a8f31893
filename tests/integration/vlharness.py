"""Runs the real vl programs on loopback for the integration tests.

Every instance gets its own temporary state root (VL_ROOT), registry values
written with vlreg, and a properties file; the engine runs in console mode and
is stopped with SIGINT like a person pressing Ctrl+C.
"""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

BIN_DIR = os.environ.get("VL_BIN_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "build")
SOURCE_DIR = os.environ.get("VL_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")


def binary(name):
    return os.path.join(BIN_DIR, name)


def free_port():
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

    def configure(self, properties=None, log_level="admin", settings=None, **values):
        """Writes the registry values and the properties file (a listen port is chosen)."""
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
            properties = properties_xml(merged)
        with open(self.props_file, "w") as f:
            f.write(properties)

    # running ------------------------------------------------------------
    def run(self, *args, timeout=30, input=None):
        return subprocess.run([binary("vl")] + list(args), env=self.env, cwd=self.root,
                              capture_output=True, text=True, timeout=timeout, input=input)

    def start(self, wait_listening=True, extra_args=()):
        out = open(self.output, "w")
        self.proc = subprocess.Popen([binary("vl"), "-service", "console", "-name", self.name] + list(extra_args),
                                     env=self.env, cwd=self.root, stdout=out, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL)
        out.close()
        if wait_listening:
            ok = wait_for(lambda: "starting listener" in read_text(self.output) or self.proc.poll() is not None,
                          timeout=20)
            if self.proc.poll() is not None or not ok:
                raise RuntimeError("engine did not start:\n" + read_text(self.output) + read_text(self.log_file))
        return self.proc

    def stop(self, sig=signal.SIGINT, timeout=30):
        if not self.proc:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            code = self.proc.wait(timeout=timeout)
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
