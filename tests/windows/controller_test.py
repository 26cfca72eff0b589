"""The progress window's controller on real archives: the state walk, many pauses, and
closing the window mid-job, checked with Python's zipfile and Info-ZIP."""
import fcntl
import os
import signal
import subprocess
import sys
import time
import unittest
import zipfile

DRIVER = os.path.abspath(sys.argv.pop(1))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
from toolrun import BIN, TOKEN, Workdir, headless_env, names, sha, unzip_ok  # noqa: E402


def make_archive(path, entries, size):
    """Stored entries of random bytes: a delete has to copy all of them."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for i in range(entries):
            z.writestr(f"e{i:04d}.bin", os.urandom(size))


class Controller(Workdir):
    def jobs(self, count, entries=40, size=1 << 20):
        blocks = []
        for i in range(count):
            path = self.path(f"a{i}.zip")
            make_archive(path, entries, size)
            blocks.append(f"{path}\r\ne0001.bin\r\ne0003.bin")
        directive = self.path("jobs")
        with open(directive, "wb") as f:
            f.write("\r\n$\r\n".join(blocks).encode())
        return [self.path(f"a{i}.zip") for i in range(count)], directive

    def assertWholeOldOrNew(self, archive):
        self.assertTrue(unzip_ok(archive), archive)
        got = names(archive)
        self.assertIn(len(got), (38, 40), archive)
        return len(got) == 38

    def test_states_and_transitions(self):
        archives, directive = self.jobs(16)
        proc = subprocess.run([DRIVER, "states", directive], capture_output=True, timeout=300, env=headless_env())
        self.assertEqual(proc.returncode, 0, proc.stderr.decode())
        done = [self.assertWholeOldOrNew(a) for a in archives]
        self.assertFalse(all(done), "the cancel stopped nothing")
        self.assertNoTemporaryFiles()

    def test_paused_and_resumed_many_times_finishes_every_job(self):
        archives, directive = self.jobs(4)
        proc = subprocess.run([DRIVER, "pausemany", directive], capture_output=True, timeout=300,
                              env=headless_env())
        self.assertEqual(proc.returncode, 0, proc.stderr.decode())
        for archive in archives:
            self.assertTrue(self.assertWholeOldOrNew(archive), archive)
        self.assertNoTemporaryFiles()

    def test_sigterm_mid_job_ends_at_once(self):
        archives, directive = self.jobs(12)
        inodes = {a: os.stat(a).st_ino for a in archives}
        proc = subprocess.Popen([os.path.join(BIN, "qZipDelete"), TOKEN, directive], env=headless_env(),
                                stderr=subprocess.PIPE)
        # Once the first archive has been replaced, the run is under way and far from done.
        deadline = time.time() + 120
        while time.time() < deadline and all(os.stat(a).st_ino == inodes[a] for a in archives):
            time.sleep(0.005)
        proc.send_signal(signal.SIGTERM)
        _, err = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 128 + signal.SIGTERM, err)
        done = [self.assertWholeOldOrNew(a) for a in archives]
        self.assertTrue(any(done), "no archive was done before the signal")
        self.assertFalse(all(done), "the run was not cut off")
        self.assertNoTemporaryFiles()

    def test_a_delete_waiting_for_a_lock_says_so(self):
        """Another program holds the second archive's lock: the window says so while the
        delete waits; let go, the delete goes on; cancelled, the archive stays as it was."""
        for mode in ("lockwait", "lockcancel"):
            with self.subTest(mode):
                archives, directive = self.jobs(2, entries=4)
                before = sha(archives[1])
                fd = os.open(archives[1], os.O_RDONLY)
                try:
                    fcntl.flock(fd, fcntl.LOCK_EX)
                    proc = subprocess.Popen([DRIVER, mode, directive], stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE, env=headless_env())
                    try:
                        if mode == "lockwait":
                            self.assertEqual(proc.stdout.readline(), b"waiting\n")
                            self.assertEqual(sha(archives[1]), before)
                            fcntl.flock(fd, fcntl.LOCK_UN)
                        _, err = proc.communicate(timeout=120)
                    finally:
                        if proc.poll() is None:
                            proc.kill()
                            proc.wait()
                finally:
                    os.close(fd)
                self.assertEqual(proc.returncode, 0, err.decode())
                for archive in archives:
                    self.assertTrue(unzip_ok(archive), archive)
                self.assertEqual(names(archives[0]), ["e0000.bin", "e0002.bin"])
                self.assertEqual(len(names(archives[1])), 2 if mode == "lockwait" else 4)
                if mode == "lockcancel":
                    self.assertEqual(sha(archives[1]), before)
                self.assertNoTemporaryFiles()


if __name__ == "__main__":
    unittest.main(verbosity=2)
