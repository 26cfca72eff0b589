"""The crash explorer: every state a power cut can leave during a delete ends, after the
next run, as the old or the new archive; and the explorer catches a writer that is not
crash-safe.

    python3 crashexplorer_test.py DRIVER LIBDIR

Each case records one run with the interposer's record mode, then checks the states the
replay builds (crashexplorer.py says how, and how they are bounded) and prints their
counts. CRASHEXPLORER_EXHAUSTIVE and CRASHEXPLORER_RANDOM widen the search (README).
"""
import os
import shutil
import subprocess
import sys
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "engine"))
import kztest  # noqa: E402
from kztest import EngineCase, OK, WRITE, NO_TMPFILE  # noqa: E402
import crashexplorer  # noqa: E402
import crashwriter  # noqa: E402
import faultenv  # noqa: E402

WRITER = os.path.join(HERE, "crashwriter.py")


ORDER = ["big.bin", "notes.txt", "middle.txt", "small.txt", "more.bin", "tail.txt"]


def make_archive(archive, src, seed, big=3 << 19, more=0):
    """An archive in this order: a stored entry of big bytes (by default 1.5 MiB, which
    the delete copies in two chunks), small ones, more bytes of stored data when asked,
    and a small tail."""
    rnd = __import__("random").Random(seed)
    tree = {
        "big.bin": bytes(rnd.getrandbits(8) for _ in range(1 << 14)) * (big >> 14),
        "notes.txt": b"a note to keep\n" * 700,
        "middle.txt": b"the middle entry\n" * 500,
        "small.txt": b"small " * 300,
        "more.bin": bytes(rnd.getrandbits(8) for _ in range(1 << 14)) * (more >> 14),
        "tail.txt": b"the last entry",
    }
    if not more:
        del tree["more.bin"]
    if os.path.exists(src):
        shutil.rmtree(src)
    kztest.make_tree(src, tree)
    kztest.info_zip(archive, src, ("-q", "-0"), [n for n in ORDER if n in tree])
    with open(archive, "rb") as f:
        return f.read()


