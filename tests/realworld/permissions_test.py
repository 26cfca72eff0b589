"""Deletes run as an ordinary user (nobody) on archives that user may not write: refused with a
message, the archive untouched. Needs root to act as that user."""
import collections
import grp
import os
import pwd
import shutil
import stat
import sys
import tempfile
import unittest
import zipfile

sys.dont_write_bytecode = True  # keep the source tree clean
import corpus  # noqa: E402
from toolrun import BIN, headless_env, messages, run, sha

DELETE = "Quillane Zip Delete"
USER = "nobody"
GROUP = "nogroup"
AS_USER = ["setpriv", "--reuid=" + USER, "--regid=" + GROUP, "--clear-groups", "--"]

Case = collections.namedtuple("Case", "label folder_owner folder_mode archive_owner archive_mode refused")
CASES = [
    Case("own read-only archive in own folder", USER, 0o755, USER, 0o444, True),
    Case("another user's read-only archive in a folder the user may not write", "root", 0o755, "root", 0o444, True),
    Case("another user's archive in own folder", USER, 0o755, "root", 0o644, True),
    Case("another user's archive in a sticky world-writable folder", "root", 0o1777, "root", 0o644, True),
    Case("another user's archive in a world-writable folder", "root", 0o777, "root", 0o644, True),
    # The control: the same set-up lets the user delete from an archive it may write.
    Case("own archive in own folder", USER, 0o755, USER, 0o644, False),
]


@unittest.skipUnless(os.geteuid() == 0, "needs root to run the delete as the user nobody")
class AsOrdinaryUser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.uid = pwd.getpwnam(USER).pw_uid
        cls.gid = grp.getgrnam(GROUP).gr_gid
        cls.base = tempfile.mkdtemp(prefix="qzip-as-user-")
        os.chmod(cls.base, 0o755)
        # The user must reach the programs: a copy in a folder it can read.
        cls.bin = os.path.join(cls.base, "bin")
        os.mkdir(cls.bin)
        for name in os.listdir(BIN):
            if name in ("qzip", "qZipDelete", "qZipTest") or name.endswith((".so", ".avi")) or ".so." in name:
                shutil.copy2(os.path.join(BIN, name), cls.bin)
        os.chmod(cls.bin, 0o755)
        # Its own runtime, temporary and home folders, none of which root's runs use.
        cls.own = {}
        for what in ("runtime", "tmp", "home"):
            folder = os.path.join(cls.base, what)
            os.mkdir(folder, 0o700)
            os.chown(folder, cls.uid, cls.gid)
            cls.own[what] = folder

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.base, ignore_errors=True)

    def as_user(self, *args):
        env = headless_env(XDG_RUNTIME_DIR=self.own["runtime"], TMPDIR=self.own["tmp"], HOME=self.own["home"])
        return run(AS_USER + [os.path.join(self.bin, "qzip"), *args], env=env, cwd=self.own["home"])

    def owner(self, who):
        return (self.uid, self.gid) if who == USER else (0, 0)

    def test_delete_needs_write_access_to_the_archive(self):
        _, out, err = self.as_user("--help")
        self.assertIn("qzip delete", out, "the user cannot run the launcher: %r" % err)
        for number, case in enumerate(CASES):
            with self.subTest(case.label):
                folder = os.path.join(self.base, "case%d" % number)
                os.mkdir(folder)
                os.chown(folder, *self.owner(case.folder_owner))
                os.chmod(folder, case.folder_mode)
                path = os.path.join(folder, "shared.zip")
                corpus.infozip(path, {"keep.txt": b"keep\n" * 100, "gone.txt": b"gone\n" * 100})
                os.chown(path, *self.owner(case.archive_owner))
                os.chmod(path, case.archive_mode)
                before, before_stat = sha(path), os.stat(path)
                _, _, err = self.as_user("test", path)  # reading needs no write access
                self.assertEqual(err, [], "testing an archive the user may read failed")

                _, _, err = self.as_user("delete", path, "gone.txt")
                after_stat = os.stat(path)
                self.assertEqual(os.listdir(folder), ["shared.zip"], "files left beside the archive")
                self.assertEqual((after_stat.st_uid, after_stat.st_gid), (before_stat.st_uid, before_stat.st_gid),
                                 "the archive changed owner; the delete said: %s" % err)
                self.assertEqual(stat.S_IMODE(after_stat.st_mode), case.archive_mode)
                if case.refused:
                    self.assertEqual(sha(path), before,
                                     "an archive the user may not write was changed; the delete said: %s" % err)
                    texts = messages(err, DELETE)
                    self.assertEqual(len(texts), 1, err)
                    self.assertIn("shared.zip", texts[0])
                    self.assertIn("writ", texts[0].lower(), "the message does not say it cannot be written")
                else:
                    self.assertEqual(err, [])
                    self.assertEqual(zipfile.ZipFile(path).namelist(), ["keep.txt"])
                    self.assertEqual(corpus.unzip_problems(path), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
