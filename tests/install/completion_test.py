"""The installed bash completion, run in a bash with prepared COMP_WORDS and COMP_CWORD:
commands, archives where an archive goes, and the entry names of the archive being
deleted from, read by the installed lister or, without it, by zipinfo."""
import os
import subprocess
import tempfile
import unittest
import zipfile

from installed import Installed

ENTRIES = {
    "backup.zip": ["logs/", "logs/a.log", "logs/deep/x.log", "readme.txt", "my file.txt", "ünï.txt"],
    "other.zip": ["src/main.c", "src/util.c", "setup.cfg"],
}
ARCHIVES = {"backup.zip", "other.zip", "lib.jar", "sub", "split.zip"}  # bash adds the "/" to a folder
# A split archive (split.z01, split.z02, split.zip) is offered once, as split.zip, and not
# to a delete, which refuses it.
WHOLE = ARCHIVES - {"split.zip"}

CASES = [
    # words (the last is the one completed), expected offers
    (["qzip", ""], {"delete", "test", "--help", "--version"}),
    (["qzip", "t"], {"test"}),
    (["qzip", "test", ""], ARCHIVES),
    (["qzip", "test", "good.zip", "b"], {"backup.zip"}),
    (["qzip", "test", "s"], {"split.zip", "sub"}),
    (["qzip", "delete", ""], WHOLE),
    (["qzip", "delete", "backup.zip", "lo"], {"logs/"}),
    (["qzip", "delete", "backup.zip", "logs/"], {"logs/a.log", "logs/deep/"}),
    (["qzip", "delete", "backup.zip", "logs/d"], {"logs/deep/"}),
    (["qzip", "delete", "backup.zip", ""], {"logs/", "readme.txt", "my\\ file.txt", "ünï.txt"}),
    (["qzip", "delete", "backup.zip", "my"], {"my\\ file.txt"}),
    (["qzip", "delete", "backup.zip", "readme.txt", "lo"], {"logs/"}),
    (["qzip", "delete", "backup", "r"], {"readme.txt"}),
    (["qzip", "delete", "'backup.zip'", "lo"], {"logs/"}),
    (["qzip", "delete", "./back\\up.zip", "lo"], {"logs/"}),
    (["qzip", "delete", "backup.zip", "x", "+", ""], WHOLE),
    (["qzip", "delete", "backup.zip", "x", "+", "other.zip", "s"], {"src/", "setup.cfg"}),
    (["qzip", "delete", "backup.zip", "x", "+", "other.zip", "src/", "+", "backup.zip", "lo"], {"logs/"}),
    (["qzip", "delete", "backup.zip", "@no"], {"@notes.txt"}),
    (["qzip", "delete", "missing.zip", ""], set()),
    (["qzip", "delete", "notes.txt", ""], set()),
]

DRIVER = r'''
source "$1"
shift
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
_qzip
printf '%s\n' "${COMPREPLY[@]}"
'''


class Completion(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.inst = Installed()
        cls.work = tempfile.mkdtemp(prefix="qzip-complete-", dir=cls.inst.top)
        for archive, names in ENTRIES.items():
            with zipfile.ZipFile(os.path.join(cls.work, archive), "w") as z:
                for name in names:
                    z.writestr(name, b"" if name.endswith("/") else name.encode())
        for name in ("notes.txt", "lib.jar", "good.zip", "split.z01", "split.z02", "split.zip"):
            with open(os.path.join(cls.work, name), "wb") as f:
                f.write(b"x")
        os.mkdir(os.path.join(cls.work, "sub"))
        # A PATH with readlink and nothing else: entries can only come from the lister.
        cls.bare = os.path.join(cls.inst.top, "bare-bin")
        os.mkdir(cls.bare)
        os.symlink("/usr/bin/readlink", os.path.join(cls.bare, "readlink"))

    @classmethod
    def tearDownClass(cls):
        cls.inst.cleanup()

    def complete(self, words, path):
        script = self.inst.path("share", "bash-completion", "completions", "qzip")
        env = {"PATH": path, "HOME": self.work, "LC_ALL": "C.UTF-8"}
        out = subprocess.run(["/bin/bash", "--norc", "-c", DRIVER, "driver", script, *words], capture_output=True,
                             text=True, env=env, cwd=self.work, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        offers = [line for line in out.stdout.splitlines() if line]
        self.assertEqual(len(offers), len(set(offers)), "an offer was made twice")
        return set(offers)

    def test_with_the_installed_lister(self):
        for words, expected in CASES:
            with self.subTest(" ".join(words)):
                self.assertEqual(self.complete(words, self.inst.path("bin") + ":" + self.bare),
                                 self.expect(words, expected))

    def test_with_zipinfo(self):
        """qzip not on PATH: no lister to be found, so zipinfo reads the entries."""
        for words, expected in CASES:
            with self.subTest(" ".join(words)):
                self.assertEqual(self.complete(words, "/usr/bin:/bin"), self.expect(words, expected))

    @staticmethod
    def expect(words, expected):
        # good.zip is an archive too wherever archives are offered.
        return expected | {"good.zip"} if expected is ARCHIVES or expected is WHOLE else expected

    def test_lister_names_match_zipfile(self):
        lister = self.inst.path("libexec", "quillane-zip", "qZipDeleteDialog")
        for archive, names in ENTRIES.items():
            out = subprocess.run([lister, "--list", os.path.join(self.work, archive)], capture_output=True,
                                 timeout=60)
            self.assertEqual(out.returncode, 0)
            with zipfile.ZipFile(os.path.join(self.work, archive)) as z:
                self.assertEqual(out.stdout.decode().splitlines(), z.namelist())
        out = subprocess.run([lister, "--list", os.path.join(self.work, "notes.txt")], capture_output=True)
        self.assertEqual(out.returncode, 1)
        self.assertIn(b"not a zip archive", out.stderr)


if __name__ == "__main__":
    unittest.main()
