"""Entry names as other systems write them: Windows' code page 437 without the UTF-8 flag, Info-ZIP's
Unicode Path field beside such a name, macOS's decomposed names with the flag, Info-ZIP zip's UTF-8
without the flag, and names holding control characters. Each is typed as a user reads it in another
tool's listing (Python's zipfile, unzip -Z1) to delete it, and shown so in the test's messages."""
import os
import struct
import subprocess
import sys
import unicodedata
import unittest
import zipfile
import zlib

sys.dont_write_bytecode = True  # keep the source tree clean
import corpus  # noqa: E402
from toolrun import Workdir, messages, qzip, sha

TEST = "Quillane Zip Test"
DELETE = "Quillane Zip Delete"
UTF8_FLAG = 0x0800


def unicode_path(header_name, name):
    """Info-ZIP's Unicode Path extra field (0x7075, version 1) for a header name."""
    utf8 = name.encode("utf-8")
    return struct.pack("<HHBI", 0x7075, 5 + len(utf8), 1, zlib.crc32(header_name)) + utf8


def write_raw(path, entries):
    """Stored entries with names as raw bytes, as a writer with its own idea of names leaves them:
    `entries` is a list of (name bytes, data, flags, extra field)."""
    body, central = bytearray(), bytearray()
    for name, data, flags, extra in entries:
        fields = struct.pack("<HHHHHIIIHH", 20, flags, 0, 0x6000, 0x5765, zlib.crc32(data), len(data), len(data),
                             len(name), len(extra))
        central += b"PK\x01\x02" + struct.pack("<H", 20) + fields
        central += struct.pack("<HHHII", 0, 0, 0, 0o100644 << 16, len(body)) + name + extra
        body += b"PK\x03\x04" + fields + name + extra + data
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, len(entries), len(entries), len(central), len(body), 0)
    with open(path, "wb") as f:
        f.write(body + central + end)


def damage(path, data):
    """The archive with the first byte of the stored data `data` inverted: its entry's CRC fails."""
    with open(path, "rb") as f:
        raw = bytearray(f.read())
    at = raw.index(data)
    raw[at] ^= 0xFF
    with open(path, "wb") as f:
        f.write(raw)


def unzip_names(path):
    """unzip -Z1's listing, as UTF-8."""
    out = subprocess.run(["unzip", "-Z1", path], capture_output=True, check=True).stdout
    return out.decode("utf-8", "replace").splitlines()


# Every character code page 437 has above ASCII, in two names short enough to be shown whole.
CP437_LOW = bytes(range(0x80, 0xC0)) + b".txt"
CP437_HIGH = bytes(range(0xC0, 0x100)) + b".txt"


