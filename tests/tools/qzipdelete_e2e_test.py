"""qZipDelete end to end, as the launcher runs it, without a display."""
import fcntl
import os
import shutil
import subprocess
import unittest
import zipfile

from toolrun import (BIN, TOKEN, Workdir, headless_env, make_zip, messages, names, qzip, sha, tool, unzip_ok)

TITLE = "Quillane Zip Delete"


class Refusals(unittest.TestCase):
    def test_launch_contract(self):
        directive = os.path.join(BIN, "qzip")  # any existing file
        cases = [
            ([], "Error: For internal use only.", 0),
            (["Quill", directive], "Error: For internal use only.", 0),
            (["quill ", directive], "Error: For internal use only.", 0),
            ([TOKEN], "Error: Directive(s) not found.", 1),
            ([TOKEN, "/"], "Error: Directive(s) not found.", 1),
            ([TOKEN, "/nonexistent/directive"], "Error: Directive(s) not found.", 1),
        ]
        for args, line, code in cases:
            with self.subTest(args=args):
                rc, _, err = tool("qZipDelete", *args)
                self.assertEqual(rc, code)
                self.assertEqual(err, [line])

    def test_launcher_refuses_what_a_line_cannot_carry(self):
        for args in (["delete", "a\rb.zip", "x"], ["delete", "a.zip", "x\ry"], ["test", "a\x1ab.zip"],
                     ["delete", "a.zip", "$"]):
            with self.subTest(args=args):
                rc, _, err = qzip(*args)
                self.assertEqual(rc, 2)
                self.assertTrue(err and err[0].startswith("qzip: "), err)

    def test_help_and_usage(self):
        rc, out, _ = qzip("--help")
        self.assertEqual(rc, 0)
        self.assertIn("qzip delete ARCHIVE ITEM", out)
        rc, _, err = qzip("delete")
        self.assertEqual(rc, 2)
        self.assertTrue(any("Usage" in line for line in err))


class DeleteRuns(Workdir):
    def test_two_blocks_from_two_archives(self):
        make_zip(self.path("a.zip"), {"keep.txt": b"k" * 5000, "x.txt": b"x", "sub/one.c": b"1", "sub/two.c": b"2"},
                 self.dir)
        make_zip(self.path("b.zip"), {"dir/in.txt": b"in", "other.txt": b"o" * 100}, self.dir)
        keep_before = zipfile.ZipFile(self.path("a.zip")).read("keep.txt")
        # "b" has no extension: the tool appends ".zip".
        rc, _, err = qzip("delete", self.path("a.zip"), "x.txt", "sub/*", "+", self.path("b"), "dir/in.txt",
                          env=self.env())
        self.assertEqual((rc, err), (0, []))
        self.assertEqual(names(self.path("a.zip")), ["keep.txt"])
        self.assertEqual(names(self.path("b.zip")), ["other.txt"])
        self.assertEqual(zipfile.ZipFile(self.path("a.zip")).read("keep.txt"), keep_before)
        self.assertTrue(unzip_ok(self.path("a.zip")) and unzip_ok(self.path("b.zip")))
        self.assertNoTemporaryFiles()

    def test_bad_archives_reported_and_run_goes_on(self):
        with open(self.path("notzip.zip"), "wb") as f:
            f.write(b"this is not a zip archive at all\n" * 10)
        make_zip(self.path("good.zip"), {"a": b"a", "b": b"b"}, self.dir)
        before = sha(self.path("notzip.zip"))
        rc, _, err = qzip("delete", self.path("missing.zip"), "a", "+", self.path("notzip.zip"), "a", "+",
                          self.path("good.zip"), "a", env=self.env())
        self.assertEqual(rc, 1)  # the launcher: archives that could not be rewritten
        texts = messages(err, TITLE)
        self.assertEqual(len(texts), 2, err)
        self.assertIn("missing.zip", texts[0])
        self.assertIn("notzip.zip", texts[1])
        for text in texts:
            self.assertFalse(text.lower().startswith("kitezip"), text)
        self.assertEqual(sha(self.path("notzip.zip")), before)
        self.assertEqual(names(self.path("good.zip")), ["b"])
        self.assertNoTemporaryFiles()

    def test_item_matching_nothing_is_reported(self):
        make_zip(self.path("a.zip"), {"a": b"a", "b": b"b"}, self.dir)
        rc, _, err = qzip("delete", self.path("a.zip"), "a", "nothere", env=self.env())
        self.assertEqual(rc, 1)  # the launcher: an item matched nothing
        texts = messages(err, TITLE)
        self.assertEqual(len(texts), 1, err)
        self.assertIn("nothere", texts[0])
        self.assertEqual(names(self.path("a.zip")), ["b"])

    def test_directive_path_with_blanks_and_empty_directive(self):
        make_zip(self.path("c.zip"), {"a": b"a", "b": b"b"}, self.dir)
        os.makedirs(self.path("dir with blanks"))
        directive = self.path("dir with blanks", "jobs file")
        with open(directive, "wb") as f:
            f.write(self.path("c.zip").encode() + b"\r\nb")
        rc, _, err = tool("qZipDelete", TOKEN, directive, "ignored third argument", env=self.env())
        self.assertEqual((rc, err), (0, []))
        self.assertEqual(names(self.path("c.zip")), ["a"])
        empty = self.path("dir with blanks", "empty")
        open(empty, "wb").close()
        rc, _, err = tool("qZipDelete", TOKEN, empty, env=self.env())
        self.assertEqual((rc, err), (0, []))

    def test_directive_locked_by_a_writer_runs_no_job(self):
        make_zip(self.path("a.zip"), {"a": b"a", "b": b"b"}, self.dir)
        before = sha(self.path("a.zip"))
        directive = self.path("jobs")
        with open(directive, "wb") as f:
            f.write(self.path("a.zip").encode() + b"\r\na")
        with open(directive, "r+b") as writer:
            fcntl.flock(writer, fcntl.LOCK_EX)
            rc, _, err = tool("qZipDelete", TOKEN, directive, env=self.env())
        self.assertEqual(rc, 1)
        self.assertEqual(err[0], TITLE + ": File access denied.")
        self.assertEqual(len(err), 2, err)  # then the worker's fatal error at its first read
        self.assertTrue(err[1].startswith(TITLE + ": "), err)
        self.assertEqual(sha(self.path("a.zip")), before)

    def test_item_with_a_double_quote_is_not_run(self):
        # Unescaped, 'odd" "*' would reach the engine as the items odd and * and empty the archive.
        make_zip(self.path("q.zip"), {"a": b"a", "b": b"b"}, self.dir)
        make_zip(self.path("r.zip"), {"a": b"a", "b": b"b"}, self.dir)
        before = sha(self.path("q.zip"))
        directive = self.path("jobs")
        with open(directive, "wb") as f:
            f.write(self.path("q.zip").encode() + b'\r\nodd" "*\r\n$\r\n' + self.path("r.zip").encode() + b"\r\na")
        rc, _, err = tool("qZipDelete", TOKEN, directive, env=self.env())
        self.assertEqual(rc, 0)
        texts = messages(err, TITLE)
        self.assertEqual(len(texts), 1, err)
        self.assertIn("q.zip", texts[0])
        self.assertEqual(sha(self.path("q.zip")), before)
        self.assertEqual(names(self.path("r.zip")), ["b"])  # the run goes on

    def test_every_entry_deleted_leaves_an_empty_archive(self):
        make_zip(self.path("all.zip"), {"a": b"a", "d/b": b"b"}, self.dir)
        rc, _, err = qzip("delete", self.path("all.zip"), "*", env=self.env())
        self.assertEqual((rc, err), (0, []))
        self.assertEqual(names(self.path("all.zip")), [])
        self.assertTrue(zipfile.is_zipfile(self.path("all.zip")))