class CrashExplorer(EngineCase):
    recovery = None  # whether a delete with no items finishes an interrupted one

    def setUp(self):
        super().setUp()
        self.mounts = []
        if CrashExplorer.recovery is None:
            CrashExplorer.recovery = self.probe_recovery()

    def tearDown(self):
        for mount in reversed(self.mounts):
            subprocess.run(["umount", mount], check=False)
        super().tearDown()

    def probe_recovery(self):
        """A delete with no items that succeeds and changes nothing is the next delete's
        own mode; where it is a usage error, the next run is a test."""
        archive = self.sample_archive("probe.zip")
        with open(archive, "rb") as f:
            before = f.read()
        r = kztest.delete(archive, "", "--quiet")
        with open(archive, "rb") as f:
            return r.code == OK and f.read() == before

    def folder(self, name, size=None):
        """A folder for one run, on a tmpfs of size bytes when size is given (root only)."""
        path = self.path(name)
        os.mkdir(path)
        if size is not None:
            r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % size, "tmpfs", path],
                               capture_output=True)
            if r.returncode != 0:
                self.skipTest("no tmpfs can be mounted here: %s" % r.stderr.decode(errors="replace").strip())
            self.mounts.append(path)
        return path

    def record(self, folder, command, faults=""):
        """Runs command with the folder's changes logged; the replay, and what it printed."""
        before = crashexplorer.snapshot(folder)
        log = self.path("record-%s.log" % os.path.basename(folder))
        if os.path.exists(log):
            os.remove(log)
        proc = subprocess.run(command, capture_output=True, timeout=300,
                              env=faultenv.environ(faults, record=(folder, log)))
        with open(log, "rb") if os.path.exists(log) else open(os.devnull, "rb") as f:
            replay = crashexplorer.Replay(before, f.read())
        # The recorder missed nothing: the log with every change kept is the folder now.
        every_name = frozenset(op.index for op in replay.ops if op.kind in crashexplorer.NAMES)
        rebuilt = {n: data for n, (_, data) in replay.build(len(replay.ops), {}, every_name).items()}
        self.assertEqual(rebuilt, {n: data for n, (_, data) in crashexplorer.snapshot(folder).items()})
        return replay, proc

    def explore(self, title, replay, old, new, next_run, scratch, reads_only, keep=()):
        explorer = crashexplorer.Explorer(replay, "a.zip", old, new, next_run, scratch, keep=keep,
                                          reads_only=reads_only).run()
        print("\n%s: %s" % (title, explorer.summary()))
        if replay.bounded_cuts:
            print("  bounded: %s" % explorer.bounds.describe())
        for finding in explorer.findings[:8]:
            print("  found: %s" % finding)
        kinds = sorted(set(explorer.leftovers))
        for left in kinds[:4]:
            print("  left beside it: %s" % left)
        if len(kinds) > 4:
            print("  left beside it: ... %d other kinds" % (len(kinds) - 4))
        return explorer

    # ---- the explorer catches faults ------------------------------------------------

    def test_a_dropped_fsync_or_a_write_before_the_journal_is_caught(self):
        cases = [
            # way, faulty
            ("replace", False),
            ("journal", False),
            ("replace-no-fsync", True),
            ("journal-late", True),
        ]
        for way, faulty in cases:
            with self.subTest(way=way):
                folder, scratch = self.folder("w-" + way), self.folder("s-" + way)
                archive = os.path.join(folder, "a.zip")
                # A few chunks of the writer's: its states stay few.
                old = make_archive(archive, self.path("src"), 7, big=1 << 15)
                newfile = self.path("new-%s.zip" % way)
                shutil.copy(archive, newfile)
                subprocess.run(["zip", "-q", "-d", newfile, "middle.txt"], check=True)
                with open(newfile, "rb") as f:
                    new = f.read()
                replay, proc = self.record(folder, [sys.executable, WRITER, way, archive, newfile])
                self.assertEqual(proc.returncode, 0, proc.stderr)

                def recover(where, path):
                    crashwriter.recover(path)  # as its next run would, without a second interpreter
                    return True, ""

                explorer = self.explore("writer " + way, replay, old, new, recover, scratch, reads_only=False)
                self.assertGreater(explorer.endings["new"], 0)
                endings = [f for f in explorer.findings if "ends neither" in f.what]
                if faulty:
                    self.assertTrue(endings, "the explorer missed the fault of %s" % way)
                else:
                    self.assertEqual([str(f) for f in explorer.findings], [])
                    self.assertEqual(explorer.leftovers, [])
                    self.assertGreater(explorer.endings["old"], 0)

    # ---- the delete -----------------------------------------------------------------

    def next_run(self):
        """The tools' next run on a state: the next delete's own mode where it exists (it
        finishes an interrupted delete and removes leftovers), else a test."""
        if self.recovery:
            def run(folder, path):
                r = kztest.delete(path, "", "--quiet")
                return r.code == OK, " ".join(r.texts())[-300:]
            return run, False

        def test(folder, path):
            r = kztest.test(path, "--quiet")
            return r.code == OK, " ".join(r.texts())[-300:]
        return test, True

    def test_every_crash_state_of_a_delete_ends_as_the_old_or_the_new_archive(self):
        more = 5 << 19
        cases = [
            # title, entry, faults, tmpfs size (None: the test's own folder), result,
            # leftovers allowed before the next delete removes them
            ("the replacing copy, unnamed temporary file", "notes.txt", "", None, OK, True),
            ("the replacing copy, named temporary file", "notes.txt", NO_TMPFILE, None, OK, True),
            ("the last entry", "tail.txt", "", None, OK, True),
            ("near the end", "middle.txt", "", None, OK, True),
            # 4 MiB with 2.5 MiB free: the copy cannot fit beside it.
            ("space-short on a small tmpfs", "notes.txt", "", (3 << 19) + more + (5 << 19),
             OK if self.recovery else WRITE, False),
        ]
        for title, entry, faults, size, code, leftovers in cases:
            with self.subTest(case=title):
                name = title.split(",")[-1].strip().replace(" ", "-")
                folder, scratch = self.folder("w-" + name, size), self.folder("s-" + name, size)
                archive = os.path.join(folder, "a.zip")
                old = make_archive(archive, self.path("src"), 28, more=more if size else 0)
                replay, proc = self.record(folder, [kztest.DRIVER, kztest.LIBDIR, "zip", archive, entry, "--quiet"],
                                           faults)
                self.assertEqual(kztest.Result(proc).code, code, proc.stdout)
                with open(archive, "rb") as f:
                    new = f.read()
                if code == OK:
                    with zipfile.ZipFile(archive) as z:
                        self.assertNotIn(entry, z.namelist())
                run, reads_only = self.next_run()
                explorer = self.explore(title, replay, old, new, run, scratch, reads_only)
                self.assertEqual([str(f) for f in explorer.findings], [])
                self.assertGreater(explorer.endings["old"], 0)
                if code == OK:
                    self.assertGreater(explorer.endings["new"], 0)
                if self.recovery or not leftovers:
                    self.assertEqual(explorer.leftovers, [])

    @unittest.skipUnless(os.environ.get("CRASHEXPLORER_ROLL_FORWARD") != "0", "switched off")
    def test_a_roll_forward_interrupted_once_more_still_ends_as_the_new_archive(self):
        if not self.recovery:
            self.skipTest("no delete with no items here to finish an interrupted delete")
        folder, scratch = self.folder("w-roll"), self.folder("s-roll")
        archive = os.path.join(folder, "a.zip")
        old = make_archive(archive, self.path("src"), 29)
        reference = self.path("reference.zip")
        shutil.copy(archive, reference)
        self.assertEqual(kztest.delete(reference, "middle.txt", "--quiet").code, OK)
        with open(reference, "rb") as f:
            new = f.read()
        # Killed while it moves the kept entries: a delete that ran in place leaves its
        # journal for the next one.
        proc = subprocess.Popen([kztest.DRIVER, kztest.LIBDIR, "zip", archive, "middle.txt", "--hold-at-minor", "2"],
                                stdout=subprocess.PIPE)
        try:
            seen = 0
            while seen < 2:
                line = proc.stdout.readline()
                self.assertTrue(line, "the delete ended before it was held")
                seen += line.startswith(b"minor ")
        finally:
            proc.kill()
            proc.wait()
            proc.stdout.close()
        replay, run = self.record(folder, [kztest.DRIVER, kztest.LIBDIR, "zip", archive, "", "--quiet"])
        self.assertEqual(kztest.Result(run).code, OK, run.stdout)
        with open(archive, "rb") as f:
            self.assertEqual(f.read(), new)
        next_run, reads_only = self.next_run()
        explorer = self.explore("the roll-forward interrupted", replay, old, new, next_run, scratch, reads_only)
        self.assertEqual([str(f) for f in explorer.findings], [])
        self.assertEqual(explorer.leftovers, [])


if __name__ == "__main__":
    kztest.main()
