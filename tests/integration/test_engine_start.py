"""The engine program's command line, start-up failures and clean stop."""
import glob
import os
import re
import signal
import socket
import unittest

from vlharness import SOURCE_DIR, Instance, binary, free_port, properties_xml, read_text, wait_for


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.inst = Instance()

    def tearDown(self):
        self.inst.cleanup()

    def test_help_prints_the_command_line(self):
        r = self.inst.run("-help")
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith("Veltra Command-line Help\n\n"))
        self.assertIn("  vl -service stop -name VL2\n", r.stdout)

    def test_help_lists_what_the_docs_use(self):
        """Every option and service command a command line of vl in the
        documentation uses is one the help names."""
        help_text = self.inst.run("-help").stdout
        options, commands = set(), set()
        for path in glob.glob(os.path.join(SOURCE_DIR, "docs", "*.md")) + [os.path.join(SOURCE_DIR, "README.md")]:
            for line in re.findall(r"(?:^|[\s/`])vl\s+([^`#\n]*)", read_text(path)):
                words = line.split()
                options.update(w for w in words if w.startswith("-") and len(w) > 1)
                commands.update(words[i + 1] for i, w in enumerate(words[:-1]) if w == "-service")
        self.assertTrue({"-service", "-path", "-passphrase"} <= options and "console" in commands,
                        (options, commands))
        for option in sorted(options):
            with self.subTest(option):
                self.assertRegex(help_text, r"\n  %s " % re.escape(option))
        for command in sorted(commands):
            with self.subTest(command):
                self.assertIn('"%s"' % command, help_text)

    def test_bad_options_exit_1(self):
        for args in (["service", "create"], ["-service", "create", "-name"]):
            with self.subTest(args=args):
                r = self.inst.run(*args)
                self.assertEqual(r.returncode, 1)
                self.assertIn("ERROR: Failed to parse options", self.inst.events())

    def test_without_a_command_outside_the_service_manager_says_so(self):
        """Run by hand with no command, or with options it does not know, vl
        says in one line that the service manager did not start it and where
        its commands are; the event log keeps the failure."""
        rows = [[], ["-h"], ["--help"], ["-bogus"], ["-bogus", "value"]]
        for args in rows:
            with self.subTest(args=args):
                r = self.inst.run(*args)
                self.assertEqual((r.returncode, r.stdout), (1, ""))
                self.assertEqual(r.stderr, "vl: not started by the service manager; see vl -help for the commands.\n")
        self.assertEqual(self.inst.events().count("ERROR: Failed to StartServiceCtrlDispatcher"), len(rows))

    def test_empty_state_root_stops_at_first_missing_input(self):
        r = self.inst.run("-service", "console")
        self.assertEqual(r.returncode, 2)
        self.assertIn("initializing", r.stdout)
        self.assertEqual(r.stderr, "Unable to retrieve properties file name\n")
        events = self.inst.events()
        self.assertIn("RegOpenKeyEx failed", events)
        self.assertIn("Unable to retrieve properties file name", events)


