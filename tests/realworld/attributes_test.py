"""What the archive's file carries besides its bytes: a delete keeps its POSIX ACL and extended
attributes (set and read back with Debian's acl and attr tools), refuses when the new file cannot take
them, warns when hard links keep the old archive, and follows a symbolic link."""
import os
import shutil
import stat
import subprocess
import sys
import unittest
import zipfile

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "faults"))
import corpus  # noqa: E402
import faultenv  # noqa: E402
from toolrun import Workdir, messages, qzip, sha

DELETE = "Quillane Zip Delete"
FILES = {"keep.txt": b"keep\n" * 200, "gone.txt": b"gone\n" * 200}


def acl_of(path):
    """getfacl's entries, without its comment header."""
    out = subprocess.run(["getfacl", "--omit-header", "--absolute-names", path], capture_output=True, check=True)
    return out.stdout.decode().split()


def attributes_of(path, pattern="-"):
    """getfattr's dump of every attribute matching pattern (user.* by default), without the file line."""
    out = subprocess.run(["getfattr", "--absolute-names", "-d", "-m", pattern, "-e", "hex", path],
                         capture_output=True, check=True)
    return [line for line in out.stdout.decode().splitlines() if line and not line.startswith("# file:")]


def supported(path):
    """Whether the file system under path takes ACLs and user attributes."""
    probe = os.path.join(path, "probe")
    open(probe, "wb").close()
    try:
        return (subprocess.run(["setfacl", "-m", "u:nobody:r", probe], capture_output=True).returncode == 0 and
                subprocess.run(["setfattr", "-n", "user.probe", "-v", "1", probe], capture_output=True).returncode == 0)
    finally:
        os.remove(probe)


