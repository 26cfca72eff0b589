"""Damaged archives: `qzip test` names each damaged entry with its reason and goes on to check the
others; a delete of the damaged entries works wherever Info-ZIP's `zip -d` can do it."""
import collections
import os
import shutil
import struct
import subprocess
import sys
import unittest
import zipfile

sys.dont_write_bytecode = True  # keep the source tree clean
import corpus  # noqa: E402
from corpus import OLD_ZSTD, XZ, ZSTD, infozip, pyzip, rawzip, sevenzip
from toolrun import Workdir, messages, qzip, sha

TEST = "Quillane Zip Test"
DELETE = "Quillane Zip Delete"
TARGET = "b/target.txt"  # the entry each case damages
LAST = "d/last.txt"      # damaged too, in its data, to show the check goes on after the first one
SOUND = ["a/first.txt", "c/middle.txt"]


def text(word):
    return b"".join(b"line %d of the %s entry\n" % (i, word) for i in range(1500))


TREE = {"a/first.txt": text(b"first"), TARGET: text(b"target"), "c/middle.txt": text(b"middle"),
        LAST: text(b"last")}


def raw(method):
    return lambda p: rawzip(p, [(n, d, method) for n, d in sorted(TREE.items())])


def central_header(data, name):
    """The offset of `name`'s central header."""
    at, _ = corpus.central_start_of(data)
    while data[at:at + 4] == b"PK\x01\x02":
        name_len, extra_len, comment_len = struct.unpack("<HHH", data[at + 28:at + 34])
        if data[at + 46:at + 46 + name_len] == name.encode():
            return at
        at += 46 + name_len + extra_len + comment_len
    raise KeyError(name)


def data_middle(entries, name):
    info, stored = entries[name]
    name_len, extra_len = struct.unpack("<HH", stored[26:30])
    return info.header_offset + 30 + name_len + extra_len + info.compress_size // 2


def flip(data, at, mask=0xFF):
    data[at] ^= mask


# Each damage takes the archive's bytes and its entries (name -> (ZipInfo, raw bytes)) and damages TARGET.
def central_crc(data, entries):
    flip(data, central_header(data, TARGET) + 16)


def local_crc(data, entries):
    flip(data, entries[TARGET][0].header_offset + 14)


def central_size(data, entries):
    at = central_header(data, TARGET) + 24
    data[at:at + 4] = struct.pack("<I", struct.unpack("<I", data[at:at + 4])[0] + 1)


def central_packed_size(data, entries):
    at = central_header(data, TARGET) + 20
    data[at:at + 4] = struct.pack("<I", struct.unpack("<I", data[at:at + 4])[0] + 1)


def local_signature(data, entries):
    flip(data, entries[TARGET][0].header_offset + 3, 0x40)


def compressed_data(data, entries):
    flip(data, data_middle(entries, TARGET))


Case = collections.namedtuple("Case", "label make damage reasons")
HEADER = ("header", "crc", "disagree", "inconsistent")
DATA = ("damage", "crc", "corrupt", "data")
Infozip = lambda p: infozip(p, TREE, flags=["-D"])  # noqa: E731

CASES = [
    Case("CRC flipped in a central header", Infozip, central_crc, HEADER),
    Case("CRC flipped in a local header", Infozip, local_crc, HEADER),
    Case("size off by one in a central header", Infozip, central_size, HEADER + ("size",)),
    Case("compressed size off by one in a central header", Infozip, central_packed_size, HEADER + ("size",)),
    Case("broken local header signature", Infozip, local_signature, ("header", "signature", "local")),
    Case("damaged stored data", lambda p: pyzip(p, sorted(TREE.items()), zipfile.ZIP_STORED),
         compressed_data, DATA),
    Case("damaged deflate data", Infozip, compressed_data, DATA),
    Case("damaged bzip2 data", lambda p: sevenzip(p, TREE, "BZip2"), compressed_data, DATA),
    Case("damaged LZMA data", lambda p: sevenzip(p, TREE, "LZMA"), compressed_data, DATA),
    Case("damaged Deflate64 data", lambda p: sevenzip(p, TREE, "Deflate64"), compressed_data, DATA),
    Case("damaged PPMd data", lambda p: sevenzip(p, TREE, "PPMd"), compressed_data, DATA),
    Case("damaged xz data", raw(XZ), compressed_data, DATA),
    Case("damaged Zstandard data", raw(ZSTD), compressed_data, DATA),
    Case("damaged Zstandard data marked 20", raw(OLD_ZSTD), compressed_data, DATA),
]


