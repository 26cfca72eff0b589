"""A cancel answered at every progress report of a delete, one run per report index.

    python3 cancel_table_test.py DRIVER LIBDIR

Whichever report answers cancel, the archive is afterwards either the original byte for
byte (result: cancelled, no message) or, only when the cancel comes after the new archive
is in place, the complete new one (result: done). No temporary file is ever left.
"""
import os
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "engine"))
import kztest  # noqa: E402
from kztest import EngineCase, delete, OK, CANCELLED, NO_TMPFILE, NO_COPY_RANGE  # noqa: E402

ITEM = "data/random.bin"


class CancelAtEveryReport(EngineCase):
    def setUp(self):
        super().setUp()
        files = kztest.sample_files()
        files["big.bin"] = os.urandom(3 << 20)      # several copy chunks in one entry
        files["after/big2.bin"] = os.urandom(3 << 19)
        self.archive = self.sample_archive(files=files)
        with open(self.archive, "rb") as f:
            self.original = f.read()
        self.contents = kztest.read_all(self.archive)

    def restore(self):
        with open(self.archive, "wb") as f:
            f.write(self.original)

    def assertNew(self):
        expected = {n: d for n, d in self.contents.items() if n != ITEM}
        self.assertEqual(kztest.read_all(self.archive), expected)
        self.assertEqual(kztest.unzip_t(self.archive), 0)

    def run_table(self, option, mode):
        """Cancels at report 1, 2, ... up to the last one of an uncancelled run."""
        self.restore()
        full = delete(self.archive, '"%s"' % ITEM, "--quiet", faults=mode)
        self.assertEqual(full.code, OK, full.stdout)
        reports = len(full.majors if option == "--cancel-major" else full.minors)
        self.assertGreater(reports, 5)
        outcomes = []
        for n in range(1, reports + 1):
            with self.subTest(option=option, report=n, mode=mode):
                self.restore()
                r = delete(self.archive, '"%s"' % ITEM, "--quiet", option, n, faults=mode)
                self.assertEqual(kztest.strays(self.dir, ["a.zip"]), [])
                self.assertEqual(r.messages, [])
                self.assertIn(r.code, (OK, CANCELLED), r.stdout)
                if r.code == CANCELLED:
                    with open(self.archive, "rb") as f:
                        self.assertEqual(f.read(), self.original)
                else:
                    # Only a cancel that comes once the new archive is in place is too late.
                    self.assertEqual(n, reports)
                    self.assertNew()
                outcomes.append(r.code)
        # Every report but the last one stops the delete.
        self.assertEqual(outcomes[:-1], [CANCELLED] * (reports - 1))
        return reports

    def test_cancel_at_every_major_report(self):
        counts = [self.run_table("--cancel-major", mode) for mode in ("", NO_TMPFILE, NO_COPY_RANGE)]
        print("major reports per run:", counts)

    def test_cancel_at_every_minor_report(self):
        counts = [self.run_table("--cancel-minor", mode) for mode in ("", NO_TMPFILE)]
        print("minor reports per run:", counts)


if __name__ == "__main__":
    kztest.main()
