"""cmake --install into a temporary prefix, moved away from where it was installed: the
layout, and the installed qzip testing and deleting on real archives (made by Info-ZIP,
read back with Python's zipfile and unzip) without the build tree."""
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

from installed import BUILD, EXPECTED_FILES, PRIVATE, Installed, damage, headless_env, make_zip, text_files


class InstalledTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.inst = Installed()

    @classmethod
    def tearDownClass(cls):
        cls.inst.cleanup()

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="qzip-installed-work-")
        self.tmp = tempfile.mkdtemp(prefix="qzip-installed-tmp-")

    def tearDown(self):
        left = os.listdir(self.tmp)
        shutil.rmtree(self.work, ignore_errors=True)
        shutil.rmtree(self.tmp, ignore_errors=True)
        self.assertEqual(left, [], "a directive file was left behind")

    def qzip(self, *args, prefix=None):
        """The installed qzip, started by its path with a PATH that holds no build, from
        a working directory of its own."""
        env = headless_env(TMPDIR=self.tmp, PATH="/usr/bin:/bin")
        exe = os.path.join(prefix or self.inst.prefix, "bin", "qzip")
        out = subprocess.run([exe, *args], capture_output=True, text=True, env=env, cwd=self.work, timeout=120)
        return out.returncode, out.stdout, out.stderr

    def zip_here(self, name, files):
        path = os.path.join(self.work, name)
        make_zip(path, files)
        return path

    def test_layout(self):
        self.assertEqual(self.inst.files(), EXPECTED_FILES)
        for tool in ("bin/qzip", f"{PRIVATE}/qZipDelete", f"{PRIVATE}/qZipTest", f"{PRIVATE}/qZipDeleteDialog"):
            self.assertTrue(os.access(self.inst.path(tool), os.X_OK), tool)
        for data in (f"{PRIVATE}/libkzip.so", f"{PRIVATE}/libkunzip.so", f"{PRIVATE}/test.avi"):
            self.assertFalse(os.stat(self.inst.path(data)).st_mode & 0o111, data)
        # Nothing installed may find its libraries through the build tree.
        for tool in ("bin/qzip", f"{PRIVATE}/qZipDelete", f"{PRIVATE}/qZipTest", f"{PRIVATE}/qZipDeleteDialog",
                     f"{PRIVATE}/libkzip.so", f"{PRIVATE}/libkunzip.so"):
            dynamic = subprocess.run(["readelf", "-d", self.inst.path(tool)], capture_output=True, text=True).stdout
            self.assertNotIn(BUILD, dynamic, tool)

    def test_test_sound_damaged_missing(self):
        files = text_files()
        good = self.zip_here("good.zip", files)
        bad = self.zip_here("damaged.zip", files)
        damage(bad)
        cases = [
            ("sound", [good], 0, []),
            ("damaged", [good, bad], 1, ["damaged.zip"]),
            ("missing", [good, os.path.join(self.work, "missing.zip")], 1, ["missing.zip"]),
        ]
        for label, archives, code, named in cases:
            with self.subTest(label):
                rc, _, err = self.qzip("test", *archives)
                self.assertEqual(rc, code, err)
                for name in named:
                    self.assertIn(name, err)
                if not named:
                    self.assertEqual(err.strip(), "")

    def test_delete(self):
        files = {"logs/a.log": b"a" * 5000, "logs/b.log": b"b" * 5000, "readme.txt": b"hello\n" * 100,
                 "src/main.c": b"int main(void) { return 0; }\n"}
        one = self.zip_here("backup.zip", files)
        two = self.zip_here("other.zip", files)
        rc, _, err = self.qzip("delete", one, "logs/*", "+", two, "*.txt")
        self.assertEqual(rc, 0, err)
        for path, kept in ((one, ["readme.txt", "src/main.c"]), (two, ["logs/a.log", "logs/b.log", "src/main.c"])):
            with zipfile.ZipFile(path) as z:
                self.assertEqual(sorted(i.filename for i in z.infolist() if not i.is_dir()), kept)
                self.assertIsNone(z.testzip())
                for name in kept:
                    self.assertEqual(z.read(name), files[name])
            self.assertEqual(subprocess.run(["unzip", "-tqq", path]).returncode, 0)
        self.assertEqual(sorted(os.listdir(self.work)), ["backup.zip", "other.zip"], "temporary files left")

    def test_version(self):
        rc, out, _ = self.qzip("--version")
        self.assertEqual(rc, 0)
        self.assertIn(os.environ.get("QZIP_VERSION", "1.0"), out)

    def test_tools_are_the_installed_ones(self):
        """A copy without its private folder cannot run a tool: the tools it ran above
        were the installed ones, not some other copy it could reach."""
        lonely = os.path.join(self.inst.top, "lonely")
        os.makedirs(os.path.join(lonely, "bin"))
        shutil.copy2(self.inst.path("bin", "qzip"), os.path.join(lonely, "bin", "qzip"))
        good = self.zip_here("good.zip", text_files(1))
        rc, _, err = self.qzip("test", good, prefix=lonely)
        self.assertEqual(rc, 1, err)
        self.assertIn("qZipTest", err)


if __name__ == "__main__":
    unittest.main()
