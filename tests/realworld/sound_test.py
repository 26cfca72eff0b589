"""Sound archives as other programs write them: `qzip test` says nothing about them, and a delete
leaves an archive Info-ZIP and 7-Zip accept, with every kept entry exactly as it was."""
import collections
import os
import subprocess
import sys
import unittest
import zipfile

sys.dont_write_bytecode = True  # keep the source tree clean
import corpus  # noqa: E402
from corpus import (OLD_ZSTD, TREE, XZ, ZSTD, bsdtar, infozip, infozip_stream, jarlike, pyzip, rawzip,
                    self_extractor, sevenzip)
from toolrun import Workdir, messages, qzip

TEST = "Quillane Zip Test"
DELETE = "Quillane Zip Delete"
ITEMS = ["README.txt", "other"]  # one entry and one folder item


def kept(name):
    return name != "README.txt" and not name.startswith("other/")


def entries(tree=TREE):
    return sorted(tree.items())


def raw_tree(method):
    """The tree with every text in `method`, the random data stored and one entry deflated."""
    def pick(name, data):
        if name == "data/random.bin" or not data:
            return zipfile.ZIP_STORED
        return zipfile.ZIP_DEFLATED if name == "other/x.txt" else method
    return [(name, data, pick(name, data)) for name, data in entries()]


def with_tail(path):
    infozip(path)
    with open(path, "ab") as f:
        f.write(os.urandom(4096))


def with_comment(path):
    infozip(path)
    subprocess.run(["zip", "-q", "-z", path], input=b"An archive comment.\n", check=True)


def sfx(absolute):
    def make(path):
        inner = path + ".inner.zip"
        infozip(inner)
        self_extractor(path, inner, absolute)
        os.remove(inner)
    return make


Case = collections.namedtuple("Case", "label make file warns", defaults=("a.zip", False))

CASES = [
    Case("Info-ZIP deflate", lambda p: infozip(p)),
    Case("Info-ZIP stored", lambda p: infozip(p, flags=["-0"])),
    Case("Info-ZIP without folder entries", lambda p: infozip(p, flags=["-D"])),
    Case("Info-ZIP zip64 records", lambda p: infozip(p, flags=["-fz"])),
    Case("Info-ZIP streaming deflate", lambda p: infozip_stream(p)),
    Case("Info-ZIP streaming stored", lambda p: infozip_stream(p, flags=["-0"])),
    Case("bsdtar deflate", lambda p: bsdtar(p)),
    Case("bsdtar store", lambda p: bsdtar(p, compression="store")),
    Case("7-Zip deflate", lambda p: sevenzip(p)),
    Case("7-Zip bzip2", lambda p: sevenzip(p, method="BZip2")),
    Case("7-Zip LZMA", lambda p: sevenzip(p, method="LZMA")),
    Case("7-Zip Deflate64", lambda p: sevenzip(p, method="Deflate64")),
    Case("7-Zip PPMd", lambda p: sevenzip(p, method="PPMd")),
    Case("Python stored", lambda p: pyzip(p, entries(), zipfile.ZIP_STORED)),
    Case("Python deflated", lambda p: pyzip(p, entries(), zipfile.ZIP_DEFLATED)),
    Case("Python bzip2", lambda p: pyzip(p, entries(), zipfile.ZIP_BZIP2)),
    Case("Python lzma", lambda p: pyzip(p, entries(), zipfile.ZIP_LZMA)),
    Case("Python through a pipe", lambda p: pyzip(p, entries(), pipe=True)),
    Case("Python force_zip64", lambda p: pyzip(p, entries(), force_zip64=True)),
    Case("Python duplicate names",
         lambda p: pyzip(p, entries() + [("data/sub/notes.txt", b"a second entry of one name\n")]), warns=True),
    Case("Python backslash name", lambda p: pyzip(p, entries() + [("win\\file.txt", b"stored as it came\n")])),
    Case("jar-like, manifest first", lambda p: jarlike(p), file="a.jar"),
    Case("4 KiB after the end record", with_tail, warns=True),
    Case("archive comment", with_comment),
    Case("xz entries", lambda p: rawzip(p, raw_tree(XZ))),
    Case("Zstandard entries", lambda p: rawzip(p, raw_tree(ZSTD))),
    Case("Zstandard entries marked 20", lambda p: rawzip(p, raw_tree(OLD_ZSTD))),
    Case("unzipsfx, offsets from the archive's start", sfx(False), file="setup.sfx"),
    Case("unzipsfx after zip -A, absolute offsets", sfx(True), file="setup.sfx"),
]


def corpus_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def by_name(raw):
    """name -> [raw bytes of each entry of that name, in central order]"""
    found = collections.defaultdict(list)
    for info, data in raw:
        found[info.filename].append(data)
    return found


