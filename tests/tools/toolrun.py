"""Running the tools as the launcher does, without a display, and looking at the result
with independent readers (Info-ZIP, Python's zipfile)."""
import atexit
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

BIN = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.abspath("build/bin")
TOKEN = os.environ.get("QZIP_LAUNCH_TOKEN", "quill")


RUNTIME_DIR = tempfile.mkdtemp(prefix="qzip-runtime-")  # Qt wants one; keep it out of TMPDIR
atexit.register(shutil.rmtree, RUNTIME_DIR, ignore_errors=True)


def headless_env(**extra):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    env["XDG_RUNTIME_DIR"] = RUNTIME_DIR
    env.update(extra)
    return env


def run(args, timeout=120, env=None, cwd=None):
    """Runs a program from the build; returns (exit code, stdout, stderr lines)."""
    proc = subprocess.run(args, capture_output=True, timeout=timeout, env=env or headless_env(), cwd=cwd)
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace").splitlines()


def qzip(*args, **kw):
    return run([os.path.join(BIN, "qzip"), *args], **kw)


def tool(name, *args, **kw):
    return run([os.path.join(BIN, name), *args], **kw)


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def make_zip(path, files, cwd=None):
    """Zips the files (name -> bytes) with Info-ZIP into path; nothing else is left."""
    with tempfile.TemporaryDirectory(prefix="qzip-stage-") as stage:
        for name, data in files.items():
            full = os.path.join(stage, name)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(data)
        subprocess.run(["zip", "-q", "-X", os.path.abspath(path), *files.keys()], cwd=stage, check=True)


def names(path):
    with zipfile.ZipFile(path) as z:
        return sorted(z.namelist())


def unzip_ok(path):
    return subprocess.run(["unzip", "-tqq", path], capture_output=True).returncode == 0


def messages(lines, title):
    """The box lines of one title, text only."""
    prefix = title + ": "
    return [line[len(prefix):] for line in lines if line.startswith(prefix)]


class Workdir(unittest.TestCase):
    """A fresh directory per test; fails if anything beside what the test made is left."""

    def wait_for(self, condition, timeout=60, step=0.05):
        """Polls condition until it gives a true value, which is returned; else its last value."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            value = condition()
            if value:
                return value
            time.sleep(step)
        return condition()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qzip-e2e-")
        self.tmp = tempfile.mkdtemp(prefix="qzip-tmp-")

    def tearDown(self):
        left = os.listdir(self.tmp)
        shutil.rmtree(self.dir, ignore_errors=True)
        shutil.rmtree(self.tmp, ignore_errors=True)
        self.assertEqual(left, [], "the launcher left its directive file behind")

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def env(self):
        return headless_env(TMPDIR=self.tmp)

    def assertNoTemporaryFiles(self):
        stray = [n for n in os.listdir(self.dir) if "kztmp" in n or n.startswith(".")]
        self.assertEqual(stray, [], "temporary files left beside the archives")


class ManyArchives(Workdir):
    """COUNT archives of 24 stored entries of ENTRY bytes each, for a window that must stay
    busy a while; done() counts those a delete has rewritten."""

    COUNT = 10
    ENTRY = 1 << 20

    def setUp(self):
        super().setUp()
        self.archives = []
        for i in range(self.COUNT):
            path = self.path(f"a{i}.zip")
            with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
                for k in range(24):
                    z.writestr(f"e{k:02d}.bin", os.urandom(self.ENTRY))
            self.archives.append(path)
        self.stamps = {a: os.stat(a).st_ino for a in self.archives}

    def done(self):
        """Archives already rewritten: a delete renames a new file over the old one."""
        return sum(1 for a in self.archives if os.stat(a).st_ino != self.stamps[a])
