"""A delete that is cancelled, fails, or is cut off leaves the original as it was and no temporary file."""
import os
import signal
import subprocess
import time
import zipfile

import kztest
from kztest import EngineCase, delete, OK, CANCELLED, WRITE, VERIFY, MSG_ERROR, NO_TMPFILE, NO_COPY_RANGE


class Rollback(EngineCase):
    def setUp(self):
        super().setUp()
        self.archive, self.original = self.big_sample_archive()

    def restore(self):
        with open(self.archive, "wb") as f:
            f.write(self.original)

    def central_offset(self):
        """Where the central directory of the new archive begins, from a delete without faults."""
        done = self.path("done.zip")
        with open(done, "wb") as f:
            f.write(self.original)
        self.assertEqual(delete(done, '"readme.txt"', "--quiet").code, OK)
        with zipfile.ZipFile(done) as z:
            offset = z.start_dir
        os.remove(done)
        return offset + 10  # inside its first record

    def assertUntouched(self, listing=("a.zip",)):
        with open(self.archive, "rb") as f:
            self.assertEqual(f.read(), self.original)
        self.assertEqual(kztest.strays(self.dir, listing), [])

    def test_cancel_from_callbacks(self):
        cases = [("--cancel-major", 1), ("--cancel-major", 2), ("--cancel-major", 4),
                 ("--cancel-minor", 1), ("--cancel-minor", 3), ("--cancel-minor", 7)]
        for mode in ("", NO_TMPFILE):
            for option, n in cases:
                with self.subTest(option=option, n=n, mode=mode):
                    self.restore()
                    r = delete(self.archive, '"readme.txt"', option, n, faults=mode)
                    self.assertEqual(r.code, CANCELLED, r.stdout)
                    self.assertEqual(r.messages, [])
                    self.assertUntouched()

    def test_minor_cancel_needs_its_flag(self):
        r = delete(self.archive, '"readme.txt"', "--cancel-minor", 1, "--no-minorcancel", "--quiet")
        self.assertEqual(r.code, OK)
        self.assertNotIn("readme.txt", kztest.names(self.archive))

    def test_injected_failures(self):
        cases = [
            ("write=EIO", WRITE, "Input/output error"),
            ("fsync=EIO#1", WRITE, "flushing"),
            ("linkat=EIO", WRITE, "name"),
            ("close=EIO", WRITE, "closing"),
            ("renameat=EIO", WRITE, "in place of the original"),
            # A byte of the new archive changed on its way to the disk: the first entry's
            # header, then the central directory (written last but for its end records).
            ("write=corrupt@0", VERIFY, "check"),
            ("write=corrupt@%d" % self.central_offset(), VERIFY, "check"),
        ]
        for mode in ("", NO_TMPFILE, NO_COPY_RANGE):
            for fault, code, reason in cases:
                if fault.startswith("linkat") and mode == NO_TMPFILE:
                    continue  # a named temporary file is never linked
                with self.subTest(mode=mode, fault=fault):
                    self.restore()
                    r = delete(self.archive, '"readme.txt"', "--quiet", faults=kztest.faultenv.rules(mode, fault))
                    self.assertEqual(r.code, code, r.stdout)
                    self.assertEqual(len(r.messages), 1)
                    msg_id, _, _, text = r.messages[0]
                    self.assertEqual(msg_id, MSG_ERROR)
                    self.assertTrue(text.startswith("Kitezip error: "), text)
                    self.assertIn(self.archive, text)
                    self.assertIn(reason, text)
                    self.assertIn("unchanged", text)
                    self.assertUntouched()

    def test_no_room_for_the_copy_works_in_place(self):
        # A full disk or quota met before the rename: the delete works inside the
        # archive instead, and leaves what the copy would have left.
        expected = self.path("expected.zip")
        with open(expected, "wb") as f:
            f.write(self.original)
        os.link(expected, self.path("expected-link.zip"))  # keeps that delete a copy
        self.assertEqual(delete(expected, '"readme.txt"', "--quiet").code, OK)
        with open(expected, "rb") as f:
            want = f.read()
        for mode in ("", NO_TMPFILE, NO_COPY_RANGE):
            for fault in ("write=ENOSPC", "write=ENOSPC@2000000", "write=EDQUOT", "write=short",
                          "write=short@1500000"):
                with self.subTest(mode=mode, fault=fault):
                    self.restore()
                    ino = os.stat(self.archive).st_ino
                    r = delete(self.archive, '"readme.txt"', "--quiet", faults=kztest.faultenv.rules(mode, fault))
                    self.assertEqual((r.code, r.messages), (OK, []), r.stdout)
                    self.assertEqual(os.stat(self.archive).st_ino, ino)
                    with open(self.archive, "rb") as f:
                        self.assertEqual(f.read(), want)
                    self.assertEqual(kztest.strays(self.dir, ["a.zip", "expected.zip", "expected-link.zip"]), [])

    def test_failed_directory_flush_after_the_rename_is_reported(self):
        # The new archive is already in place; the failure is still an error.
        r = delete(self.archive, '"readme.txt"', "--quiet", faults="fsync=EIO#2")
        self.assertEqual(r.code, WRITE)
        self.assertEqual(len(r.messages), 1)
        self.assertIn("flushing its directory", r.messages[0][3])
        self.assertNotIn("readme.txt", kztest.names(self.archive))
        self.assertEqual(kztest.unzip_t(self.archive), 0)
        self.assertEqual(kztest.strays(self.dir, ["a.zip"]), [])

    def test_directory_removed_midway(self):
        for mode in ("", NO_TMPFILE):
            with self.subTest(mode=mode):
                sub = self.path("gone")
                os.mkdir(sub)
                archive = os.path.join(sub, "a.zip")
                with open(archive, "wb") as f:
                    f.write(self.original)
                keep = self.path("keep.zip")
                os.link(archive, keep)  # the original's bytes, still reachable
                r = delete(archive, '"readme.txt"', "--quiet", "--rmdir-at-minor", 2, sub,
                           faults=mode)
                self.assertEqual(r.code, WRITE, r.stdout)
                self.assertEqual(len(r.messages), 1)
                self.assertTrue(r.messages[0][3].startswith("Kitezip error: "))
                self.assertIn(archive, r.messages[0][3])
                self.assertFalse(os.path.exists(sub))
                with open(keep, "rb") as f:
                    self.assertEqual(f.read(), self.original)
                os.remove(keep)
                self.assertUntouched()

    def test_quick_exit_midway_leaves_no_temporary_file(self):
        for mode in ("", NO_TMPFILE):
            for n in (1, 4):
                with self.subTest(mode=mode, at_minor=n):
                    r = delete(self.archive, '"readme.txt"', "--quick-exit-at-minor", n, faults=mode)
                    self.assertEqual(r.exit, 0, r.stderr)
                    self.assertIsNone(r.code)  # the action never returned
                    self.assertUntouched()

    def test_sigkill_leaves_at_most_the_temporary_file(self):
        for mode in ("", NO_TMPFILE):
            with self.subTest(mode=mode):
                env = kztest.faultenv.environ(mode)
                proc = subprocess.Popen([kztest.DRIVER, kztest.LIBDIR, "zip", self.archive, '"readme.txt"',
                                         "--hold-at-minor", "3"], stdout=subprocess.PIPE, env=env)
                seen = 0
                while seen < 3:
                    line = proc.stdout.readline()
                    self.assertTrue(line, "driver ended early")
                    seen += line.startswith(b"minor ")
                proc.send_signal(signal.SIGKILL)
                proc.wait()
                proc.stdout.close()
                with open(self.archive, "rb") as f:
                    self.assertEqual(f.read(), self.original)
                left = kztest.strays(self.dir, ["a.zip"])
                self.assertLessEqual(len(left), 1 if mode else 0, left)
                for name in left:
                    self.assertTrue(name.startswith(".a.zip.kztmp-"), name)
                    os.remove(self.path(name))


if __name__ == "__main__":
    kztest.main()