class SoundArchives(Workdir):
    def check_test_silent(self, path, warns):
        _, _, err = qzip("test", path, env=self.env())
        if not warns:
            self.assertEqual(err, [], "a sound archive was reported: %s" % err)
            return
        for line in err:  # at most a warning, never damage
            self.assertTrue(line.startswith(TEST + ": warning"), line)
            self.assertNotIn("damage", line.lower())

    def check_kept_entries(self, path, before_raw, before_path):
        after_raw = corpus.raw_entries(path)
        want = sorted(info.filename for info, _ in before_raw if kept(info.filename))
        self.assertEqual(sorted(info.filename for info, _ in after_raw), want)
        old, new = by_name(before_raw), by_name(after_raw)
        for name in new:
            self.assertEqual(new[name], old[name], "entry %r is not byte-identical" % name)
        old_infos = collections.defaultdict(list)
        for info, _ in before_raw:
            old_infos[info.filename].append(info)
        seen = collections.Counter()
        for info, _ in after_raw:
            was = old_infos[info.filename][seen[info.filename]]
            seen[info.filename] += 1
            self.assertEqual(corpus.content(path, info), corpus.content(before_path, was), info.filename)

    def test_writers(self):
        for case in CASES:
            with self.subTest(case.label):
                self.run_case(case)

    def run_case(self, case):
        path = self.path(case.file)
        reference = self.path("reference-" + case.file)
        for stale in os.listdir(self.dir):  # writers such as zip and 7z add to an archive already there
            os.remove(self.path(stale))
        case.make(path)
        with open(path, "rb") as f:
            before = f.read()
        with open(reference, "wb") as f:
            f.write(before)
        before_raw = corpus.raw_entries(path)
        prefix = min(info.header_offset for info, _ in before_raw)
        tail = before[before.rfind(b"PK\x05\x06") + 22 + len(zipfile.ZipFile(path).comment):]
        # The writer's archive is sound to the peers: otherwise the case proves nothing.
        self.assertEqual(corpus.unzip_problems(path, prefix_ok=True), [])
        self.assertEqual(corpus.sevenzip_problems(path, tail_ok=True), [])

        with self.subTest(case.label, run="test"):
            self.check_test_silent(path, case.warns)
        with self.subTest(case.label, run="delete"):
            self.check_delete(case, path, reference, before, before_raw, prefix, tail)

    def check_delete(self, case, path, reference, before, before_raw, prefix, tail):
        _, _, err = qzip("delete", path, *ITEMS, env=self.env())
        with open(path, "rb") as f:
            after = f.read()
        if tail and not after.endswith(tail):
            # Bytes after the archive may be dropped, but not in silence.
            texts = messages(err, DELETE)
            self.assertTrue(texts and os.path.basename(path) in texts[0],
                            "the bytes after the archive were dropped without a word: %s" % err)
        else:
            self.assertEqual(err, [], "the delete reported a problem: %s" % err)
        self.assertEqual(sorted(os.listdir(self.dir)), sorted([case.file, "reference-" + case.file]),
                         "temporary files left beside the archive")
        self.assertEqual(corpus.unzip_problems(path, prefix_ok=True), [])
        self.assertEqual(corpus.sevenzip_problems(path, tail_ok=bool(tail)), [])
        self.check_kept_entries(path, before_raw, reference)
        if zipfile.ZipFile(reference).comment:
            self.assertEqual(zipfile.ZipFile(path).comment, zipfile.ZipFile(reference).comment)
        if prefix:
            self.check_prefix(path, reference, before[:prefix])

    def check_prefix(self, path, reference, prefix):
        with open(path, "rb") as f:
            self.assertEqual(f.read(len(prefix)), prefix, "the program before the archive changed")
        # The offsets keep the original's convention: counted from the file's start or the archive's.
        start, offset = corpus.central_start(path)
        old_start, old_offset = corpus.central_start(reference)
        self.assertEqual(start - offset, old_start - old_offset, "offset convention changed")
        run = subprocess.run([path, "-t"], capture_output=True, cwd=self.dir)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn(b"No errors detected", run.stdout)

    def test_split_archive(self):
        """zip -s: tested as one from any volume, as 7z t tests it (unzip and Python's zipfile
        cannot read split sets); a missing volume is named and fails the test without being
        called damage; a delete refuses the set and leaves its volumes as they were."""
        tree = dict(TREE, **{"data/more.bin": os.urandom(80 * 1024)})
        path = self.path("s.zip")
        infozip(path, tree, ["-s", "64k"])
        volumes = [self.path(v) for v in ("s.z01", "s.z02", "s.zip")]
        self.assertEqual(sorted(os.listdir(self.dir)), ["s.z01", "s.z02", "s.zip"])
        self.assertEqual(subprocess.run(["7z", "t", path], capture_output=True).returncode, 0)
        for named in volumes:
            with self.subTest(named=os.path.basename(named)):
                code, _, err = qzip("test", named, env=self.env())
                self.assertEqual((code, err), (0, []))
        before = [corpus_bytes(v) for v in volumes]
        code, _, err = qzip("delete", path, *ITEMS, env=self.env())
        self.assertEqual(code, 1)
        self.assertIn("it is split into 3 volumes", messages(err, DELETE)[0])
        self.assertEqual([corpus_bytes(v) for v in volumes], before)
        self.assertEqual(sorted(os.listdir(self.dir)), ["s.z01", "s.z02", "s.zip"], "temporary files left behind")
        os.remove(volumes[1])
        code, _, err = qzip("test", volumes[0], env=self.env())
        self.assertEqual(code, 1)
        texts = messages(err, TEST)
        self.assertEqual(len(texts), 1, err)
        self.assertIn("its volume s.z02 is missing", texts[0])
        self.assertNotIn("damage", texts[0])

    def test_empty_archive(self):
        path = self.path("empty.zip")
        pyzip(path, [])
        self.check_test_silent(path, False)
        _, _, err = qzip("delete", path, "README.txt", env=self.env())
        texts = messages(err, DELETE)  # an item that matches nothing is a warning, not a failure
        self.assertEqual(len(texts), 1, err)
        self.assertIn("README.txt", texts[0])
        self.assertEqual(zipfile.ZipFile(path).namelist(), [])
        self.assertEqual(corpus.sevenzip_problems(path), [])
        self.assertEqual(os.listdir(self.dir), ["empty.zip"], "temporary files left beside the archive")


if __name__ == "__main__":
    unittest.main(verbosity=2)
