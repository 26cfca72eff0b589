"""Two deletes started together on one archive, deleting different entries: both deletions stand."""
import os
import shutil
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
import corpus  # noqa: E402
from toolrun import BIN, Workdir, names

ROUNDS = 8
ENTRIES = ["part%02d.bin" % i for i in range(40)]


class TwoAtOnce(Workdir):
    def test_both_deletions_stand(self):
        master = self.path("master.zip.keep")
        # 40 MiB that does not compress, stored, so each delete copies the whole archive.
        corpus.infozip(master, {name: os.urandom(1 << 20) for name in ENTRIES}, flags=["-0"])
        path = self.path("big.zip")
        for round_ in range(ROUNDS):
            with self.subTest(round=round_):
                shutil.copy(master, path)
                pair = (ENTRIES[round_], ENTRIES[-1 - round_ * 3])  # one early, one late, new each round
                runs = [subprocess.Popen([os.path.join(BIN, "qzip"), "delete", path, name], env=self.env(),
                                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) for name in pair]
                errors = [run.communicate(timeout=300)[1].decode("utf-8", "replace") for run in runs]
                left = names(path)
                self.assertEqual(sorted(set(pair) & set(left)), [],
                                 "a deletion was lost; the deletes said: %r" % errors)
                self.assertEqual(left, sorted(set(ENTRIES) - set(pair)))
                self.assertEqual(errors, ["", ""])
                self.assertEqual(corpus.unzip_problems(path), [])
                self.assertEqual(sorted(os.listdir(self.dir)), ["big.zip", "master.zip.keep"],
                                 "temporary files left beside the archive")


if __name__ == "__main__":
    unittest.main(verbosity=2)
