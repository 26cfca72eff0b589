"""The installed "Delete entries…" dialog on a real X display (Xvfb with openbox): a
pattern typed, an entry picked from the list, and cancelled dialogs; the archive is
read back with Python's zipfile and unzip afterwards."""
import hashlib
import os
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

from installed import Installed

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "windows"))
from xsession import XSession  # noqa: E402

FILES = {"logs/a.log": b"a" * 4000, "logs/b.log": b"b" * 4000, "readme.txt": b"read me\n" * 50,
         "src/main.c": b"int main(void) { return 0; }\n", "src/util.c": b"void util(void) {}\n"}


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class DeleteDialog(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.inst = Installed()
        cls.dialog = cls.inst.path("libexec", "quillane-zip", "qZipDeleteDialog")

    @classmethod
    def tearDownClass(cls):
        cls.inst.cleanup()

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="qzip-dialog-", dir=self.inst.top)
        stage = tempfile.mkdtemp(prefix="stage-", dir=self.inst.top)
        for name, data in FILES.items():
            os.makedirs(os.path.join(stage, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(stage, name), "wb") as f:
                f.write(data)
        self.archive = os.path.join(self.work, "backup.zip")
        # Info-ZIP with its folder entries, as a user's archive would have them.
        subprocess.run(["zip", "-q", "-r", "-X", self.archive, "logs", "readme.txt", "src"], cwd=stage, check=True)
        self.before = sha(self.archive)

    def start(self, x, archive=None, title="Delete entries from backup.zip"):
        env = dict(x.env, TMPDIR=self.work, PATH="/usr/bin:/bin")
        # Under LeakSanitizer (the asan build), a leak inside the D-Bus library is not ours.
        supp = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan.supp")
        env["LSAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("LSAN_OPTIONS"), f"suppressions={supp}"]))
        proc = subprocess.Popen([self.dialog, archive or self.archive], env=env, cwd=self.work,
                                stderr=subprocess.PIPE)
        window = x.find_window(title)
        x.xdotool("windowactivate", "--sync", window)
        time.sleep(0.3)
        return proc

    def finish(self, proc):
        try:
            _, err = proc.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            proc.kill()
            raise
        return proc.returncode, err.decode()

    def entries(self):
        with zipfile.ZipFile(self.archive) as z:
            self.assertIsNone(z.testzip())
            for info in z.infolist():
                if not info.is_dir():
                    self.assertEqual(z.read(info), FILES[info.filename])
            return sorted(z.namelist())

    def assertSound(self):
        self.assertEqual(subprocess.run(["unzip", "-tqq", self.archive]).returncode, 0)
        self.assertEqual(sorted(os.listdir(self.work)), ["backup.zip"], "something left beside the archive")

    def test_typed_pattern(self):
        with XSession() as x:
            proc = self.start(x)
            x.xdotool("type", "--delay", "30", "logs/*")
            x.xdotool("key", "alt+d")
            code, err = self.finish(proc)
        self.assertEqual(code, 0, err)
        # "*" matches an empty run too: the folder's own entry goes with its files.
        self.assertEqual(self.entries(), ["readme.txt", "src/", "src/main.c", "src/util.c"])
        self.assertSound()

    def test_typed_folder_takes_everything_under_it(self):
        with XSession() as x:
            proc = self.start(x)
            x.xdotool("type", "--delay", "30", "src")
            x.xdotool("key", "Return")
            code, err = self.finish(proc)
        self.assertEqual(code, 0, err)
        self.assertEqual(self.entries(), ["logs/", "logs/a.log", "logs/b.log", "readme.txt"])
        self.assertSound()

    def test_picked_entry(self):
        with XSession() as x:
            proc = self.start(x)
            x.xdotool("key", "alt+e")  # to the list
            x.xdotool("type", "--delay", "30", "readme")  # the list's own search picks it
            x.xdotool("key", "alt+d")
            code, err = self.finish(proc)
        self.assertEqual(code, 0, err)
        self.assertEqual(self.entries(), ["logs/", "logs/a.log", "logs/b.log", "src/", "src/main.c", "src/util.c"])
        self.assertSound()

    def test_pick_after_pattern_deletes_the_pick(self):
        """A pick by hand replaces what the pattern chose: only the pick goes."""
        with XSession() as x:
            proc = self.start(x)
            x.xdotool("type", "--delay", "30", "src/*")
            x.xdotool("key", "alt+e")
            x.xdotool("type", "--delay", "30", "readme")
            x.xdotool("key", "alt+d")
            code, err = self.finish(proc)
        self.assertEqual(code, 0, err)
        self.assertEqual(self.entries(), ["logs/", "logs/a.log", "logs/b.log", "src/", "src/main.c", "src/util.c"])
        self.assertSound()

    def rezip(self, names):
        """Replaces the archive with one of these names (written by Python's zipfile)."""
        os.unlink(self.archive)
        with zipfile.ZipFile(self.archive, "w", zipfile.ZIP_DEFLATED) as z:
            for name in names:
                z.writestr(name, name.encode())
        self.before = sha(self.archive)

    def test_names_qzip_would_misread_travel_in_a_list_file(self):
        """A picked name starting with "@" would be a list file to qzip, and thousands of
        picked names are more than a command line holds: both travel in a list file."""
        many = [f"data/part-{i:05d}-of-a-rather-long-name-for-the-command-line.bin" for i in range(3000)]
        cases = [("@ name", ["@odd.txt", "plain.txt"], "@odd", ["plain.txt"]),
                 ("every name", many + ["keep.txt"], None, ["keep.txt"])]
        for label, names, search, kept in cases:
            with self.subTest(label):
                self.rezip(names)
                with XSession() as x:
                    proc = self.start(x)
                    x.xdotool("key", "alt+e")
                    if search:
                        x.xdotool("type", "--delay", "30", search)
                    else:
                        x.xdotool("key", "ctrl+a", "ctrl+End", "ctrl+space")  # all but the last
                    x.xdotool("key", "alt+d")
                    code, err = self.finish(proc)
                self.assertEqual(code, 0, err)
                with zipfile.ZipFile(self.archive) as z:
                    self.assertEqual(z.namelist(), kept)
                    self.assertIsNone(z.testzip())
                self.assertSound()

    def test_names_shown_as_their_writers_meant_them(self):
        """A Windows archive's "café.txt", stored in code page 437 without the UTF-8 flag: the
        list shows it as written, so the list's own search finds it by what the user reads."""
        os.unlink(self.archive)
        with zipfile.ZipFile(self.archive, "w") as z:  # zipfile writes an ASCII-only name unflagged
            for name in ("cafX.txt", "cafe.txt", "keep.txt"):
                z.writestr(name, b"data")
        with open(self.archive, "r+b") as f:
            data = f.read().replace(b"cafX.txt", "café.txt".encode("cp437"))
            f.seek(0)
            f.write(data)
        with zipfile.ZipFile(self.archive) as z:
            self.assertEqual(z.namelist(), ["café.txt", "cafe.txt", "keep.txt"])  # read as cp437
        with XSession() as x:
            # é gets a key of its own before the dialog starts: xdotool would otherwise remap
            # a spare key while typing, and a loaded machine may deliver the key before the
            # dialog has read the new mapping.
            subprocess.run(["xmodmap", "-e", "keycode 255 = eacute Eacute"], env=x.env, check=True, timeout=30)
            proc = self.start(x)
            x.xdotool("key", "alt+e")
            x.xdotool("type", "--delay", "30", "café")
            x.xdotool("key", "alt+d")
            code, err = self.finish(proc)
        self.assertEqual(code, 0, err)
        with zipfile.ZipFile(self.archive) as z:
            self.assertEqual(z.namelist(), ["cafe.txt", "keep.txt"])
        self.assertSound()

    def test_name_without_extension_is_refused(self):
        """qzip would append ".zip" to it and delete from another archive."""
        bare = os.path.join(self.work, "backup")
        os.rename(self.archive, bare)
        decoy = os.path.join(self.work, "backup.zip")
        subprocess.run(["cp", bare, decoy], check=True)
        with XSession() as x:
            proc = self.start(x, bare, "^Delete entries$")
            # The box's default answer; again until it is taken, as a slow start may miss one.
            for _ in range(30):
                x.xdotool("key", "Return")
                try:
                    proc.wait(1)
                    break
                except subprocess.TimeoutExpired:
                    pass
            code, err = self.finish(proc)
        self.assertEqual(code, 1, err)
        self.assertEqual((sha(bare), sha(decoy)), (self.before, self.before))

    def test_cancelled_changes_nothing(self):
        for label, keys in (("Escape", ["Escape"]), ("Cancel button", ["Tab", "Tab", "Tab", "space"]),
                            ("window closed", ["alt+F4"])):
            with self.subTest(label), XSession() as x:
                proc = self.start(x)
                x.xdotool("type", "--delay", "30", "logs/*")
                if label == "Cancel button":
                    x.xdotool("key", "alt+e")  # from the list, Tab goes on to the buttons
                    keys = ["Tab", "Tab", "space"]
                for key in keys:
                    x.xdotool("key", key)
                code, err = self.finish(proc)
                self.assertEqual(code, 1, err)
                self.assertEqual(sha(self.archive), self.before)
                self.assertSound()


if __name__ == "__main__":
    unittest.main()
