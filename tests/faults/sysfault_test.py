"""The fault interposer: each rule strikes the engine's call it names, and nothing else.

    python3 sysfault_test.py DRIVER LIBDIR

Each run logs its strikes (SYSFAULT_LOG). A fallback the kernel would choose (no unnamed
files, no copy in the kernel) must give the same archive as a run without faults; a
failure must strike exactly where its rule says; a test, which writes nothing, is never
touched.
"""
import os
import signal
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "engine"))
import kztest  # noqa: E402
from kztest import EngineCase, delete, test, OK, WRITE, VERIFY, NO_TMPFILE, NO_COPY_RANGE  # noqa: E402
import faultenv  # noqa: E402

ITEM = '"readme.txt"'


class Interposer(EngineCase):
    def setUp(self):
        super().setUp()
        self.archive, self.original = self.big_sample_archive()
        self.log = self.path("strikes.log")

    def run_delete(self, rules, *args):
        with open(self.archive, "wb") as f:
            f.write(self.original)
        if os.path.exists(self.log):
            os.remove(self.log)
        r = kztest.run("zip", self.archive, ITEM, "--quiet", *args, env=faultenv.environ(rules, log=self.log))
        return r, self.strikes()

    def strikes(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return f.read().splitlines()

    def result(self):
        with open(self.archive, "rb") as f:
            return f.read()

    def test_fallbacks_give_the_archive_of_a_run_without_faults(self):
        clean, none = self.run_delete("")
        self.assertEqual((clean.code, none), (OK, []))
        expected = self.result()
        cases = [
            (NO_TMPFILE, ["tmpfile EOPNOTSUPP"]),
            # One EXDEV is enough: the writer reads and writes from then on.
            (NO_COPY_RANGE, ["copy_file_range EXDEV"]),
            (faultenv.rules(NO_TMPFILE, NO_COPY_RANGE), ["tmpfile EOPNOTSUPP", "copy_file_range EXDEV"]),
            # A rule that never strikes: every call passes through unchanged.
            ("write=EIO@1000000000", []),
        ]
        for rules, strikes in cases:
            with self.subTest(rules=rules):
                r, seen = self.run_delete(rules)
                self.assertEqual(r.code, OK, r.stdout + r.stderr)
                self.assertEqual(seen, strikes)
                self.assertEqual(self.result(), expected)
                self.assertEqual(kztest.strays(self.dir, ["a.zip", "strikes.log"]), [])

    def test_failures_strike_where_their_rule_says(self):
        cases = [
            # rules, result, strikes
            ("write=EIO", WRITE, ["write EIO"]),
            # No room for the new archive: the delete then works in place, and succeeds.
            ("copy_file_range=ENOSPC", OK, ["copy_file_range ENOSPC"]),
            (faultenv.rules(NO_COPY_RANGE, "pwrite=EIO@2000000"), WRITE,
             ["copy_file_range EXDEV", "pwrite EIO"]),
            ("write=short@1500000", OK, ["write short", "write short"]),
            ("fsync=EIO#1", WRITE, ["fsync EIO"]),
            ("fsync=EIO#2", WRITE, ["fsync EIO"]),
            ("fsync=EIO#3", OK, []),  # a delete flushes twice: the archive and its folder
            ("linkat=EIO", WRITE, ["linkat EIO", "linkat EIO"]),  # the descriptor, then /proc
            ("close=EIO", WRITE, ["close EIO"]),
            ("renameat=EIO", WRITE, ["renameat EIO"]),
            ("write=corrupt@0", VERIFY, ["write corrupt"]),
            ("close=append", WRITE, ["close append"]),
        ]
        for rules, code, strikes in cases:
            with self.subTest(rules=rules):
                r, seen = self.run_delete(rules)
                self.assertEqual(r.code, code, r.stdout + r.stderr)
                self.assertEqual(seen, strikes)

    def test_no_unnamed_file_leads_to_a_named_one(self):
        # Held mid-copy: the temporary file the writer fell back to is in the folder.
        proc = subprocess.Popen([kztest.DRIVER, kztest.LIBDIR, "zip", self.archive, ITEM, "--hold-at-minor", "3"],
                                stdout=subprocess.PIPE, env=faultenv.environ(NO_TMPFILE))
        try:
            seen = 0
            while seen < 3:
                line = proc.stdout.readline()
                self.assertTrue(line, "driver ended early")
                seen += line.startswith(b"minor ")
            left = kztest.strays(self.dir, ["a.zip"])
            self.assertEqual(len(left), 1, left)
            self.assertTrue(left[0].startswith(".a.zip.kztmp-"), left)
        finally:
            proc.send_signal(signal.SIGKILL)
            proc.wait()
            proc.stdout.close()
        for name in kztest.strays(self.dir, ["a.zip"]):
            os.remove(self.path(name))

    def test_a_test_is_never_touched(self):
        rules = ("write=EIO,fsync=EIO,close=EIO,renameat=EIO,linkat=EIO,tmpfile=EIO,"
                 "write:archive=EIO,fsync:archive=EIO,truncate:archive=EIO,open:journal=EIO")
        r = test(self.archive, env=faultenv.environ(rules, log=self.log))
        self.assertEqual(r.code, OK, r.stdout + r.stderr)
        self.assertEqual(self.strikes(), [])

    def test_a_rule_it_does_not_know_stops_the_program(self):
        for rules in ("unlink=EIO", "write=EWHAT", "close=short", "fsync#0", "write@x", "write:there=EIO",
                      "renameat:archive=EIO", "write:folder=EIO"):
            with self.subTest(rules=rules):
                r, _ = self.run_delete(rules)
                self.assertEqual(r.exit, 125)
                self.assertIn(b"sysfault: rule", r.stderr)
                self.assertEqual(self.result(), self.original)


if __name__ == "__main__":
    kztest.main()