def clause(text, name):
    """The part of a message about one entry: from its name to the next clause."""
    start = text.index('"%s"' % name)
    end = text.find("; ", start)
    return text[start:] if end < 0 else text[start:end]


class Damage(Workdir):
    def test_damaged_entries_are_named(self):
        for case in CASES:
            with self.subTest(case.label):
                self.run_case(case)

    def run_case(self, case):
        path = self.path("damaged.zip")
        for stale in os.listdir(self.dir):  # writers such as zip and 7z add to an archive already there
            os.remove(self.path(stale))
        case.make(path)
        with open(path, "rb") as f:
            data = bytearray(f.read())
        entries = {info.filename: (info, stored) for info, stored in corpus.raw_entries(path)}
        case.damage(data, entries)
        flip(data, data_middle(entries, LAST))
        with open(path, "wb") as f:
            f.write(data)
        with self.subTest(case.label, run="test"):
            self.check_test_names(case, path)
        with self.subTest(case.label, run="delete"):
            self.check_delete_of_the_damaged(path)

    def check_test_names(self, case, path):
        before = sha(path)
        _, _, err = qzip("test", path, env=self.env())
        texts = messages(err, TEST)
        self.assertEqual(len(texts), 1, err)
        text = texts[0]
        self.assertTrue(text.startswith("error"), text)
        self.assertIn("damaged.zip", text)
        self.assertNotIn("not a zip", text)
        for name, reasons in ((TARGET, case.reasons), (LAST, DATA)):
            self.assertIn('"%s"' % name, text, "the damaged entry is not named")
            part = clause(text, name).lower()
            self.assertTrue(any(r in part for r in reasons), "no reason given for %s: %s" % (name, text))
        for name in SOUND:
            self.assertNotIn(name, text, "a sound entry was called damaged")
        first, second = sorted((TARGET, LAST), key=lambda name: text.index('"%s"' % name))
        between = text[text.index('"%s"' % first):text.index('"%s"' % second)]
        self.assertIn("; ", between, "the entries' clauses run together: " + text)
        self.assertEqual(sha(path), before, "the test changed the archive")

    def check_delete_of_the_damaged(self, path):
        """Info-ZIP decides what is possible: where `zip -d` leaves a sound archive, so must we."""
        peer = self.path("peer.zip")
        shutil.copy(path, peer)
        peer_run = subprocess.run(["zip", "-q", "-d", peer, TARGET, LAST], capture_output=True)
        peer_can = peer_run.returncode == 0 and corpus.unzip_problems(peer) == []
        os.remove(peer)
        before = sha(path)
        before_raw = {info.filename: stored for info, stored in corpus.raw_entries(path)}
        _, _, err = qzip("delete", path, TARGET, LAST, env=self.env())
        self.assertEqual(os.listdir(self.dir), ["damaged.zip"], "temporary files left beside the archive")
        if not peer_can and sha(path) == before:
            return
        want = sorted(name for name in before_raw if name not in (TARGET, LAST))
        self.assertEqual(sorted(zipfile.ZipFile(path).namelist()), want, err)
        self.assertEqual(corpus.unzip_problems(path), [])
        self.assertEqual(corpus.sevenzip_problems(path), [])
        for info, stored in corpus.raw_entries(path):
            self.assertEqual(stored, before_raw[info.filename], "kept entry %r changed" % info.filename)

    def test_truncated_archive(self):
        path = self.path("cut.zip")
        infozip(path, TREE, flags=["-D"])
        with open(path, "r+b") as f:
            f.truncate(os.path.getsize(path) * 2 // 3)
        before = sha(path)
        _, _, err = qzip("test", path, env=self.env())
        texts = messages(err, TEST)
        self.assertEqual(len(texts), 1, err)
        self.assertTrue(texts[0].startswith("error") and "cut.zip" in texts[0], texts)
        _, _, err = qzip("delete", path, "a/first.txt", env=self.env())
        texts = messages(err, DELETE)
        self.assertEqual(len(texts), 1, err)
        self.assertIn("cut.zip", texts[0])
        self.assertEqual(sha(path), before, "a delete changed a truncated archive")
        self.assertEqual(os.listdir(self.dir), ["cut.zip"], "temporary files left beside the archive")


if __name__ == "__main__":
    unittest.main(verbosity=2)
