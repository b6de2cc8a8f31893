"""A flood of refused requests from many loopback addresses: every distinct
attack that comes during it is still named, in the alert log and in the
activity log, and every refusal is accounted for."""
import threading
import time
import unittest

# One GET from a given loopback address; the records of alerts counted.
from test_alerts import HELD, get_from
from vlharness import ProxyTestCase


class AlertFlood(ProxyTestCase):
    def test_attacks_during_a_flood_from_many_addresses_are_named(self):
        self.start_proxy()
        port = self.proxy.port
        # More addresses than the limiters follow, each cycling through twelve
        # refused targets.
        sources = ["127.0.%d.%d" % (1 + i // 250, 1 + i % 250) for i in range(1100)]
        targets = ["/secret%d.html" % n for n in range(12)]
        refused = [0] * 16
        failures = []
        stop = threading.Event()

        def flood(k):
            chunk = sources[k::16]
            n = 0
            # At least one pass over the thread's addresses, then on until told.
            while n < len(chunk) or not stop.is_set():
                status = get_from(port, chunk[n % len(chunk)], targets[(n + k) % len(targets)])
                if status == 403:
                    refused[k] += 1
                else:
                    failures.append(status)
                n += 1

        threads = [threading.Thread(target=flood, args=(k,)) for k in range(16)]
        for t in threads:
            t.start()
        # Five attacks from fresh addresses while the flood runs.
        attacks = []
        try:
            time.sleep(1.5)
            for i in range(5):
                source = "127.0.200.%d" % (i + 1)
                target = "/admin/x.html?REALATTACK=%d" % i
                attacks.append((source, target))
                self.assertEqual(get_from(port, source, target), 403)
                time.sleep(0.3)
            time.sleep(1.5)
        finally:
            stop.set()
            for t in threads:
                t.join(120)
        self.assertFalse(any(t.is_alive() for t in threads))
        self.assertEqual(failures, [])
        self.assertEqual(self.proxy.stop(), 0)

        alerts = self.proxy.alerts()  # a strict parser: the file is well-formed
        for source, target in attacks:
            named = [a for a in alerts if target in a.get("alert-msg", "")]
            self.assertTrue(named, "%s from %s is not named in the alert log" % (target, source))
        total = sum(int(HELD.match(a["alert-msg"]).group(1)) if HELD.match(a["alert-msg"]) else 1 for a in alerts)
        self.assertEqual(total, sum(refused) + len(attacks))

        activity = self.proxy.activity()
        for source, target in attacks:
            self.assertTrue("'%s' not allowed" % target in activity, "%s is not named in the activity log" % target)


if __name__ == "__main__":
    unittest.main()