class InterruptedInPlace(Workdir):
    def test_test_says_so_and_delete_alone_finishes_it(self):
        archive = self.path("a.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
            for i in range(20):
                z.writestr("e%02d.bin" % i, os.urandom(300000))
        expected = self.path("expected.zip")
        shutil.copyfile(archive, expected)
        os.link(expected, self.path("expected-link.zip"))  # keeps this delete a copy
        self.assertEqual(qzip("delete", expected, "e18.bin", env=self.env())[0], 0)
        os.remove(self.path("expected-link.zip"))
        # Deleting the next to last entry moves under a tenth of the archive: in place.
        # The engine's test driver is held after the first batch, and killed there.
        driver = subprocess.Popen([os.path.join(BIN, "engine_driver"), BIN, "zip", archive, '"e18.bin"',
                                   "--hold-after-move", "1"], stdout=subprocess.PIPE)
        moving = False
        for line in driver.stdout:
            moving = moving or line.startswith(b"state 4 ")
            if moving and line.startswith(b"major "):
                break
        self.assertTrue(moving)
        driver.kill()
        driver.wait()
        driver.stdout.close()
        rc, _, err = qzip("test", archive, env=self.env())
        self.assertEqual(rc, 1)
        texts = messages(err, "Quillane Zip Test")
        self.assertEqual(len(texts), 1, err)
        self.assertIn("was interrupted", texts[0])
        self.assertIn("qzip delete", texts[0])
        rc, _, err = qzip("delete", archive, env=self.env())
        self.assertEqual(rc, 0, err)
        self.assertEqual(sha(archive), sha(expected))
        self.assertTrue(unzip_ok(archive))
        os.remove(expected)
        self.assertNoTemporaryFiles()
        # Nothing left to finish: no failure, and nothing changes.
        rc, _, err = qzip("delete", archive, env=self.env())
        self.assertEqual((rc, err), (0, []))
        self.assertEqual(sha(archive), sha(self.path("a.zip")))


class Binding(Workdir):
    def test_missing_library_and_missing_entry(self):
        lonely = self.path("lonely")
        os.makedirs(lonely)
        shutil.copy(os.path.join(BIN, "qZipDelete"), lonely)
        rc, _, err = run_alone(lonely)
        self.assertEqual((rc, err), (1, ["Warning: Could not load libkzip.so!"]))
        shutil.copy(os.path.join(BIN, "libkunzip.so"), os.path.join(lonely, "libkzip.so"))
        rc, _, err = run_alone(lonely)
        self.assertEqual((rc, err), (1, ["Warning: Could not load kzip function!"]))


def run_alone(directory):
    from toolrun import run
    return run([os.path.join(directory, "qZipDelete"), TOKEN, os.path.join(BIN, "qzip")])


if __name__ == "__main__":
    unittest.main(verbosity=2)
