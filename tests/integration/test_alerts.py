"""Where requests and alerts end up beside the alert log: the W3C extended
log (read back by goaccess), alert mails (received by a real SMTP server,
aiosmtpd) and network messages (the local inbox)."""
import email
import email.policy
import email.utils
import glob
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from vlharness import HERE, ProxyTestCase, free_port, read_text, request_bytes, wait_for

W3C_FIELDS = ("date", "time", "c-ip", "cs-method", "cs-uri-stem", "cs-uri-query", "s-status", "sc-bytes")

# The goaccess specifier for each W3C field the engine writes.
GOACCESS_SPECIFIERS = {
    "date": "%d", "time": "%t", "c-ip": "%h", "cs-method": "%m", "cs-uri": "%U",
    "cs-uri-stem": "%U", "cs-uri-query": "%q", "s-status": "%s", "sc-bytes": "%b",
}


def w3c_section(directory, fields=W3C_FIELDS):
    return ("<w3c-extended-log-file><enable>True</enable><truncate>False</truncate>"
            "<log-file-directory>%s</log-file-directory><rollover-period></rollover-period><fields>%s</fields>"
            "</w3c-extended-log-file>" % (directory, "".join("<field>%s</field>" % f for f in fields)))


def smtp_python():
    """An interpreter that has aiosmtpd (Debian's python3-aiosmtpd lives in the system one)."""
    for exe in (sys.executable, "/usr/bin/python3"):
        if exe and os.path.exists(exe) and subprocess.run([exe, "-c", "import aiosmtpd"],
                                                          capture_output=True, timeout=30).returncode == 0:
            return exe
    raise AssertionError("aiosmtpd is not installed (scripts/deps.sh installs python3-aiosmtpd)")


