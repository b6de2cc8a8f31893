"""scripts/install.sh into a temporary prefix, then the installer's custom
actions through their runner, against a temporary state root: the default
instance's service, its console with the password shown once, and a second
run that finds the service there; uninstall, reinstall and purge; and the
refusal to install over another installation that uses the same state."""
import os
import re
import shutil
import socket
import subprocess
import tempfile
import unittest

import vlharness as h

PROGRAMS = ("vl", "vlreg", "vlsc", "vlconsole", "vlregsvr", "Guidehost", "vlinstaller")
CLASSES = ("HKLM\\SOFTWARE\\Classes\\VLLT.VLPrem\\CLSID", "HKLM\\SOFTWARE\\Classes\\Guidehost.HelpService\\CLSID")
PAGES = ("server_info", "entry_points", "unprotected_dirs", "alerts", "logging", "advanced", "ssl",
         "input_validation", "remote_admin")


def exchange(port, data, timeout=15.0):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        out = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return out
            out += chunk


def get(port, target, cookie=""):
    lines = ["GET %s HTTP/1.1" % target, "Host: 127.0.0.1:%d" % port]
    if cookie:
        lines.append(cookie)
    return exchange(port, ("\r\n".join(lines) + "\r\n\r\n").encode())


class InstallAndCustomActions(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="vl-install-")
        self.prefix = os.path.join(self.top, "prefix")
        self.dir = os.path.join(self.prefix, "lib", "vl")
        self.env = dict(os.environ, VL_ROOT=os.path.join(self.top, "root"), VL_BUILD_DIR=h.BIN_DIR)
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.addCleanup(shutil.rmtree, self.top, True)

    def run_program(self, *args, timeout=120, env=None):
        return subprocess.run(list(args), env=env or self.env, capture_output=True, text=True, timeout=timeout)

    def vlsc(self, *args):
        return self.run_program(os.path.join(self.dir, "bin", "vlsc"), *args)

    def install(self, *args, env=None):
        return self.run_program(os.path.join(h.SOURCE_DIR, "scripts", "install.sh"), *args,
                                env=env or self.env, timeout=600)

    def install_files_only(self):
        """install.sh without the default instance, then ports of our own in
        the installed template, so tests can run side by side."""
        r = self.install(self.prefix, env=dict(self.env, VL_INSTALL_ACTIONS="0"))
        self.assertEqual(r.returncode, 0, r.stdout[-2000:] + r.stderr[-2000:])
        template = os.path.join(self.dir, "samples", "VLProperties.xml")
        listen, console = h.free_port(), h.free_port()
        with open(template) as f:
            props = f.read()
        props = props.replace("<listen-port>8000</listen-port>", "<listen-port>%d</listen-port>" % listen)
        props = re.sub(r"(<remote-admin>.*?<listen-port>)(</listen-port>)", r"\g<1>%d\2" % console, props,
                       flags=re.S)
        with open(template, "w") as f:
            f.write(props)
        return listen, console

    def browser_env(self):
        """A browser that notes the addresses it is given."""
        opened = os.path.join(self.top, "browser.txt")
        browser = os.path.join(self.top, "browser.sh")
        with open(browser, "w") as f:
            f.write('#!/bin/sh\necho "$@" >> %s\n' % opened)
        os.chmod(browser, 0o755)
        return dict(self.env, BROWSER=browser + " --new-window %s"), opened

    def other_engine(self):
        """The install folder of another installation: only its engine, which
        does nothing."""
        folder = os.path.join(self.top, "other", "lib", "vl")
        os.makedirs(os.path.join(folder, "bin"))
        program = os.path.join(folder, "bin", "vl")
        with open(program, "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(program, 0o755)
        return folder, program

    def reg_get(self, key, name):
        return self.run_program(h.binary("vlreg"), "get", key, name)

    def test_install_then_custom_actions_twice(self):
        listen, console = self.install_files_only()
        for p in PROGRAMS:
            self.assertTrue(os.access(os.path.join(self.dir, "bin", p), os.X_OK), p)
        for p in ("vl", "vlreg", "vlsc", "vlconsole"):
            self.assertEqual(os.path.realpath(os.path.join(self.prefix, "bin", p)),
                             os.path.join(self.dir, "bin", p))
        for f in ["html/%s.htm" % p for p in PAGES] + ["html/images/spacer.gif", "samples/VLProperties.xml",
                                                       "samples/alert.xml", "samples/activity.log",
                                                       "vlPremHelp/html/create-instance.html",
                                                       "vlPremHelp/contents.txt", "VLProperties.rtf", "VLLT.so",
                                                       "libcvutil.so"]:
            self.assertTrue(os.path.isfile(os.path.join(self.dir, f)), f)
        # The snap-in and the help program are registered in the state root.
        for key in CLASSES:
            reg = self.reg_get(key, "")
            self.assertEqual(reg.returncode, 0, reg.stderr)

        env, opened = self.browser_env()
        runner = os.path.join(self.dir, "bin", "vlinstaller")
        self.addCleanup(self.run_program, h.binary("vlsc"), "stop", "VL")
        first = self.run_program(runner, env=env)
        self.assertEqual(first.returncode, 0, first.stdout + first.stderr)
        address = "http://127.0.0.1:%d/" % console
        self.assertIn("The administration console: " + address, first.stdout)
        m = re.search(r"password, shown only this once: (\S+)", first.stdout)
        self.assertIsNotNone(m, first.stdout)
        password = m.group(1)
        # The protected site and the web server behind it, and how to change it.
        self.assertIn("The protected site: http://127.0.0.1:%d/ (the engine listens on port %d of every address"
                      % (listen, listen), first.stdout)
        self.assertIn("It forwards to the web server at 127.0.0.1:8080.", first.stdout)
        self.assertIn("web-server-name and web-server-port in\n%s/vl/VLProperties.xml" % self.dir, first.stdout)

        listed = self.vlsc("list").stdout
        self.assertIn("VL\tRUNNING\tVeltra", listed)
        with open(os.path.join(self.env["VL_ROOT"], "services", "VL", "config")) as f:
            config = f.read()
        self.assertIn("description=Premier application firewall", config)
        self.assertIn("program=" + os.path.join(self.dir, "bin", "vl"), config)
        self.assertTrue(h.wait_for(lambda: open(opened).read() if os.path.exists(opened) else "", timeout=10))
        with open(opened) as f:
            self.assertEqual(f.read(), "--new-window %s\n" % address)

        # The password is stored only as its salted hash; it logs in.
        with open(os.path.join(self.dir, "vl", "VLProperties.xml")) as f:
            stored = f.read()
        self.assertNotIn(password, stored)
        self.assertIn("<password>$pbkdf2-sha256$", stored)
        body = ("password=" + password).encode()
        answer = exchange(console, ("POST /process_password HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                                    "Origin: http://127.0.0.1:%d\r\nContent-Length: %d\r\n\r\n"
                                    % (console, console, len(body))).encode() + body)
        cookie = re.search(rb"Set-Cookie: (vladmin=[0-9a-f]+)", answer)
        self.assertIsNotNone(cookie, answer[:300])
        cookie = "Cookie: " + cookie.group(1).decode()
        self.assertIn(b"Location: /show_stats", answer)
        self.assertIn(b"Runtime Statistics", get(console, "/show_stats", cookie))
        # Every edit page and image from the installed html folder.
        for page in PAGES:
            answer = get(console, "/" + page, cookie)
            self.assertTrue(answer.startswith(b"HTTP/1.1 200 OK"), (page, answer[:200]))
            self.assertNotIn(b"***", answer, page)
        for image, kind in (("/zodavizuvazi_logo.jpeg", b"image/jpeg"), ("/spacer.gif", b"image/gif")):
            answer = get(console, image)
            self.assertTrue(answer.startswith(b"HTTP/1.1 200 OK"), image)
            self.assertIn(b"Content-Type: " + kind, answer)
        # A default start writes no error line.
        log = h.read_text(os.path.join(self.dir, "vl", "logs", "activity.log"))
        self.assertIn("System Start", log)
        self.assertEqual([l for l in log.splitlines() if l.startswith("CVERR")], [])

        # Again: the service is there, nothing is opened, the installation says it failed.
        second = self.run_program(runner, env=env)
        self.assertEqual(second.returncode, 1)
        self.assertIn("Create Service Error: Unable to create service. Error 1073", second.stderr)
        self.assertIn("its console password is unchanged", second.stdout)
        self.assertNotIn("administration console:", second.stdout)
        with open(opened) as f:
            self.assertEqual(f.read().count("\n"), 1)
        self.assertIn("Unable to create service. Error 1073",
                      h.read_text(os.path.join(self.env["VL_ROOT"], "eventlog", "cvutil.log")))
        self.assertEqual(self.vlsc("stop", "VL").returncode, 0)

        # Purged while installed: everything it made goes, the prefix too.
        r = self.install("--uninstall", "--purge", self.prefix)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertFalse(os.path.exists(self.prefix))
        self.assertFalse(os.path.exists(self.env["VL_ROOT"]))

    def test_uninstall_reinstall_purge(self):
        root = self.env["VL_ROOT"]
        # PREFIX/bin was there before: it stays; PREFIX/lib is the installation's.
        os.makedirs(os.path.join(self.prefix, "bin"))
        self.install_files_only()
        env, _ = self.browser_env()
        self.addCleanup(self.run_program, h.binary("vlsc"), "stop", "VL")
        first = self.run_program(os.path.join(self.dir, "bin", "vlinstaller"), env=env)
        self.assertEqual(first.returncode, 0, first.stdout + first.stderr)
        self.assertEqual(self.vlsc("query", "VL").stdout, "RUNNING\n")
        props = os.path.join(self.dir, "vl", "VLProperties.xml")
        stored = h.read_text(props)
        # The manifest lists every file installed, the links in PREFIX/bin too.
        with open(os.path.join(self.dir, "install_manifest.txt")) as f:
            manifest = f.read().splitlines()
        for p in ("vl", "vlreg", "vlsc", "vlconsole"):
            self.assertIn(os.path.join(self.prefix, "bin", p), manifest)
        self.assertIn(os.path.join(self.dir, "bin", "vl"), manifest)
        self.assertEqual(h.read_text(os.path.join(root, "installation")), "script %s\n" % self.dir)
        with open(os.path.join(self.dir, "components")) as f:
            components = f.read().splitlines()
        self.assertIn("plugin VLLT.so", components)
        self.assertIn("server Guidehost", components)

        # Uninstall: the service and every installed file go, the instance stays.
        r = self.install("--uninstall", self.prefix)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("install: deleted the service VL", r.stdout)
        self.assertIn("install: kept the instance folders in %s" % self.dir, r.stdout)
        self.assertEqual(self.run_program(h.binary("vlsc"), "query", "VL").returncode, 1)
        self.assertEqual([f for f in manifest if os.path.lexists(f)], [])
        self.assertFalse(os.path.exists(os.path.join(self.dir, "bin")))
        self.assertTrue(set(os.listdir(self.dir)) <= {"vl", "sbm", "install_folders.txt", "install_kept.txt"},
                        os.listdir(self.dir))
        self.assertEqual(h.read_text(props), stored)
        self.assertIn("System Start", h.read_text(os.path.join(self.dir, "vl", "logs", "activity.log")))
        self.assertEqual(self.reg_get("HKLM\\SOFTWARE\\Corvane\\vl", "properties_file").stdout, props + "\n")
        for key in CLASSES:
            self.assertEqual(self.reg_get(key, "").returncode, 1, key)
        # The state root tells a later installation where the instances stayed.
        self.assertEqual(h.read_text(os.path.join(root, "installation")), "kept %s\n" % self.dir)

        # Again: the instance is found with its password, and its service made and started.
        r = self.install(self.prefix, env=env)
        self.assertEqual(r.returncode, 0, r.stdout[-2000:] + r.stderr[-2000:])
        self.assertIn("The default instance \"vl\" exists already; its console password is unchanged.", r.stdout)
        self.assertIn("The protected site: http://127.0.0.1:", r.stdout)
        self.assertEqual(self.vlsc("query", "VL").stdout, "RUNNING\n",
                         r.stdout[-2000:] + h.read_text(os.path.join(self.dir, "vl", "logs", "activity.log"))[-3000:])
        self.assertEqual(h.read_text(props), stored)
        for key in CLASSES:
            self.assertEqual(self.reg_get(key, "").returncode, 0, key)

        # Uninstalled again, then purged as the uninstall says: the instances,
        # the state root, and the folders the installation made.
        r = self.install("--uninstall", self.prefix)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        advice = "scripts/install.sh --uninstall --purge %s removes them" % self.prefix
        self.assertIn(advice, r.stdout)
        r = self.install("--uninstall", "--purge", self.prefix)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("install: removed %s with every instance folder" % self.dir, r.stdout)
        self.assertFalse(os.path.exists(self.dir))
        self.assertFalse(os.path.exists(os.path.join(self.prefix, "lib")))
        self.assertEqual(os.listdir(self.prefix), ["bin"])
        self.assertEqual(os.listdir(os.path.join(self.prefix, "bin")), [])
        self.assertFalse(os.path.exists(root))
        self.assertEqual([f for f in manifest if os.path.lexists(f)], [])
        r = self.install("--uninstall", self.prefix)
        self.assertEqual(r.returncode, 1)
        self.assertIn("nothing installed by scripts/install.sh in " + self.prefix, r.stderr)

    def test_purge_after_an_uninstall_that_kept_no_instance(self):
        root = self.env["VL_ROOT"]
        self.install_files_only()
        r = self.install("--uninstall", self.prefix)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotIn("kept the instance folders", r.stdout)
        self.assertFalse(os.path.exists(self.prefix))
        self.assertTrue(os.path.isdir(os.path.join(root, "registry")), os.listdir(root))
        # A prefix that never held an installation has nothing to purge: the
        # state root is not its own.
        elsewhere = os.path.join(self.top, "elsewhere")
        r = self.install("--uninstall", "--purge", elsewhere)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("install: nothing installed by scripts/install.sh in " + elsewhere, r.stderr)
        self.assertTrue(os.path.isdir(os.path.join(root, "registry")))
        # While another installation's engine has a service there, the state stays.
        folder, program = self.other_engine()
        config = os.path.join(root, "services", "Shop", "config")
        os.makedirs(os.path.dirname(config))
        with open(config, "w") as f:
            f.write("program=%s\n" % program)
        r = self.install("--uninstall", "--purge", self.prefix)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("install: the installation in %s uses %s" % (folder, root), r.stderr)
        self.assertTrue(os.path.isfile(config))
        os.remove(program)
        r = self.install("--uninstall", "--purge", self.prefix)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("install: removed %s (registry, services, event log)" % root, r.stdout)
        self.assertFalse(os.path.exists(root))
        self.assertFalse(os.path.exists(self.prefix))

    def test_another_installation_is_refused(self):
        root = self.env["VL_ROOT"]
        folder, program = self.other_engine()
        other = os.path.join(self.top, "other")
        cases = (
            ("package " + folder, None, ["the Debian package vl is installed in " + folder, "apt remove vl"]),
            ("script " + folder, None, ["vl is installed in %s by scripts/install.sh" % folder,
                                        "scripts/install.sh --uninstall " + other]),
            # One made before installations were recorded: its service names it.
            (None, "program=%s\n" % program, ["another installation (%s) has services in %s" % (folder, root)]),
        )
        for record, config, said in cases:
            with self.subTest(record=record, config=config):
                shutil.rmtree(root, True)
                os.makedirs(os.path.join(root, "services", "Shop"))
                if record:
                    with open(os.path.join(root, "installation"), "w") as f:
                        f.write(record + "\n")
                if config:
                    with open(os.path.join(root, "services", "Shop", "config"), "w") as f:
                        f.write(config)
                r = self.install(self.prefix)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                for text in said:
                    self.assertIn(text, r.stderr)
                self.assertFalse(os.path.exists(self.prefix))
        # Nothing is taken away for a prefix that is none, or the whole file system.
        for prefix in ("", "/", "//", "/tmp/.."):
            with self.subTest(prefix=prefix):
                for args in (("--uninstall", prefix), ("--uninstall", "--purge", prefix)):
                    r = self.install(*args)
                    self.assertEqual(r.returncode, 2, (args, r.stdout, r.stderr))
                    self.assertIn("install: PREFIX must name a folder other than /", r.stderr)
        # A record whose programs are gone (a removed package) is no installation;
        # its instances' learned data move to where this engine looks for them.
        os.remove(program)
        with open(os.path.join(root, "installation"), "w") as f:
            f.write("package %s\n" % folder)
        for learned in (os.path.join(root, "instances", "sbm"), os.path.join(root, "instances", "Shop", "sbm")):
            os.makedirs(learned)
            with open(os.path.join(learned, "sbmr.dat"), "w") as f:
                f.write(learned)
        r = self.install(self.prefix, env=dict(self.env, VL_INSTALL_ACTIONS="0"))
        self.assertEqual(r.returncode, 0, r.stdout[-2000:] + r.stderr[-2000:])
        self.assertEqual(h.read_text(os.path.join(root, "installation")), "script %s\n" % self.dir)
        for name in ("sbm", "Shop/sbm"):
            self.assertEqual(h.read_text(os.path.join(self.dir, name, "sbmr.dat")),
                             os.path.join(root, "instances", name))
            self.assertIn("install: moved the learned data in %s/instances/%s to %s/%s" % (root, name, self.dir, name),
                          r.stdout)


if __name__ == "__main__":
    unittest.main()