class Names(Workdir):
    def archive(self, entries, name="names.zip"):
        path = self.path(name)
        write_raw(path, entries)
        return path

    def shown_in_test(self, path, data):
        """The names a test of a copy of path, with data damaged, reports."""
        copy = self.path("damaged-" + os.path.basename(path))
        with open(path, "rb") as src, open(copy, "wb") as dst:
            dst.write(src.read())
        damage(copy, data)
        code, _, err = qzip("test", copy, env=self.env())
        self.assertEqual(code, 1, err)
        texts = messages(err, TEST)
        self.assertEqual(len(texts), 1, err)
        return texts[0]

    def test_each_writer_s_names_are_read_typed_and_shown_as_meant(self):
        # (label, stored name, flags, extra, name as the reference reader lists it)
        windows = "café.txt".encode("cp437")
        field_header = "naïve.txt".encode("cp437")
        nfd = unicodedata.normalize("NFD", "résumé.txt")
        cases = [
            ("Windows, code page 437", windows, 0, b"", None),
            ("code page 437 from 0x80", CP437_LOW, 0, b"", None),
            ("code page 437 from 0xC0", CP437_HIGH, 0, b"", None),
            ("Info-ZIP's Unicode Path field", field_header, 0, unicode_path(field_header, "naïve.txt"), "unzip"),
            ("macOS, decomposed with the flag", nfd.encode("utf-8"), UTF8_FLAG, b"", None),
        ]
        for label, stored, flags, extra, reference in cases:
            with self.subTest(label):
                data = b"data of " + stored
                path = self.archive([(stored, data, flags, extra), (b"keep.txt", b"kept data", 0, b"")])
                with zipfile.ZipFile(path) as z:
                    listed = z.namelist()[0]  # zipfile: cp437 without the flag, UTF-8 with it
                if reference == "unzip":
                    listed = unzip_names(path)[0]  # zipfile does not read the field; Info-ZIP does
                self.assertIn(listed, ("café.txt", CP437_LOW.decode("cp437"), CP437_HIGH.decode("cp437"), "naïve.txt",
                                       nfd))

                text = self.shown_in_test(path, data)
                self.assertIn('"%s": bad CRC' % listed, text)

                typed = unicodedata.normalize("NFC", listed)  # as a keyboard types it
                before = sha(path)
                code, _, err = qzip("delete", path, typed, env=self.env())
                self.assertEqual((code, err), (0, []))
                self.assertNotEqual(sha(path), before)
                with zipfile.ZipFile(path) as z:
                    self.assertEqual(z.namelist(), ["keep.txt"])
                self.assertEqual(corpus.unzip_problems(path), [])
                self.assertEqual(corpus.sevenzip_problems(path), [])
                self.assertNoTemporaryFiles()

    def test_the_delete_names_a_kept_entry_as_meant(self):
        # A kept entry whose local header names another entry: the delete refuses, naming it as read.
        path = self.archive([("café.txt".encode("cp437"), b"kept", 0, b""), (b"gone.txt", b"gone", 0, b"")])
        with open(path, "r+b") as f:
            raw = bytearray(f.read())
            raw[raw.index(b"caf\x82.txt")] = ord("C")  # the first, the local header's
            f.seek(0)
            f.write(raw)
        before = sha(path)
        code, _, err = qzip("delete", path, "gone.txt", env=self.env())
        self.assertEqual(code, 1)
        texts = messages(err, DELETE)
        self.assertEqual(len(texts), 1, err)
        self.assertIn('entry "café.txt" has another name in its local header', texts[0])
        self.assertEqual(sha(path), before)

    def test_info_zip_utf8_without_the_flag(self):
        # Info-ZIP zip on Linux stores the file system's UTF-8 bytes and sets no flag.
        stage = self.path("stage")
        os.mkdir(stage)
        name = "résumé.txt"
        with open(os.path.join(stage, name), "wb") as f:
            f.write(b"written by zip\n" * 20)
        path = self.path("infozip.zip")
        subprocess.run(["zip", "-q", "-0", path, name], cwd=stage, check=True, env=dict(os.environ, LC_ALL="C"))
        with zipfile.ZipFile(path) as z:
            self.assertEqual(z.infolist()[0].flag_bits & UTF8_FLAG, 0)
        self.assertEqual(unzip_names(path), [name])
        self.assertIn('"%s": bad CRC' % name, self.shown_in_test(path, b"written by zip"))
        code, _, err = qzip("delete", path, name, env=self.env())
        self.assertEqual((code, err), (0, []))
        with zipfile.ZipFile(path) as z:
            self.assertEqual(z.namelist(), [])

    def test_names_that_differ_only_in_form_or_encoding_stay_apart(self):
        composed = "é.txt"
        decomposed = unicodedata.normalize("NFD", composed)
        as_composed = (composed.encode(), b"composed", UTF8_FLAG, b"")
        as_decomposed = (decomposed.encode(), b"decomposed", UTF8_FLAG, b"")
        as_cp437 = (composed.encode("cp437"), b"code page", 0, b"")
        # (entries, typed, data of the entries left)
        cases = [
            ([as_composed, as_decomposed, as_cp437], composed, [b"decomposed", b"code page"]),  # that name only
            ([as_composed, as_decomposed, as_cp437], decomposed, [b"composed", b"code page"]),
            ([as_decomposed, as_cp437], composed, []),  # no stored name equals it: every one meant so
            ([as_composed, as_cp437], decomposed, []),
        ]
        for entries, typed, left in cases:
            with self.subTest(typed=typed.encode(), entries=len(entries)):
                path = self.archive(entries + [(b"keep.txt", b"kept", 0, b"")])
                code, _, err = qzip("delete", path, typed, env=self.env())
                self.assertEqual((code, err), (0, []))
                with zipfile.ZipFile(path) as z:
                    self.assertEqual(sorted(z.read(i) for i in z.infolist()), sorted(left + [b"kept"]))

    def test_names_with_control_characters_name_one_entry(self):
        # A damaged "x<LF>y.txt" beside a sound "x y.txt": the message says which.
        path = self.archive([(b"x\ny.txt", b"line feed", 0, b""), (b"x y.txt", b"blank", 0, b""),
                             (b'say "hi"\t.txt', b"quote and tab", 0, b""),
                             (b"caf\x82\xc2\x85.txt", b"code page", UTF8_FLAG, b"")])
        copy = self.path("damaged.zip")
        with open(path, "rb") as src, open(copy, "wb") as dst:
            dst.write(src.read())
        for data in (b"line feed", b"quote and tab", b"code page"):
            damage(copy, data)
        code, _, err = qzip("test", copy, env=self.env())
        self.assertEqual(code, 1)
        texts = messages(err, TEST)
        self.assertEqual(len(texts), 1, err)  # one line: nothing in a name broke it
        self.assertIn('"x\\ny.txt": bad CRC', texts[0])
        self.assertNotIn('"x y.txt"', texts[0])
        self.assertIn('"say \\"hi\\"\\t.txt": bad CRC', texts[0])
        # Flagged as UTF-8 but not: the stray byte as it is, the C1 control as its code point.
        self.assertIn('"caf\\x82\\u0085.txt": bad CRC', texts[0])

        # The delete's message names items that match nothing the same way.
        code, _, err = qzip("delete", path, "no\x01such", env=self.env())
        self.assertEqual(code, 1)
        self.assertIn('"no\\x01such"', messages(err, DELETE)[0])


if __name__ == "__main__":
    unittest.main(verbosity=2)