class Alerts(ProxyTestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vl-alerts-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def start_sink(self):
        port = free_port()
        folder = os.path.join(self.tmp, "mail")
        os.mkdir(folder)
        sink = subprocess.Popen([smtp_python(), os.path.join(HERE, "smtp_sink.py"), str(port), folder],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

        def stop():
            sink.terminate()
            try:
                sink.wait(timeout=10)
            except subprocess.TimeoutExpired:
                sink.kill()
                sink.wait()
        self.addCleanup(stop)
        self.assertEqual(sink.stdout.readline().strip(), "ready")
        return port, folder

    def test_goaccess_reads_every_line_of_the_w3c_log(self):
        logs = os.path.join(self.tmp, "w3c")
        os.mkdir(logs)
        self.start_proxy(extra=w3c_section(logs))
        targets = ["/", "/index.html", "/index.html?x=1&y=2", "/secret.html", "/images/logo.png",
                   "/static/site.css", "/nothing/here?q=%20a", "/"]
        statuses = [self.proxy.get(t).status for t in targets]
        self.assertEqual(statuses, [200, 200, 403, 403, 200, 200, 403, 200])
        self.assertEqual(self.proxy.stop(), 0)

        path = os.path.join(logs, "w3cex.log")
        lines = read_text(path).splitlines()
        self.assertEqual(lines[:2], ["#Software: Veltra", "#Version: 1.0"])
        self.assertEqual(lines[3], "#Fields: " + " ".join(W3C_FIELDS))
        records = [l.split("\t") for l in lines[4:]]
        self.assertEqual([(r[3], r[4], r[5], r[6]) for r in records],
                         [("GET", "/", "-", "200"), ("GET", "/index.html", "-", "200"),
                          ("GET", "/index.html", "x=1&y=2", "403"), ("GET", "/secret.html", "-", "403"),
                          ("GET", "/images/logo.png", "-", "200"), ("GET", "/static/site.css", "-", "200"),
                          ("GET", "/nothing/here", "q=%20a", "403"), ("GET", "/", "-", "200")])

        # goaccess reads the file in the format its #Fields line declares.
        fields = lines[3].split()[1:]
        log_format = "\\t".join(GOACCESS_SPECIFIERS[f] for f in fields)
        report = os.path.join(self.tmp, "report.json")
        run = subprocess.run(["goaccess", path, "--no-global-config", "--log-format=" + log_format,
                              "--date-format=%Y-%m-%d", "--time-format=%H:%M:%S", "-o", report],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr + run.stdout)
        with open(report) as f:
            general = json.load(f)["general"]
        self.assertEqual((general["total_requests"], general["valid_requests"], general["failed_requests"]),
                         (len(targets), len(targets), 0))

    def test_a_refused_request_reaches_the_alert_log_mail_net_message_and_w3c_log(self):
        smtp_port, mail = self.start_sink()
        logs = os.path.join(self.tmp, "w3c")
        os.mkdir(logs)
        extra = (w3c_section(logs, ("c-ip", "cs-uri", "s-status")) +
                 "<smtp-alert><enable>True</enable><server>127.0.0.1</server><port>%d</port>"
                 "<subject>Firewall alert on shop</subject><from>vl@firewall.test</from>"
                 "<recipients><recipient>webmaster@shop.test</recipient>"
                 "<recipient>security@shop.test</recipient></recipients></smtp-alert>"
                 "<net-alert><enable>True</enable><recipients><recipient></recipient></recipients></net-alert>"
                 % smtp_port)
        self.start_proxy(extra=extra)
        answer = self.proxy.get("/secret.html?id=<7>")
        self.assertEqual(answer.status, 403)

        eml = wait_for(lambda: glob.glob(os.path.join(mail, "*.eml")), timeout=15)
        self.assertEqual(len(eml), 1, read_text(self.proxy.inst.log_file)[-3000:])
        inbox = os.path.join(self.proxy.inst.root, "netmsg", socket.gethostname() + ".log")
        self.assertTrue(wait_for(lambda: "</alert>" in read_text(inbox), timeout=15), read_text(inbox))
        self.assertEqual(self.proxy.stop(), 0)

        # The alert log's record is what the mail and the message carry.
        alerts = self.proxy.alerts()
        self.assertEqual(len(alerts), 1)
        self.assertEqual(alerts[0]["request-URI"], "/secret.html?id=<7>")

        with open(eml[0], "rb") as f:
            msg = email.message_from_binary_file(f, policy=email.policy.default)
        with open(eml[0][:-4] + ".json") as f:
            envelope = json.load(f)
        self.assertEqual(envelope, {"mail_from": "vl@firewall.test",
                                    "rcpt_tos": ["webmaster@shop.test", "security@shop.test"]})
        self.assertEqual(msg["From"], "vl@firewall.test")
        self.assertEqual([a for _, a in email.utils.getaddresses(msg.get_all("To"))],
                         ["webmaster@shop.test", "security@shop.test"])
        self.assertEqual(msg["Subject"], "Firewall alert on shop")
        self.assertIsNotNone(msg["Date"])
        self.assertRegex(msg["Message-ID"], r"^<[^<>@\s]+@[^<>@\s]+>$")
        body = msg.get_content()
        self.assertIn("<alert-msg>", body)
        self.assertIn("<request-URI>/secret.html?id=&lt;7&gt;</request-URI>", body)
        self.assertIn(alerts[0]["alert-msg"].replace("<", "&lt;").replace(">", "&gt;"), body)
        self.assertIn("<action>Denied</action>", body)

        note = read_text(inbox)
        self.assertRegex(note.splitlines()[0], r"^Message from \S+ to %s on " % socket.gethostname())
        self.assertIn("<request>GET /secret.html?id=&lt;7&gt; HTTP/1.1</request>", note)

        lines = read_text(os.path.join(logs, "w3cex.log")).splitlines()
        self.assertEqual(lines[4:], ["127.0.0.1\t/secret.html?id=<7>\t403"])


def get_from(port, source, target, headers=()):
    """One GET with Connection: close sent from the loopback address source; gives the status (0 for none)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.settimeout(20)
        s.bind((source, 0))
        s.connect(("127.0.0.1", port))
        s.sendall(request_bytes("GET", target, list(headers) + ["Connection: close"]))
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    first = data.split(b"\r\n", 1)[0].split()
    return int(first[1]) if len(first) > 1 else 0


HELD = re.compile(r"^(\d+) alerts? from (this client|clients over the alert log's budget) since")


class AlertFloods(ProxyTestCase):
    def test_a_flood_from_many_addresses_keeps_later_alerts_and_noise_hides_no_tampering(self):
        self.start_proxy()
        port = self.proxy.port
        # More addresses than the limiters follow, each refused twice.
        sources = ["127.0.%d.%d" % (1 + i // 250, 1 + i % 250) for i in range(1100)]
        failures = []

        def flood(chunk):
            for source in chunk:
                for n in range(2):
                    if get_from(port, source, "/secret%d.html" % n) != 403:
                        failures.append(source)

        started = time.time()
        threads = [threading.Thread(target=flood, args=(sources[k::8],)) for k in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        seconds = time.time() - started
        self.assertEqual(failures, [])

        # Afterwards: 20 alerts from other addresses, and one user's routine
        # noise (the site icon, a page script's background requests) with a
        # real tampering among it.
        time.sleep(1.1)
        later = ["127.0.20.%d" % (i + 1) for i in range(20)]
        for source in later:
            self.assertEqual(get_from(port, source, "/admin/index.html"), 403)
        time.sleep(1.1)  # a user's own pace
        user = "127.0.30.1"
        for i in range(12):
            self.assertEqual(get_from(port, user, "/favicon.ico"), 403)
            self.assertEqual(get_from(port, user, "/api/poll%d" % i, ["Sec-Fetch-Mode: cors"]), 403)
        self.assertEqual(get_from(port, user, "/admin/prices.html", ["Sec-Fetch-Mode: navigate"]), 403)
        self.assertEqual(self.proxy.stop(), 0)

        alerts = self.proxy.alerts()
        single = [a for a in alerts if not HELD.match(a.get("alert-msg", ""))]
        # Written one by one: within the log's budget of 20 a second.
        self.assertLessEqual(len(single), 20 * (seconds + 3) + 20 + 10, len(single))
        for source in later:
            self.assertTrue(any(a["ip"] == source and a["request-URI"] == "/admin/index.html" for a in single),
                            "no alert of %s" % source)
        self.assertTrue(any(a["ip"] == user and a["request-URI"] == "/admin/prices.html" for a in single))
        # Every refusal is accounted for: written, or counted in a record.
        total = sum(int(HELD.match(a["alert-msg"]).group(1)) if HELD.match(a["alert-msg"]) else 1 for a in alerts)
        self.assertEqual(total, 2 * len(sources) + len(later) + 25)

        # The activity log: the lines of clients stay within their budget.
        lines = [l for l in self.proxy.activity().splitlines() if ":127.0." in l]
        self.assertLessEqual(len(lines), 500 * (seconds + 3) + 300, len(lines))

    def test_refused_background_requests_leave_room_for_what_the_user_asked_for(self):
        """A page's script polls with a nonce each time: its refusals are routine
        events, so the refusal of a page the user opens is still written."""
        self.start_proxy()
        port = self.proxy.port
        user = "127.0.31.1"
        for i in range(12):
            target = "/wp-admin/poll.png?_nonce=%d&t=%d" % (1000 + i, 17000 + i)
            self.assertEqual(get_from(port, user, target, ["Sec-Fetch-Mode: no-cors"]), 403)
        self.assertEqual(get_from(port, user, "/wp-admin/options.html", ["Sec-Fetch-Mode: navigate"]), 403)
        self.assertEqual(self.proxy.stop(), 0)

        alerts = [a for a in self.proxy.alerts() if a["ip"] == user]
        self.assertTrue(all(a["action"] == "Denied" and a["status-code"] == "403" for a in alerts), alerts)
        single = [a["request-URI"] for a in alerts if not HELD.match(a["alert-msg"])]
        self.assertEqual(single, ["/wp-admin/poll.png?_nonce=%d&t=%d" % (1000 + i, 17000 + i) for i in range(3)] +
                         ["/wp-admin/options.html"])
        counted = sum(int(HELD.match(a["alert-msg"]).group(1)) for a in alerts if HELD.match(a["alert-msg"]))
        self.assertEqual(counted, 9)


if __name__ == "__main__":
    unittest.main()