class StartAndStop(unittest.TestCase):
    def setUp(self):
        self.inst = Instance("Shop")

    def tearDown(self):
        self.inst.cleanup()

    def test_console_run_logs_start_and_properties_and_stops_on_sigint(self):
        self.inst.configure()
        self.inst.start()
        with socket.create_connection(("127.0.0.1", self.inst.port), timeout=5):
            pass
        code = self.inst.stop(signal.SIGINT)
        self.assertEqual(code, 0)
        out = read_text(self.inst.output)
        self.assertIn("In console control handler", out)
        log = self.inst.activity()
        self.assertRegex(log, r"CVMSG-00168 \d{14} - System Start")
        self.assertIn("127.0.0.1", log)
        self.assertIn("Main process is shutting down", log)

    def test_a_default_start_logs_no_error(self):
        # The shipped properties as an installation uses them: every feature
        # on that is on by default, and the console on, listening on loopback.
        with open(os.path.join(SOURCE_DIR, "samples", "VLProperties.xml")) as f:
            props = f.read()
        self.inst.configure(properties="")
        console = free_port()
        props = props.replace("<listen-port>8000</listen-port>", "<listen-port>%d</listen-port>" % self.inst.port)
        props = re.sub(r"(<remote-admin>\s*<enable[^>]*>)False", r"\1True", props)
        props = props.replace("<listen-port></listen-port>", "<listen-port>%d</listen-port>" % console)
        with open(self.inst.props_file, "w") as f:
            f.write(props)
        self.inst.start()
        def console_up():
            with socket.socket() as s:
                return s.connect_ex(("127.0.0.1", console)) == 0
        self.assertTrue(wait_for(console_up, timeout=20), "console not listening")
        self.assertEqual(self.inst.stop(), 0)
        log = self.inst.activity()
        self.assertIn("System Start", log)
        self.assertEqual([l for l in log.splitlines() if l.startswith("CVERR")], [])

    def test_sigterm_stops_too(self):
        self.inst.configure()
        self.inst.start()
        self.assertEqual(self.inst.stop(signal.SIGTERM), 0)

    def test_incomplete_properties_exit_2(self):
        self.inst.configure(properties=properties_xml({"web-server-name": ""}))
        r = self.inst.run("-service", "console", "-name", "Shop")
        self.assertEqual(r.returncode, 2)
        self.assertIn("Properties file is not complete: '%s'" % self.inst.props_file, self.inst.activity())

    def test_a_file_that_does_not_load_is_named_with_what_it_holds(self):
        """Both lines of a properties file the engine cannot start with name
        the file, and a setting's value is shown as it was typed."""
        rows = [
            # (what, properties text, the reader's line, the start-up's line)
            ("port that is no number", properties_xml({"web-server-port": "abc"}),
             "Invalid <web-server-port> abc in '{file}': must be 1 to 65535.",
             "Properties file is not complete: '{file}'"),
            ("keep-alive time that is no number", properties_xml({"keep-alive-timeout": "soon"}),
             "Invalid <keep-alive-timeout> soon in '{file}': must be 1 to 3600.",
             "Properties file is not complete: '{file}'"),
            ("broken file", properties_xml(extra="<unclosed>"),
             "mismatched tag at line ", "VLProperties_new() failed: '{file}'"),
        ]
        for what, text, reason, summary in rows:
            with self.subTest(what):
                self.inst.configure(properties=text)
                with open(self.inst.log_file, "w"):
                    pass
                r = self.inst.run("-service", "console", "-name", "Shop")
                self.assertEqual(r.returncode, 2)
                errors = [l.split(" - ", 1)[1] for l in self.inst.activity().splitlines() if l.startswith("CVERR")]
                self.assertEqual(len(errors), 2, errors)
                # The terminal gets the first of them, the reason.
                self.assertEqual(r.stderr, errors[0] + "\n")
                self.assertTrue(errors[0].startswith(reason.format(file=self.inst.props_file)), errors)
                self.assertIn("'%s'" % self.inst.props_file, errors[0])
                self.assertEqual(errors[1], summary.format(file=self.inst.props_file))
                self.assertIn(summary.format(file=self.inst.props_file), self.inst.events())

    def test_missing_properties_file_value_exit_2(self):
        self.inst.configure()
        self.inst.reg("delete", self.inst.key, "properties_file")
        r = self.inst.run("-service", "console", "-name", "Shop")
        self.assertEqual(r.returncode, 2)
        self.assertIn("Unable to retrieve properties file name", self.inst.events())

    def test_expandable_log_file_value_is_refused(self):
        self.inst.configure()
        self.inst.reg("set", self.inst.key, "log_file", os.path.join(self.inst.root, "x.log"),
                      "--type", "expand_sz")
        self.inst.start()
        self.assertEqual(self.inst.stop(), 0)
        self.assertIn("Do not use env. vars", self.inst.events())
        self.assertTrue(os.path.exists(os.path.join(self.inst.root, "activity.log")))

    def test_start_failures_after_the_modules_run_end_with_their_exit_code(self):
        """Every way a start can fail once the learned stores and the script
        runtime run ends with exit 2 and its reason, never with an abort."""
        rows = [
            # (what, extra properties, the reason in the activity log)
            ("SSL on", "<ssl><enable>True</enable><cert-file>c.pem</cert-file></ssl>", "init(2) failed"),
            ("SSL pass phrase missing", "<ssl><enable>True</enable><cert-file>c.pem</cert-file>"
             "<prompt-passphrase>True</prompt-passphrase></ssl>", "passphrase was not supplied"),
        ]
        for what, extra, reason in rows:
            with self.subTest(what):
                self.inst.configure(lists={"extra": extra})
                r = self.inst.run("-service", "console", "-name", "Shop")
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertNotIn("terminate", r.stderr)
                self.assertIn(reason, self.inst.activity())

    def test_port_in_use_is_a_failure(self):
        self.inst.configure()
        with socket.socket() as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind(("127.0.0.1", self.inst.port))
            s.listen(1)
            r = self.inst.run("-service", "console", "-name", "Shop")
        self.assertEqual(r.returncode, 3)
        # The reason reaches the terminal too, in one line, as the activity log has it.
        bind_error = "bind error 98 Address already in use on 127.0.0.1:%d" % self.inst.port
        self.assertEqual((r.stdout, r.stderr), ("vl: initializing.\n", bind_error + "\n"))
        log = self.inst.activity()
        self.assertRegex(log, r"CVERR-\d+ \d+ - %s\n" % re.escape(bind_error))
        self.assertIn("listen failed", log)
        self.assertIn("Main process is shutting down", log)


if __name__ == "__main__":
    unittest.main()
