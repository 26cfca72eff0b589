"""The crash explorer: every state a power cut can leave during a delete ends, after the
next run, as the old or the new archive; and the explorer catches a writer that is not
crash-safe.

    python3 crashexplorer_test.py DRIVER LIBDIR

Each case records one run with the interposer's record mode, then checks the states the
replay builds (crashexplorer.py says how, and how they are bounded) and prints their
counts. CRASHEXPLORER_EXHAUSTIVE, _RANDOM, _BUDGET and _BYTES widen the search (README).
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
from kztest import EngineCase, OK, WRITE, NO_MATCH, NO_TMPFILE  # noqa: E402
import crashexplorer  # noqa: E402
import crashwriter  # noqa: E402
import faultenv  # noqa: E402

WRITER = os.path.join(HERE, "crashwriter.py")
NO_ROOM = "write=ENOSPC"  # the replacing copy's writes find the disk full
MOVING = kztest.MOVING_IN_PLACE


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
        # The cases below hold the in-place path and its roll-forward to their results.
        self.assertTrue(CrashExplorer.recovery, "the engine did not delete the last entry in place")

    def tearDown(self):
        for mount in reversed(self.mounts):
            subprocess.run(["umount", mount], check=False)
        super().tearDown()

    def probe_recovery(self):
        """Whether the engine deletes in place (its last entry goes so): then the next
        delete finishes an interrupted one and removes leftovers, and a delete with no
        items does only that; else the next run is a test."""
        archive = self.path("probe.zip")
        make_archive(archive, self.path("src-probe"), 1, big=1 << 16)
        return MOVING in kztest.delete(archive, "tail.txt", "--quiet").states

    def folders(self, name, size=None):
        """The run's folder, the scratch folder for its states and one that keeps inodes,
        side by side on one file system: a tmpfs of size bytes when size is given (root
        only)."""
        base = self.path(name)
        os.mkdir(base)
        if size is not None:
            r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % size, "tmpfs", base],
                               capture_output=True)
            if r.returncode != 0:
                self.skipTest("no tmpfs can be mounted here: %s" % r.stderr.decode(errors="replace").strip())
            self.mounts.append(base)
        paths = [os.path.join(base, part) for part in ("w", "s", "keep")]
        for path in paths:
            os.mkdir(path)
        return paths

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

    def explore(self, title, replay, old, new, next_run, folders, reads_only):
        folder, scratch, keep = folders
        keepers = crashexplorer.keep_inodes(replay, folder, keep)
        explorer = crashexplorer.Explorer(replay, "a.zip", old, new, next_run, scratch, reads_only=reads_only,
                                          keepers=keepers).run()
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
                dirs = self.folders(way)
                folder = dirs[0]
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

                explorer = self.explore("writer " + way, replay, old, new, recover, dirs, reads_only=False)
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
                # With nothing to finish it deletes nothing and says so.
                r = kztest.delete(path, "", "--quiet")
                return r.code in (OK, NO_MATCH), " ".join(r.texts())[-300:]
            return run, False

        def test(folder, path):
            r = kztest.test(path, "--quiet")
            return r.code == OK, " ".join(r.texts())[-300:]
        return test, True

    def test_every_crash_state_of_a_delete_ends_as_the_old_or_the_new_archive(self):
        more = 5 << 19  # after the deleted entry: too much to move, the copy is chosen
        cases = [
            # title, entry, faults, bytes after the entry (more.bin), tmpfs size (None: the
            # test's own folder), result
            ("the replacing copy, unnamed temporary file", "notes.txt", "", more, None, OK),
            ("the replacing copy, named temporary file", "notes.txt", NO_TMPFILE, more, None, OK),
            ("the last entry", "tail.txt", "", 0, None, OK),
            ("near the end", "middle.txt", "", 0, None, OK),
            # The copy's first write finds the disk full: the delete goes in place where it can.
            ("in the middle, no room for the copy", "notes.txt", NO_ROOM, 1 << 18, None,
             OK),
            # 2.5 MiB with 2.25 MiB free: the copy cannot fit beside it.
            ("space-short on a small tmpfs", "notes.txt", "", 1 << 20, (5 << 19) + (9 << 18),
             OK),
        ]
        for title, entry, faults, after, size, code in cases:
            with self.subTest(case=title):
                name = title.split(",")[-1].strip().replace(" ", "-")
                dirs = self.folders(name, size)
                folder = dirs[0]
                archive = os.path.join(folder, "a.zip")
                old = make_archive(archive, self.path("src"), 28, more=after)
                replay, proc = self.record(folder, [kztest.DRIVER, kztest.LIBDIR, "zip", archive, entry, "--quiet"],
                                           faults)
                self.assertEqual(kztest.Result(proc).code, code, proc.stdout)
                if self.recovery:
                    # Where the engine can, every case but the copies goes in place.
                    self.assertEqual(MOVING in kztest.Result(proc).states, not title.startswith("the replacing copy"))
                with open(archive, "rb") as f:
                    new = f.read()
                if code == OK:
                    with zipfile.ZipFile(archive) as z:
                        self.assertNotIn(entry, z.namelist())
                run, reads_only = self.next_run()
                explorer = self.explore(title, replay, old, new, run, dirs, reads_only)
                self.assertEqual([str(f) for f in explorer.findings], [])
                self.assertGreater(explorer.endings["old"], 0)
                if code == OK:
                    self.assertGreater(explorer.endings["new"], 0)
                self.assertEqual(explorer.leftovers, [])

    @unittest.skipUnless(os.environ.get("CRASHEXPLORER_ROLL_FORWARD") != "0", "switched off")
    def test_a_roll_forward_interrupted_once_more_still_ends_as_the_new_archive(self):
        if not self.recovery:
            self.skipTest("no delete with no items here to finish an interrupted delete")
        dirs = self.folders("roll")
        folder = dirs[0]
        archive = os.path.join(folder, "a.zip")
        old = make_archive(archive, self.path("src"), 29)
        reference = self.path("reference.zip")
        shutil.copy(archive, reference)
        self.assertEqual(kztest.delete(reference, "notes.txt", "--quiet").code, OK)
        with open(reference, "rb") as f:
            new = f.read()
        # Held at its second progress call in place (its first batch moved) and killed
        # there: its journal is left for the next one.
        proc = subprocess.Popen([kztest.DRIVER, kztest.LIBDIR, "zip", archive, "notes.txt", "--hold-after-move", "2"],
                                stdout=subprocess.PIPE, env=faultenv.environ(NO_ROOM))
        try:
            moving, majors = False, 0
            for line in proc.stdout:
                if line.startswith(b"state %d " % MOVING):
                    moving = True
                elif moving and line.startswith(b"major "):
                    majors += 1
                    if majors == 2:
                        break
            self.assertEqual(majors, 2, "the delete never moved bytes in place")
        finally:
            proc.kill()
            proc.wait()
            proc.stdout.close()
        self.assertEqual(len(os.listdir(folder)), 2, os.listdir(folder))  # the archive and its journal
        replay, run = self.record(folder, [kztest.DRIVER, kztest.LIBDIR, "zip", archive, "", "--quiet"])
        self.assertEqual(kztest.Result(run).code, OK, run.stdout)
        with open(archive, "rb") as f:
            self.assertEqual(f.read(), new)
        next_run, reads_only = self.next_run()
        explorer = self.explore("the roll-forward interrupted", replay, old, new, next_run, dirs, reads_only)
        self.assertEqual([str(f) for f in explorer.findings], [])
        self.assertEqual(explorer.leftovers, [])


if __name__ == "__main__":
    kztest.main()
