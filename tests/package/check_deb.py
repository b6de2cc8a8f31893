"""Builds the Debian package of a build folder with cpack and checks what it
holds: every program, the plugins, the console's pages, the help topics and
the templates under /usr/lib/vl, the links in /usr/bin, and the maintainer
scripts that register the plugins, run the custom actions and purge. Then
installs, removes, reinstalls and purges it on a temporary root (dpkg
--root, its scripts run without chroot) against a temporary state root,
and runs its engine with the root's /usr mounted read-only."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
import vlharness as h  # noqa: E402

BUILD = os.environ["VL_BIN_DIR"]
DIR = "./usr/lib/vl/"
OUT = None
DEB = None


def setUpModule():
    global OUT, DEB
    OUT = tempfile.TemporaryDirectory(prefix="vl-deb-")
    # The package is staged apart: building it registers nothing here.
    env = dict(os.environ, VL_ROOT=os.path.join(OUT.name, "root"))
    built = h.read_text(os.path.join(BUILD, ".ninja_log"))
    r = subprocess.run(["cpack", "-G", "DEB", "-B", OUT.name], cwd=BUILD, env=env,
                       capture_output=True, text=True, timeout=1200)
    if r.returncode != 0:
        raise AssertionError(r.stdout[-3000:] + r.stderr[-3000:])
    # The package is made from the build as it is: nothing is compiled again.
    after = h.read_text(os.path.join(BUILD, ".ninja_log"))
    if after.startswith(built):
        compiled = [l for l in after[len(built):].splitlines() if l.endswith(".o") or ".o\t" in l]
        if compiled:
            raise AssertionError("making the package compiled again: %s" % compiled[:5])
    debs = [f for f in os.listdir(OUT.name) if f.endswith(".deb")]
    assert len(debs) == 1, debs
    DEB = os.path.join(OUT.name, debs[0])


def tearDownModule():
    OUT.cleanup()


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.TemporaryDirectory(prefix="vl-deb-control-")
        cls.deb = DEB
        listing = subprocess.run(["dpkg-deb", "-c", cls.deb], capture_output=True, text=True, check=True).stdout
        cls.entries = {}
        for line in listing.splitlines():
            fields = line.split(None, 5)
            name = fields[5].split(" -> ")
            cls.entries[name[0]] = (fields[0], name[1] if len(name) > 1 else None)
        cls.control = os.path.join(cls.out.name, "control")
        subprocess.run(["dpkg-deb", "-e", cls.deb, cls.control], check=True)
        cls.registered = not os.path.exists(os.path.join(OUT.name, "root"))

    @classmethod
    def tearDownClass(cls):
        cls.out.cleanup()

    def test_files(self):
        for p in ("vl", "vlreg", "vlsc", "vlconsole", "vlregsvr", "Guidehost", "vlinstaller"):
            mode, _ = self.entries.get(DIR + "bin/" + p, ("missing", None))
            self.assertTrue(mode.startswith("-rwx"), (p, mode))
        for f in ("VLLT.so", "libcvutil.so", "VLProperties.rtf", "vlPremHelp/contents.txt",
                  "samples/VLProperties.xml", "samples/activity.log", "components",
                  "samples/alert.xml", "html/server_info.htm", "html/remote_admin.htm",
                  "html/images/spacer.gif", "vlPremHelp/html/create-instance.html"):
            self.assertIn(DIR + f, self.entries)
        for p in ("vl", "vlreg", "vlsc", "vlconsole"):
            self.assertEqual(self.entries["./usr/bin/" + p], ("lrwxrwxrwx", "../lib/vl/bin/" + p))
        self.assertFalse([n for n in self.entries if n.startswith("./usr/local")])
        self.assertTrue(self.registered, "building the package registered the plugins on this machine")

    def test_control(self):
        with open(os.path.join(self.control, "control")) as f:
            control = f.read()
        self.assertIn("Package: vl\n", control)
        self.assertRegex(control, r"Depends: .*libmozjs-102-0.*libqt6widgets6")
        scripts = {}
        for s in ("preinst", "postinst", "prerm", "postrm"):
            path = os.path.join(self.control, s)
            self.assertTrue(os.access(path, os.X_OK), s)
            with open(path) as f:
                scripts[s] = f.read()
            r = subprocess.run(["sh", "-n", path], capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('"$dir/bin/vlregsvr" "$dir/$plugin"', scripts["postinst"])
        # Every plugin the package holds is registered.
        plugins = sorted(n[len(DIR):] for n in self.entries if n.startswith(DIR) and n.endswith(".so")
                         and "/" not in n[len(DIR):] and n != DIR + "libcvutil.so")
        self.assertIn("VLLT.so", plugins)
        registered = re.search(r"for plugin in ([^;]*);", scripts["postinst"]).group(1).split()
        self.assertEqual(sorted(registered), plugins)
        self.assertIn("for server in Guidehost", scripts["postinst"])
        self.assertIn('"$dir/bin/vlinstaller" "INSTALLDIR=$dir"', scripts["postinst"])
        for s in scripts.values():
            self.assertIn('dir="${DPKG_ROOT:-}/usr/lib/vl"', s)
        self.assertIn('"$dir/bin/vlsc" stop "$name"', scripts["prerm"])
        self.assertIn("purge", scripts["postrm"])


@unittest.skipUnless(os.geteuid() == 0, "dpkg installs on a root of its own only as root")
class PackageOnTemporaryRoot(unittest.TestCase):
    """The maintainer scripts at work: dpkg --root unpacks into a temporary
    folder, and the scripts, run without chroot, reach it through DPKG_ROOT.
    The state root is temporary too, and the default instance is laid out
    beforehand on ports of our own, so the services started are contained."""

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="vl-dpkg-")
        self.addCleanup(shutil.rmtree, self.top, True)
        self.root = os.path.join(self.top, "root")
        admin = os.path.join(self.root, "var", "lib", "dpkg")
        for d in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(admin, d))
        for f in ("status", "available"):
            open(os.path.join(admin, f), "w").close()
        self.dir = os.path.join(self.root, "usr", "lib", "vl")
        self.state = os.path.join(self.top, "state")
        self.env = dict(os.environ, VL_ROOT=self.state)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "BROWSER"):
            self.env.pop(name, None)
        instance = os.path.join(self.top, "instance")
        os.makedirs(instance)
        self.port = h.free_port()
        self.props = os.path.join(instance, "VLProperties.xml")
        with open(self.props, "w") as f:
            f.write(h.properties_xml({"listen-port": str(self.port)}))
        key = "HKLM\\SOFTWARE\\Corvane\\vl"
        for name, value in (("properties_file", self.props), ("log_file", os.path.join(instance, "activity.log"))):
            subprocess.run([h.binary("vlreg"), "set", key, name, value], env=self.env, check=True, timeout=30)
        self.addCleanup(self.vlsc, "stop", "VL")

    def run_program(self, *args, timeout=300):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=timeout)

    def dpkg(self, *args):
        return self.run_program("dpkg", "--root=" + self.root, "--force-script-chrootless", "--force-depends",
                                "--log=/dev/null", *args)

    def vlsc(self, *args):
        return self.run_program(h.binary("vlsc"), *args, timeout=120)

    def state_of_vl(self):
        return self.vlsc("query", "VL").stdout.strip()

    def write(self, path, text=""):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def start_with_usr_read_only(self):
        """Starts the service VL in a mount namespace of its own in which
        the root's /usr is read-only; it runs on in it."""
        usr = os.path.join(self.root, "usr")
        script = ('mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" "$1" || exit 4\n'
                  'if touch "$1/lib/vl/written" 2>/dev/null; then exit 5; fi\n'
                  'exec "$2" start VL\n')
        return self.run_program("unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", usr,
                                os.path.join(self.dir, "bin", "vlsc"), timeout=180)

    def test_install_remove_reinstall_purge(self):
        data = os.path.join(self.state, "instances")
        # Learned data an earlier release kept in its install folder, and an
        # installation of scripts/install.sh that was uninstalled and kept
        # its instances.
        self.write(os.path.join(self.dir, "sbm", "earlier.txt"), "default")
        self.write(os.path.join(self.dir, "Shop", "sbm", "sbmf.dat"))
        kept = os.path.join(self.top, "local", "lib", "vl")
        self.write(os.path.join(kept, "sbm", "kept.txt"), "default")
        self.write(os.path.join(kept, "Other", "sbm", "sbmr.dat"))
        self.write(os.path.join(self.state, "installation"), "kept %s\n" % kept)

        r = self.dpkg("-i", DEB)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("The default instance \"vl\" exists already", r.stdout)
        self.assertIn("The protected site: http://127.0.0.1:%d/" % self.port, r.stdout)
        self.assertEqual(self.state_of_vl(), "RUNNING")
        self.assertIn("program=%s/bin/vl\n" % self.dir, self.vlsc("config", "VL").stdout)
        self.assertEqual(h.read_text(os.path.join(self.state, "installation")), "package %s\n" % self.dir)
        # The instances and their learned data lie in the state root, which
        # the install folder links; what lay elsewhere was moved there, and said.
        self.assertEqual(os.readlink(os.path.join(self.dir, "instances")), data)
        self.assertEqual(h.read_text(os.path.join(data, "sbm", "earlier.txt")), "default")
        self.assertTrue(os.path.isfile(os.path.join(data, "Shop", "sbm", "sbmf.dat")))
        self.assertTrue(os.path.isfile(os.path.join(data, "Other", "sbm", "sbmr.dat")))
        self.assertFalse(os.path.exists(os.path.join(self.dir, "sbm")))
        for moved in (os.path.join(self.dir, "Shop", "sbm"), os.path.join(kept, "Other", "sbm")):
            self.assertFalse(os.path.exists(moved), moved)
        self.assertIn("vl: moved the learned data in %s/Shop/sbm to %s/Shop/sbm" % (self.dir, data), r.stdout)
        self.assertIn("vl: left the learned data in %s/sbm: %s/sbm holds learned data already" % (kept, data),
                      r.stderr)
        self.assertIn("vl: the instances kept in %s keep their properties and logs there" % kept, r.stdout)

        # With /usr read-only, the engine starts, learns and logs.
        self.assertEqual(self.vlsc("stop", "VL").returncode, 0)
        backend = h.load_backend().Backend().start()
        self.addCleanup(backend.stop)
        with open(self.props, "w") as f:
            f.write(h.properties_xml({"listen-port": str(self.port), "web-server-port": str(backend.port)}))
        log = os.path.join(self.top, "instance", "activity.log")
        starts = h.read_text(log).count("System Start")
        r = self.start_with_usr_read_only()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(self.state_of_vl(), "RUNNING")
        answers, _ = h.exchange(self.port, h.request_bytes("GET", "/", ["Connection: close"]), timeout=30)
        self.assertEqual([a.status for a in answers], [200], answers)
        self.assertIn(b"/about.html", answers[0].body)
        self.assertEqual(self.vlsc("stop", "VL").returncode, 0)
        self.assertIn("\nabout.html\n", h.read_text(os.path.join(data, "sbm", "sbmr.dat")))
        self.assertEqual(h.read_text(log).count("System Start"), starts + 1)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "sbm")))

        # Removed, the service stays but stops, and the instances stay; installed
        # again, it starts and says so.
        self.assertEqual(self.vlsc("start", "VL").returncode, 0)
        r = self.dpkg("-r", "vl")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(self.state_of_vl(), "STOPPED")
        self.assertFalse(os.path.exists(os.path.join(self.dir, "bin", "vl")))
        self.assertFalse(os.path.lexists(os.path.join(self.dir, "instances")))
        self.assertTrue(os.path.isfile(os.path.join(data, "sbm", "sbmr.dat")))
        r = self.dpkg("-i", DEB)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("vl: started the default instance's service VL", r.stdout)
        self.assertEqual(self.state_of_vl(), "RUNNING")
        self.assertEqual(os.readlink(os.path.join(self.dir, "instances")), data)

        # Disabled by the operator, it is left stopped.
        self.assertEqual(self.vlsc("stop", "VL").returncode, 0)
        self.assertEqual(self.vlsc("config", "VL", "start=disabled").returncode, 0)
        r = self.dpkg("-i", DEB)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("vl: the default instance's service VL is disabled and stays stopped", r.stdout)
        self.assertEqual(self.state_of_vl(), "STOPPED")

        # Over an installation of scripts/install.sh with the same state: refused, nothing changed.
        other = os.path.join(self.top, "local", "lib", "vl")
        os.makedirs(os.path.join(other, "bin"))
        shutil.copy(os.path.join(self.dir, "bin", "vl"), os.path.join(other, "bin", "vl"))
        record = os.path.join(self.state, "installation")
        with open(record, "w") as f:
            f.write("script %s\n" % other)
        r = self.dpkg("-i", DEB)
        self.assertNotEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("vl: vl is installed in %s by scripts/install.sh" % other, r.stderr)
        self.assertIn("scripts/install.sh --uninstall " + os.path.join(self.top, "local"), r.stderr)
        self.assertEqual(h.read_text(record), "script %s\n" % other)
        shutil.rmtree(os.path.join(self.top, "local"))

        r = self.dpkg("-P", "vl")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertFalse(os.path.exists(self.dir))
        self.assertFalse(os.path.exists(self.state))


if __name__ == "__main__":
    unittest.main()
