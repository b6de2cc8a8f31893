"""Builds the Debian package of a build folder with cpack and checks what it
holds: every program, the plugins, the console's pages, the help topics and
the templates under /usr/lib/vl, the links in /usr/bin, and the maintainer
scripts that register the plugins, run the custom actions and purge."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

BUILD = os.environ["VL_BIN_DIR"]
DIR = "./usr/lib/vl/"


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.TemporaryDirectory(prefix="vl-deb-")
        # The package is staged apart: building it registers nothing here.
        env = dict(os.environ, VL_ROOT=os.path.join(cls.out.name, "root"))
        r = subprocess.run(["cpack", "-G", "DEB", "-B", cls.out.name], cwd=BUILD, env=env,
                           capture_output=True, text=True, timeout=600)
        if r.returncode != 0:
            raise AssertionError(r.stdout[-3000:] + r.stderr[-3000:])
        debs = [f for f in os.listdir(cls.out.name) if f.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(cls.out.name, debs[0])
        listing = subprocess.run(["dpkg-deb", "-c", cls.deb], capture_output=True, text=True, check=True).stdout
        cls.entries = {}
        for line in listing.splitlines():
            fields = line.split(None, 5)
            name = fields[5].split(" -> ")
            cls.entries[name[0]] = (fields[0], name[1] if len(name) > 1 else None)
        cls.control = os.path.join(cls.out.name, "control")
        subprocess.run(["dpkg-deb", "-e", cls.deb, cls.control], check=True)
        cls.registered = not os.path.exists(os.path.join(cls.out.name, "root"))

    @classmethod
    def tearDownClass(cls):
        cls.out.cleanup()

    def test_files(self):
        for p in ("vl", "vlreg", "vlsc", "vlconsole", "vlregsvr", "Guidehost", "vlinstaller"):
            mode, _ = self.entries.get(DIR + "bin/" + p, ("missing", None))
            self.assertTrue(mode.startswith("-rwx"), (p, mode))
        for f in ("VLLT.so", "libcvutil.so", "VLProperties.rtf", "vlPremHelp/contents.txt",
                  "samples/VLProperties.xml", "samples/activity.log",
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
        for s in ("postinst", "prerm", "postrm"):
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
        self.assertIn('dir="/usr/lib/vl"', scripts["postinst"])
        self.assertIn('"$dir/bin/vlsc" stop "$name"', scripts["prerm"])
        self.assertIn("purge", scripts["postrm"])


if __name__ == "__main__":
    unittest.main()
