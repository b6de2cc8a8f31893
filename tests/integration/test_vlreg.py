"""The vlreg tool: output, exit status and its own state root."""
import os
import shutil
import subprocess
import tempfile
import unittest

from vlharness import binary

KEY = "HKLM\\SOFTWARE\\Corvane\\Shop"


class Vlreg(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vl-vlreg-")
        self.env = dict(os.environ, VL_ROOT=self.root)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def reg(self, *args):
        return subprocess.run([binary("vlreg")] + list(args), env=self.env,
                              capture_output=True, text=True, timeout=30)

    def test_set_get_list_delete(self):
        self.assertEqual(self.reg("set", KEY, "log_level", "SUPER").returncode, 0)
        self.assertEqual(self.reg("set", "HKEY_LOCAL_MACHINE\\software\\corvane\\SHOP",
                                  "log_file", "%TEMP%\\a.log", "--type", "expand_sz").returncode, 0)
        self.assertEqual(self.reg("set", KEY, "count", "0x10", "--type=dword").returncode, 0)
        self.assertEqual(self.reg("set", KEY + "\\Sub", "x", "y").returncode, 0)

        r = self.reg("get", KEY, "LOG_LEVEL")
        self.assertEqual((r.returncode, r.stdout), (0, "SUPER\n"))
        self.assertEqual(self.reg("get", KEY, "count").stdout, "16\n")

        r = self.reg("list", KEY)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout, "log_level\tsz\tSUPER\n"
                                   "log_file\texpand_sz\t%TEMP%\\a.log\n"
                                   "count\tdword\t16\n"
                                   + KEY + "\\Sub\n")

        self.assertEqual(self.reg("delete", KEY, "count").returncode, 0)
        self.assertEqual(self.reg("get", KEY, "count").returncode, 1)
        self.assertEqual(self.reg("delete", KEY).returncode, 3)  # still has Sub
        self.assertEqual(self.reg("delete", KEY + "\\Sub").returncode, 0)
        self.assertEqual(self.reg("delete", KEY).returncode, 0)
        self.assertEqual(self.reg("list", KEY).returncode, 1)
        self.assertEqual(os.listdir(self.root), ["registry"])

    def test_exit_status(self):
        self.reg("set", KEY, "v", "1")
        cases = [
            (("get", KEY, "missing"), 1),
            (("get", KEY + "\\None", "v"), 1),
            (("delete", KEY, "missing"), 1),
            (("delete", KEY + "\\None"), 1),
            (("get", KEY), 2),
            (("get", "HKCU\\SOFTWARE", "v"), 2),
            (("set", KEY, "n", "-1", "--type", "dword"), 2),
            (("set", KEY, "n", "4294967296", "--type", "dword"), 2),
            (("set", KEY, "n", "1", "--type", "binary"), 2),
            (("list", KEY, "extra"), 2),
            (("delete", "HKLM"), 2),
            (("frob", KEY), 2),
            ((), 2),
        ]
        for args, status in cases:
            with self.subTest(args=args):
                r = self.reg(*args)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertEqual(r.stdout, "")
        self.assertEqual(self.reg("get", KEY, "v").stdout, "1\n")


if __name__ == "__main__":
    unittest.main()
