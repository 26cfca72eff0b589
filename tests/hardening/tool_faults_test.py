"""Faults during a delete at the tool level: qzip and qZipDelete run headless as a user
would run them, and the archive is judged with Python's zipfile and Info-ZIP unzip.

    python3 tool_faults_test.py BINDIR

- SIGTERM and SIGINT to the tool, and to the launcher, in the middle of a job: exit
  code 128 + the signal's number, the archive the old one or the new one, whole, and no temporary file.
- SIGKILL to the tool at random moments, many runs: the archive is always the old one
  or the new one, whole; at most one temporary file is left.
- The archive's directory read-only before the job and made read-only mid-way: a
  message, the original intact.
- A full file system (a small tmpfs this test mounts; an injected ENOSPC when it may
  not mount): in place where the journal fits, else a message, the original intact;
  no temporary file either way.
"""
import hashlib
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
sys.path.insert(0, os.path.join(HERE, "..", "faults"))
import toolrun  # noqa: E402  (reads BINDIR from the command line)
import faultenv  # noqa: E402
from faultenv import NO_TMPFILE, NO_COPY_RANGE  # noqa: E402
from toolrun import BIN, headless_env, messages  # noqa: E402

TITLE = "Quillane Zip Delete"
ITEM = "e07.bin"
RANDOM = random.Random(20261216)


def sha(data):
    return hashlib.sha256(data).hexdigest()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def make_archive(path, entries=24, size=3 << 19):
    """Stored entries of random bytes: copying them takes a while, so signals land mid-job."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for i in range(entries):
            z.writestr("e%02d.bin" % i, os.urandom(size if i % 3 else size // 7))
        z.writestr("dir/last.txt", b"the last entry\n" * 10)


def contents(path):
    with zipfile.ZipFile(path) as z:
        return {n: z.read(n) for n in z.namelist()}


def unzip_ok(path):
    return subprocess.run(["unzip", "-tqq", path], capture_output=True).returncode == 0


def temporaries(directory):
    return sorted(n for n in os.listdir(directory) if ".kztmp-" in n)


def writing_in(pid, directory):
    """Whether process pid holds a temporary file of directory open (an unnamed one
    shows as "DIR/#INODE (deleted)")."""
    fds = "/proc/%d/fd" % pid
    try:
        for fd in os.listdir(fds):
            target = os.readlink(os.path.join(fds, fd))
            if target.startswith(directory + "/") and (".kztmp-" in target or "/#" in target):
                return True
    except OSError:
        pass
    return False


def tool_of(pid, timeout=30):
    """The tool process under a launcher (under setpriv, which becomes the launcher)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        kids = children(pid)
        if kids:
            return kids[0]
        time.sleep(0.001)
    return None


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


class ToolCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="hardening-tool-")
        self.tmp = tempfile.mkdtemp(prefix="hardening-tmp-")
        self.archive = os.path.join(self.dir, "a.zip")

    def tearDown(self):
        for root, dirs, _ in os.walk(self.dir):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        os.chmod(self.dir, 0o755)
        shutil.rmtree(self.dir, ignore_errors=True)
        left = os.listdir(self.tmp)
        shutil.rmtree(self.tmp, ignore_errors=True)
        self.assertEqual(left, [], "the launcher left its directive file behind")

    def prepare(self):
        make_archive(self.archive)
        self.old = read(self.archive)
        self.old_contents = contents(self.archive)
        self.new_contents = {n: d for n, d in self.old_contents.items() if n != ITEM}

    def env(self, fault=""):
        """fault: rules for the fault interposer, which the launcher passes on to the tool."""
        return faultenv.environ(fault, headless_env(TMPDIR=self.tmp))

    def start(self, fault=""):
        args = [os.path.join(BIN, "qzip"), "delete", self.archive, ITEM]
        return subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env(fault))

    def tool_pid(self, launcher, timeout=30):
        """The tool's process id, once the launcher has started it."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            kids = children(launcher.pid)
            if kids:
                return kids[0]
            if launcher.poll() is not None:
                return None
            time.sleep(0.001)
        self.fail("the launcher did not start the tool")

    def wait_for_temporary(self, proc, pid=None, directory=None, timeout=60):
        """Waits until the delete is writing its new archive: a temporary file in the
        archive's directory, named or (O_TMPFILE) unnamed, open in the tool. False when
        the job ended first."""
        directory = directory or os.path.dirname(self.archive)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if temporaries(directory) or (pid and writing_in(pid, directory)):
                return True
            if proc.poll() is not None:
                return False
            time.sleep(0.0005)
        self.fail("no temporary file appeared")

    def assertOldOrNewWhole(self):
        """The archive is the original byte for byte, or the complete new one; which one it is."""
        data = read(self.archive)
        if data == self.old:
            return "old"
        self.assertTrue(unzip_ok(self.archive), "unzip -t refuses the archive")
        self.assertEqual(contents(self.archive), self.new_contents)
        return "new"


class Signals(ToolCase):
    """SIGTERM and SIGINT end the tool as closing its window does."""

    def signal_midjob(self, sig, target, fault):
        self.prepare()
        launcher = self.start(fault)
        tool = self.tool_pid(launcher)
        self.assertIsNotNone(tool)
        mid = self.wait_for_temporary(launcher, tool)
        expected = 128 + sig
        try:
            os.kill(tool if target == "tool" else launcher.pid, sig)
        except ProcessLookupError:
            expected = 0  # the job ended first
        _, err = launcher.communicate(timeout=120)
        lines = err.decode("utf-8", "replace").splitlines()
        self.assertEqual(launcher.returncode, expected, lines)
        self.assertEqual(messages(lines, TITLE), [])
        self.assertEqual(temporaries(self.dir), [])
        return self.assertOldOrNewWhole(), mid

    def test_sigterm_and_sigint_mid_job(self):
        outcomes = []
        for sig in (signal.SIGTERM, signal.SIGINT):
            for target in ("tool", "launcher"):
                for fault in (faultenv.rules(NO_TMPFILE, NO_COPY_RANGE), NO_TMPFILE, "", NO_COPY_RANGE):
                    with self.subTest(signal=sig.name, target=target, fault=fault):
                        outcome, mid = self.signal_midjob(sig, target, fault)
                        outcomes.append((sig.name, target, fault, mid, outcome))
                    self.tearDown()
                    self.setUp()
        print("\n" + "\n".join("%s to the %s (%s): sent while writing %s, archive %s" % o for o in outcomes))
        # Sent while the new archive was being written, most signals land before the
        # commit; which ones do depends on the machine's load, so only some must.
        self.assertIn("old", [o[-1] for o in outcomes])


class Kills(ToolCase):
    RUNS = 24

    def test_sigkill_at_random_moments(self):
        self.prepare()
        # How long an undisturbed delete takes, so the kills spread over all of it.
        start = time.monotonic()
        rc, _, err = toolrun.qzip("delete", self.archive, ITEM, env=self.env())
        span = time.monotonic() - start
        self.assertEqual((rc, err), (0, []))
        self.assertOldOrNewWhole()
        tally = {"old": 0, "new": 0}
        for run in range(self.RUNS):
            fault = ("", NO_TMPFILE, NO_COPY_RANGE, faultenv.rules(NO_TMPFILE, NO_COPY_RANGE))[run % 4]
            with self.subTest(run=run, fault=fault):
                with open(self.archive, "wb") as f:
                    f.write(self.old)
                launcher = self.start(fault)
                tool = self.tool_pid(launcher)
                delay = RANDOM.uniform(0, span)
                time.sleep(delay)
                if tool is not None:
                    try:
                        os.kill(tool, signal.SIGKILL)
                    except ProcessLookupError:
                        pass  # it ended before the kill
                _, err = launcher.communicate(timeout=120)
                # A tool killed by a signal the launcher did not pass on ended abnormally: 1.
                self.assertIn(launcher.returncode, (0, 1), err)
                if launcher.returncode == 1:
                    self.assertIn(b"qzip: qZipDelete ended abnormally: killed by SIGKILL (Killed)", err.splitlines())
                tally[self.assertOldOrNewWhole()] += 1
                left = temporaries(self.dir)
                self.assertLessEqual(len(left), 1 if NO_TMPFILE in fault else 0, left)
                for name in left:
                    self.assertTrue(name.startswith(".a.zip.kztmp-"), name)
                    os.remove(os.path.join(self.dir, name))
                self.assertEqual(sorted(os.listdir(self.dir)), ["a.zip"])
        print("\nSIGKILL in %d runs over %.2f s: archive old %d times, new %d times" %
              (self.RUNS, span, tally["old"], tally["new"]))


def try_mount_tmpfs(path, size):
    if os.geteuid() != 0:
        return False
    return subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % size, "tmpfs", path],
                          capture_output=True).returncode == 0


def fill(path, leave):
    """Fills the file system that holds path, then gives back leave bytes."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        for chunk in (b"\0" * (1 << 16), b"\0" * 512):
            while True:
                try:
                    os.write(fd, chunk)
                except OSError:
                    break
        os.ftruncate(fd, max(0, os.fstat(fd).st_size - leave))
    finally:
        os.close(fd)