class Attributes(Workdir):
    def setUp(self):
        super().setUp()
        if not supported(self.dir):
            self.skipTest("the temporary folder's file system takes no ACL or user attribute")
        self.zip = self.path("a.zip")
        corpus.infozip(self.zip, FILES)

    def delete(self, path=None, faults=None):
        return qzip("delete", path or self.zip, "gone.txt", env=faultenv.environ(faults, self.env()))

    def assertDeleted(self, path=None):
        with zipfile.ZipFile(path or self.zip) as z:
            self.assertEqual(z.namelist(), ["keep.txt"])
        self.assertEqual(corpus.unzip_problems(path or self.zip), [])

    def test_acl_and_attributes_are_kept(self):
        # One user may read and write; the owning group nothing, though the mode shows 0660.
        subprocess.run(["setfacl", "-m", "u:nobody:rw-,g::---", self.zip], check=True)
        subprocess.run(["setfattr", "-n", "user.origin", "-v", "from the mail", self.zip], check=True)
        subprocess.run(["setfattr", "-n", "user.empty", self.zip], check=True)
        subprocess.run(["setfattr", "-n", "trusted.note", "-v", "root's own", self.zip], check=True)
        acl, user, trusted = acl_of(self.zip), attributes_of(self.zip), attributes_of(self.zip, "^trusted\\.")
        self.assertIn("user:nobody:rw-", acl)
        self.assertIn("group::---", acl)
        mode = stat.S_IMODE(os.stat(self.zip).st_mode)
        inode = os.stat(self.zip).st_ino

        code, _, err = self.delete()
        self.assertEqual((code, err), (0, []))
        self.assertNotEqual(os.stat(self.zip).st_ino, inode)  # a new file, not the old one rewritten
        self.assertDeleted()
        self.assertEqual(acl_of(self.zip), acl)
        self.assertEqual(attributes_of(self.zip), user)
        self.assertEqual(attributes_of(self.zip, "^trusted\\."), trusted)
        self.assertEqual(stat.S_IMODE(os.stat(self.zip).st_mode), mode)
        self.assertNoTemporaryFiles()

    def test_a_folder_s_default_acl_does_not_widen_the_new_file(self):
        # A new file in this folder would inherit a grant the archive never had.
        subprocess.run(["setfacl", "-d", "-m", "u:nobody:rwx", self.dir], check=True)
        os.chmod(self.zip, 0o600)
        subprocess.run(["setfacl", "-b", self.zip], check=True)
        acl = acl_of(self.zip)
        self.assertNotIn("user:nobody:rwx", acl)
        code, _, err = self.delete()
        self.assertEqual((code, err), (0, []))
        self.assertEqual(acl_of(self.zip), acl)

    def test_a_file_system_that_cannot_keep_them_changes_nothing(self):
        acl = ["setfacl", "-m", "u:nobody:rw-,g::---"]
        user = ["setfattr", "-n", "user.origin", "-v", "x"]
        # (what the archive carries, how the new file refuses it, what the delete says; None: it goes on)
        cases = [
            ([acl], "fsetxattr=ENOTSUP", "its access control list cannot be kept (Operation not supported)"),
            ([acl], "fsetxattr=EDQUOT", "its access control list cannot be kept (Disk quota exceeded)"),
            ([acl, user], "fsetxattr=ENOTSUP", "its access control list cannot be kept"),
            ([user], "fsetxattr=ENOTSUP", "its extended attributes cannot be kept (Operation not supported)"),
            # Nothing beyond the mode, which the permission bits alone carry.
            ([], "fsetxattr=ENOTSUP", None),
        ]
        for number, (setters, fault, says) in enumerate(cases):
            with self.subTest(carries=[c[0] for c in setters], fault=fault):
                path = self.path("case%d.zip" % number)
                shutil.copy(self.zip, path)
                for setter in setters:
                    subprocess.run(setter + [path], check=True)
                before, acl_before, user_before = sha(path), acl_of(path), attributes_of(path)
                code, _, err = self.delete(path, fault)
                if says is None:
                    self.assertEqual((code, err), (0, []))
                    self.assertDeleted(path)
                    self.assertEqual(acl_of(path), acl_before)
                    continue
                self.assertEqual(code, 1)
                texts = messages(err, DELETE)
                self.assertEqual(len(texts), 1, err)
                self.assertIn("could not be rewritten: " + says, texts[0])
                self.assertTrue(texts[0].endswith("; it is left as it is."), texts[0])
                self.assertEqual(sha(path), before)
                self.assertEqual((acl_of(path), attributes_of(path)), (acl_before, user_before))
                self.assertNoTemporaryFiles()
        # The same refusals on a file system without unnamed files, where the new file has a name.
        path = self.path("named.zip")
        shutil.copy(self.zip, path)
        subprocess.run(acl + [path], check=True)
        before = sha(path)
        code, _, err = self.delete(path, faultenv.rules(faultenv.NO_TMPFILE, "fsetxattr=ENOTSUP"))
        self.assertEqual(code, 1)
        self.assertIn("its access control list cannot be kept", messages(err, DELETE)[0])
        self.assertEqual(sha(path), before)
        self.assertNoTemporaryFiles()

    def test_hard_links_keep_the_old_archive_and_are_named(self):
        for links in (1, 2):
            with self.subTest(links=links):
                corpus.infozip(self.zip, FILES)
                others = [self.path("link%d.zip" % k) for k in range(links)]
                for other in others:
                    if os.path.exists(other):
                        os.remove(other)
                    os.link(self.zip, other)
                old = sha(self.zip)
                code, _, err = self.delete()
                self.assertEqual(code, 0, err)
                self.assertDeleted()
                texts = messages(err, DELETE)
                self.assertEqual(len(texts), 1, err)
                self.assertTrue(texts[0].startswith("warning: 1 entry was deleted from"), texts[0])
                count = "its 1 other name (a hard link) still holds" if links == 1 else \
                    "its %d other names (hard links) still hold" % links
                self.assertIn(count + " the archive as it was", texts[0])
                for other in others:
                    self.assertEqual(sha(other), old)
                    self.assertEqual(os.stat(other).st_nlink, links)
                self.assertEqual(os.stat(self.zip).st_nlink, 1)
                for other in others:
                    os.remove(other)

    def test_a_symbolic_link_stays_a_link(self):
        link = self.path("link.zip")
        os.symlink("a.zip", link)
        code, _, err = self.delete(link)
        self.assertEqual((code, err), (0, []))
        self.assertTrue(os.path.islink(link))
        self.assertEqual(os.readlink(link), "a.zip")
        self.assertDeleted()


if __name__ == "__main__":
    unittest.main(verbosity=2)
