"""qZipTest end to end, as the launcher runs it, without a display."""
import io
import os
import struct
import zipfile
import shutil
import unittest

from toolrun import BIN, TOKEN, Workdir, make_zip, messages, qzip, run, sha, tool

TITLE = "Quillane Zip Test"


def data_offset(archive, name):
    """Where an entry's data starts, read from its local header."""
    info = zipfile.ZipFile(io.BytesIO(bytes(archive))).getinfo(name)
    header = archive[info.header_offset:info.header_offset + 30]
    name_len, extra_len = struct.unpack("<HH", header[26:30])
    return info.header_offset + 30 + name_len + extra_len


def snapshot(directory):
    return {name: sha(os.path.join(directory, name)) for name in sorted(os.listdir(directory))}


class TestRuns(Workdir):
    def make_set(self):
        make_zip(self.path("sound1.zip"), {"a.txt": b"hello " * 5000, "d/b.bin": os.urandom(70000)}, self.dir)
        make_zip(self.path("sound2.zip"), {"c.txt": b"c" * 10}, self.dir)
        with open(self.path("sound1.zip"), "rb") as f:
            data = bytearray(f.read())
        flipped = bytearray(data)
        flipped[data_offset(data, "d/b.bin") + 1000] ^= 0xFF
        with open(self.path("flipped.zip"), "wb") as f:
            f.write(flipped)
        with open(self.path("truncated.zip"), "wb") as f:
            f.write(data[: len(data) // 2])
        with open(self.path("notzip.zip"), "wb") as f:
            f.write(b"plain text, no archive\n" * 40)

    def test_sound_archives_say_nothing(self):
        self.make_set()
        rc, _, err = qzip("test", self.path("sound1.zip"), self.path("sound2.zip"), env=self.env())
        self.assertEqual((rc, err), (0, []))

    def test_damaged_archives_reported_in_file_order(self):
        self.make_set()
        before = snapshot(self.dir)
        order = ["flipped.zip", "sound1.zip", "truncated.zip", "missing.zip", "notzip.zip", "sound2.zip"]
        rc, _, err = qzip("test", *[self.path(n) for n in order], env=self.env())
        self.assertEqual(rc, 1)  # the launcher: damaged, missing and non-zip archives
        texts = messages(err, TITLE)
        self.assertEqual(len(texts), 4, err)
        for text, name in zip(texts, ["flipped.zip", "truncated.zip", "missing.zip", "notzip.zip"]):
            self.assertIn(name, text)
            self.assertFalse(text.lower().startswith("kitezip"), text)
        self.assertIn("d/b.bin", texts[0])  # the damaged entry is named
        self.assertNotIn("a.txt", texts[0])
        self.assertEqual(snapshot(self.dir), before, "testing changed or wrote a file")

    def test_directive_lines_are_paths_as_they_stand(self):
        make_zip(self.path("noext"), {"x": b"x"}, self.dir)
        os.rename(self.path("noext.zip"), self.path("noext"))
        directive = self.path("jobs")
        # No ".zip" is appended, "$" is a path, an empty line is a job with the empty path.
        with open(directive, "wb") as f:
            f.write(self.path("noext").encode() + b"\r\n$\r\n\r\n")
        rc, _, err = tool("qZipTest", TOKEN, directive, env=self.env())
        self.assertEqual(rc, 0)
        texts = messages(err, TITLE)
        self.assertEqual(len(texts), 2, err)  # "$" and "" cannot be tested; noext can
        self.assertIn("$", texts[0])

    def test_empty_directive(self):
        directive = self.path("empty")
        open(directive, "wb").close()
        rc, _, err = tool("qZipTest", TOKEN, directive, env=self.env())
        self.assertEqual((rc, err), (0, []))


class Setup(Workdir):
    def lonely_copy(self, with_engine, with_clip):
        lonely = self.path("lonely")
        os.makedirs(lonely, exist_ok=True)
        shutil.copy(os.path.join(BIN, "qZipTest"), lonely)
        if with_engine:
            shutil.copy(os.path.join(BIN, "libkunzip.so"), lonely)
        if with_clip:
            shutil.copy(os.path.join(BIN, "test.avi"), lonely)
        return os.path.join(lonely, "qZipTest")

    def test_without_engine(self):
        rc, _, err = run([self.lonely_copy(False, False), TOKEN, os.path.join(BIN, "qzip")])
        self.assertEqual((rc, err), (1, ["Warning: Could not load libkunzip.so!"]))

    def test_without_clip_no_test_runs(self):
        make_zip(self.path("a.zip"), {"x": b"x"}, self.dir)
        directive = self.path("jobs")
        with open(directive, "wb") as f:
            f.write(b"/nonexistent.zip\r\n")
        rc, _, err = run([self.lonely_copy(True, False), TOKEN, directive])
        self.assertEqual(rc, 1)
        self.assertEqual(err[0], TITLE + ": Cannot open AVI.")
        self.assertEqual(len(err), 2, err)  # the fatal directive error, and no test message
        self.assertTrue(err[1].startswith(TITLE + ": "), err)
        self.assertNotIn("nonexistent", err[1])


if __name__ == "__main__":
    unittest.main(verbosity=2)