def unmount(path):
    subprocess.run(["umount", "-l", path], capture_output=True)


class FullFileSystem(ToolCase):
    def run_full(self, fault=""):
        rc, _, err = toolrun.qzip("delete", self.archive, ITEM, env=self.env(fault))
        self.assertEqual(rc, 1)  # the archive could not be rewritten
        texts = messages(err, TITLE)
        self.assertEqual(len(texts), 1, err)
        self.assertIn(self.archive, texts[0])
        self.assertIn("No space left on device", texts[0])
        self.assertEqual(read(self.archive), self.old)
        self.assertEqual(temporaries(os.path.dirname(self.archive)), [])

    def run_in_place(self, fault=""):
        # No room for a second archive, but for the journal of a move in place.
        ino = os.stat(self.archive).st_ino
        rc, _, err = toolrun.qzip("delete", self.archive, ITEM, env=self.env(fault))
        self.assertEqual(rc, 0, err)
        self.assertEqual(os.stat(self.archive).st_ino, ino)
        with zipfile.ZipFile(self.archive) as z:
            self.assertIsNone(z.testzip())
            self.assertNotIn(ITEM, z.namelist())
        self.assertEqual(subprocess.run(["unzip", "-tqq", self.archive]).returncode, 0)
        self.assertEqual(temporaries(os.path.dirname(self.archive)), [])

    def test_full_file_system(self):
        mount = os.path.join(self.dir, "small")
        os.mkdir(mount)
        if not try_mount_tmpfs(mount, 12 << 20):
            # Not allowed to mount: an injected ENOSPC stands in.
            self.prepare()
            for fault in ("write=ENOSPC", "write=ENOSPC@3000000", faultenv.rules(NO_TMPFILE, "write=ENOSPC@3000000")):
                with self.subTest(fault=fault):
                    self.run_in_place(fault)
                    self.prepare()
            return
        try:
            self.archive = os.path.join(mount, "a.zip")
            filler = os.path.join(mount, "filler")
            # Free room from none to most of the new archive: the copy fails at each point;
            # from a MiB on, the delete works in place instead.
            for free in (0, 4096, 100 << 10, 1 << 20, 3 << 20, 6 << 20):
                for fault in ("", NO_TMPFILE, NO_COPY_RANGE):
                    with self.subTest(free=free, fault=fault):
                        if os.path.exists(filler):
                            os.remove(filler)
                        with zipfile.ZipFile(self.archive, "w", zipfile.ZIP_STORED) as z:
                            for i in range(12):
                                z.writestr("e%02d.bin" % i, RANDOM.randbytes(600 << 10))
                        self.old = read(self.archive)
                        fill(filler, free)
                        if free < (1 << 20):
                            self.run_full(fault)
                        else:
                            self.run_in_place(fault)
                        self.assertEqual(sorted(os.listdir(mount)), ["a.zip", "filler"])
        finally:
            unmount(mount)


