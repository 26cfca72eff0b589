"""Progress in bytes: major climbs to 100, minor goes 0..100 for each entry, at least once per MiB."""
import os
import random
import shutil
import subprocess
import zipfile

import kztest
from kztest import EngineCase, delete, test, OK, CANCELLED

MIB = 1 << 20


class Progress(EngineCase):
    def setUp(self):
        super().setUp()
        self.archive = self.path("p.zip")
        self.sizes = {"small1.txt": 1000, "big.bin": 5 * MIB + 12345, "small2.txt": 10, "empty": 0,
                      "mid.bin": 2 * MIB, "last.txt": 300}
        with zipfile.ZipFile(self.archive, "w", zipfile.ZIP_STORED) as z:
            for name, size in self.sizes.items():
                z.writestr(name, os.urandom(size))

    def check_major(self, r):
        percents = [p for p, _ in r.majors]
        self.assertTrue(percents)
        self.assertEqual(percents, sorted(percents))
        self.assertEqual(percents[-1], 100)
        self.assertTrue(all(0 <= p <= 100 for p in percents))
        self.assertEqual({item for _, item in r.majors}, {self.archive})

    def check_minor(self, r, expected, prefix=""):
        runs = []  # (name, [percents]) in order of appearance
        for percent, item in r.minors:
            self.assertTrue(item.startswith(prefix), item)
            name = item[len(prefix):]
            if not runs or runs[-1][0] != name or runs[-1][1][-1] == 100:
                runs.append((name, []))
            runs[-1][1].append(percent)
        self.assertEqual([name for name, _ in runs], expected)
        for name, percents in runs:
            with self.subTest(entry=name):
                self.assertEqual(percents[0], 0)
                self.assertEqual(percents[-1], 100)
                self.assertEqual(percents, sorted(percents))
                self.assertGreaterEqual(len(percents), 1 + self.sizes[name] // MIB)

    def test_delete_progress(self):
        r = delete(self.archive, '"small2.txt"', "--quiet")
        self.assertEqual(r.code, OK)
        self.check_major(r)
        self.check_minor(r, ["small1.txt", "big.bin", "empty", "mid.bin", "last.txt"])

    def test_test_progress(self):
        r = test(self.archive, "--quiet")
        self.assertEqual(r.code, OK)
        self.check_major(r)
        self.check_minor(r, list(self.sizes), prefix="Testing: ")

    def test_major_grows_with_bytes_not_entries(self):
        r = test(self.archive, "--quiet")
        # While the 5 MiB entry is read, major passes well beyond the share of one entry in six.
        during_big = [p for p, _ in r.majors[: len(r.majors)]]
        self.assertTrue(any(40 <= p <= 80 for p in during_big), during_big)

    def test_major_once_per_percent_on_many_entries(self):
        # Sixty thousand empty entries: a report per entry would flood the host;
        # one per percent still starts at 0, ends at 100 and lets a cancel through,
        # also while their repeated names are looked up on another thread.
        many = self.path("many.zip")
        with zipfile.ZipFile(many, "w") as z:
            for i in range(60_000):
                z.writestr("e%05d" % i, b"")
        for run in (test, delete):
            with self.subTest(action=run.__name__):
                copy = self.path("copy.zip")
                shutil.copyfile(many, copy)
                args = (copy, '"e00007"') if run is delete else (copy,)
                r = run(*args, "--quiet", "--cancel-major", 3)
                self.assertEqual(r.code, CANCELLED)
                if run is test:
                    self.assertLess(len(r.minors), 2 * 60_000 // 10)
                r = run(*args, "--quiet")
                self.assertEqual(r.code, OK)
                percents = [p for p, _ in r.majors]
                self.assertEqual((percents[0], percents[-1]), (0, 100))
                self.assertLessEqual(len(percents), 150)
                if run is test:  # a delete copies runs of entries at a time
                    self.assertGreaterEqual(len(set(percents)), 90)


class OtherMethods(EngineCase):
    """Entries of the other methods are streamed too: progress per MiB, and a cancel stops them at once."""

    def test_progress_and_cancel(self):
        data = os.urandom(MIB // 2) * 9  # 4.5 MiB that compresses, read in several chunks
        # Repeats 512 KiB apart are out of Deflate64's reach: 7-Zip gets text instead.
        rnd = random.Random(5)
        text = b" ".join(rnd.choice((b"alpha", b"beta", b"gamma", b"delta\n")) for _ in range(800_000))
        kztest.make_tree(self.path("src"), {"first.txt": b"first", "big.bin": text})
        for tool, method in ((["bzip2", "-c"], 12), (["xz", "-c"], 95), (["zstd", "-c", "-q"], 93),
                             ("Deflate64", 9), ("PPMd", 98)):
            with self.subTest(method=method):
                archive = self.path("m%d.zip" % method)
                if isinstance(tool, str):  # 7-Zip writes these in zip itself
                    subprocess.run(["7z", "a", "-tzip", "-mm=" + tool, archive, "first.txt", "big.bin"],
                                   cwd=self.path("src"), check=True, stdout=subprocess.DEVNULL)
                    with zipfile.ZipFile(archive) as z:
                        self.assertEqual(z.getinfo("big.bin").compress_type, method)
                else:
                    packed = subprocess.run(tool, input=data, capture_output=True, check=True).stdout
                    kztest.raw_zip(archive, [("first.txt", 0, b"first", b"first"), ("big.bin", method, data, packed)])
                r = test(archive, "--quiet")
                self.assertEqual(r.code, OK, r.stdout)
                big = [p for p, item in r.minors if item == "Testing: big.bin"]
                self.assertEqual((big[0], big[-1]), (0, 100))
                self.assertEqual(big, sorted(big))
                self.assertGreaterEqual(len(big), 1 + len(text if isinstance(tool, str) else data) // MIB)
                # The fourth minor call is inside big.bin: nothing is reported after it.
                r = test(archive, "--quiet", "--cancel-minor", 4)
                self.assertEqual(r.code, CANCELLED, r.stdout)
                self.assertEqual(len(r.minors), 4)
                self.assertEqual(r.minors[-1][1], "Testing: big.bin")
                self.assertLess(r.minors[-1][0], 100)

if __name__ == "__main__":
    kztest.main()
