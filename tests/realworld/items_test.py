"""Delete items on archives other programs write: folders without folder entries, names that come
twice, names stored with backslashes."""
import collections
import os
import sys
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
import corpus  # noqa: E402
from corpus import pyzip
from toolrun import Workdir, qzip

NO_FOLDERS = [("dir/a", b"a"), ("dir/sub/b", b"b" * 100), ("dirx/c", b"c"), ("dir2", b"file, not a folder"),
              ("keep.txt", b"keep")]
TWICE = [("dup.txt", b"the first of two\n"), ("other.txt", b"other\n"), ("dup.txt", b"the second of two\n"),
         ("keep.txt", b"keep\n")]
BACKSLASH = [("win\\file.txt", b"a name as another system stored it\n"), ("keep.txt", b"keep\n")]

Case = collections.namedtuple("Case", "label entries items left")
CASES = [
    Case("folder without its own entry", NO_FOLDERS, ["dir"], ["dir2", "dirx/c", "keep.txt"]),
    Case("folder with a slash, without its own entry", NO_FOLDERS, ["dir/"], ["dir2", "dirx/c", "keep.txt"]),
    Case("nested folder without its own entry", NO_FOLDERS, ["dir/sub"], ["dir/a", "dir2", "dirx/c", "keep.txt"]),
    Case("a name that comes twice deletes both", TWICE, ["dup.txt"], ["keep.txt", "other.txt"]),
    Case("other deletes keep both of a name", TWICE, ["other.txt"], ["dup.txt", "dup.txt", "keep.txt"]),
    Case("a name stored with a backslash, by that name", BACKSLASH, ["win\\file.txt"], ["keep.txt"]),
]


class Items(Workdir):
    def test_items(self):
        for case in CASES:
            with self.subTest(case.label):
                path = self.path("items.zip")
                pyzip(path, case.entries)
                before = collections.defaultdict(list)
                for info, stored in corpus.raw_entries(path):
                    before[info.filename].append(stored)
                _, _, err = qzip("delete", path, *case.items, env=self.env())
                self.assertEqual(err, [], "the delete reported a problem: %s" % err)
                after = collections.defaultdict(list)
                for info, stored in corpus.raw_entries(path):
                    after[info.filename].append(stored)
                self.assertEqual(sorted(n for n in after for _ in after[n]), case.left)
                for name, stored in after.items():
                    self.assertEqual(stored, before[name], "kept entry %r changed" % name)
                self.assertEqual(corpus.unzip_problems(path), [])
                self.assertEqual(corpus.sevenzip_problems(path), [])
                self.assertEqual(os.listdir(self.dir), ["items.zip"], "temporary files left beside the archive")


if __name__ == "__main__":
    unittest.main(verbosity=2)