class ReadOnlyDirectory(ToolCase):
    def test_read_only_mount_before_the_job(self):
        mount = os.path.join(self.dir, "ro")
        os.mkdir(mount)
        if not try_mount_tmpfs(mount, 32 << 20):
            self.skipTest("cannot mount a file system here")
        try:
            self.archive = os.path.join(mount, "a.zip")
            make_archive(self.archive, entries=9, size=1 << 20)
            self.old = read(self.archive)
            subprocess.run(["mount", "-o", "remount,ro", mount], check=True)
            for fault in ("", NO_TMPFILE):
                with self.subTest(fault=fault):
                    rc, _, err = toolrun.qzip("delete", self.archive, ITEM, env=self.env(fault))
                    self.assertEqual(rc, 1)  # the archive could not be rewritten
                    texts = messages(err, TITLE)
                    self.assertEqual(len(texts), 1, err)
                    self.assertIn(self.archive, texts[0])
                    self.assertIn("Read-only file system", texts[0])
                    self.assertEqual(read(self.archive), self.old)
                    self.assertEqual(os.listdir(mount), ["a.zip"])
        finally:
            unmount(mount)

    def test_directory_made_read_only_mid_job(self):
        """Run as an unprivileged user, for whom a directory's mode counts."""
        if os.geteuid() != 0:
            self.skipTest("needs root to run the tools as another user")
        # The programs and the engine, copied where that user may run them.
        bindir = os.path.join(self.dir, "bin")
        os.mkdir(bindir)
        for name in ("qzip", "qZipDelete", "libkzip.so"):
            shutil.copy2(os.path.join(BIN, name), bindir)
        work = os.path.join(self.dir, "work")
        os.mkdir(work)
        for path in (self.dir, bindir, self.tmp):
            os.chmod(path, 0o755)
        os.chmod(self.tmp, 0o1777)
        self.archive = os.path.join(work, "a.zip")
        self.prepare()
        os.chown(work, 65534, 65534)
        os.chown(self.archive, 65534, 65534)
        runtime = tempfile.mkdtemp(prefix="hardening-runtime-")
        os.chown(runtime, 65534, 65534)
        outcomes = []
        try:
            for fault in (faultenv.rules(NO_TMPFILE, NO_COPY_RANGE), NO_TMPFILE, ""):
                with self.subTest(fault=fault):
                    os.chmod(work, 0o755)
                    with open(self.archive, "wb") as f:
                        f.write(self.old)
                    env = self.env(fault)
                    env["XDG_RUNTIME_DIR"] = runtime
                    proc = subprocess.Popen(
                        ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                         os.path.join(bindir, "qzip"), "delete", self.archive, ITEM],
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
                    mid = self.wait_for_temporary(proc, tool_of(proc.pid), work)
                    os.chmod(work, 0o555)
                    _, err = proc.communicate(timeout=120)
                    lines = err.decode("utf-8", "replace").splitlines()
                    texts = messages(lines, TITLE)
                    outcome = self.assertOldOrNewWhole()
                    # The launcher ends with 1 when the archive could not be rewritten.
                    self.assertEqual(proc.returncode, 1 if outcome == "old" else 0, lines)
                    outcomes.append((fault, mid, outcome, texts))
                    if outcome == "old":
                        self.assertEqual(len(texts), 1, lines)
                        self.assertIn(self.archive, texts[0])
                        self.assertIn("Permission denied", texts[0])
                    else:
                        self.assertEqual(texts, [])
                    if mid:
                        self.assertEqual(outcome, "old")
                    # The temporary file cannot be removed from a read-only directory.
                    self.assertLessEqual(len(temporaries(work)), 1 if NO_TMPFILE in fault else 0)
                    os.chmod(work, 0o755)
                    for name in temporaries(work):
                        os.remove(os.path.join(work, name))
        finally:
            shutil.rmtree(runtime, ignore_errors=True)
        print("\n".join("read-only mid-way (%s): temporary file seen %s, archive %s, %s" % o for o in outcomes))


if __name__ == "__main__":
    unittest.main(verbosity=2)
