"""Delete in place: when it is chosen, that it leaves the very archive the replacing copy
leaves, its journal, the roll-forward of an interrupted move, and the readers' wait."""
import contextlib
import fcntl
import os
import pwd
import random
import shutil
import struct
import subprocess
import time
import zipfile

import kztest
from kztest import EngineCase, delete, test, OK, WRITE, DAMAGED, CANCELLED, MSG_INFO, MSG_WARNING

# Leaves the temporary file of the replacing copy no room: the delete then works in place.
NO_ROOM = "write=ENOSPC"
LOCK_BYTE = (1 << 63) - 2  # the readers' lock: one byte beyond any real file
MOVING = kztest.MOVING_IN_PLACE


def ofd_lock(fd, kind):
    """Takes the readers' lock on fd (fcntl.F_RDLCK shared, F_WRLCK exclusive) or raises."""
    fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hhqqi4x", kind, 0, LOCK_BYTE, 1, 0))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def kept_state(path):
    """A file's bytes, or that it is a folder."""
    return "a folder" if os.path.isdir(path) else read(path)


def journal_of(archive):
    d, name = os.path.split(archive)
    return os.path.join(d, "." + name + ".kzjournal")


def stored_entries(archive, count, size, seed=7):
    """count stored entries of size random bytes each, by Python's zipfile."""
    rnd = random.Random(seed)
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
        for i in range(count):
            z.writestr("part%02d.bin" % i, rnd.randbytes(size))


def wait_for_move(case, proc, majors=1):
    """Reads the driver's lines until it holds at its major call after the commit point."""
    seen_state = False
    count = 0
    for line in proc.stdout:
        if line.startswith(b"state %d " % MOVING):
            seen_state = True
        elif seen_state and line.startswith(b"major "):
            count += 1
            if count == majors:
                time.sleep(0.1)  # the line is printed before the hold begins
                return
    case.fail("the delete never reached its move in place")


def held_move(case, archive, items, held=1, faults=NO_ROOM):
    """A delete in place held at its held-th major call after the commit point: the driver."""
    proc = subprocess.Popen([kztest.DRIVER, kztest.LIBDIR, "zip", archive, items, "--hold-after-move", str(held)],
                            stdout=subprocess.PIPE, env=kztest.faultenv.environ(faults))
    wait_for_move(case, proc, held)
    return proc


def kill(proc):
    proc.kill()
    proc.wait()
    proc.stdout.close()


def killed_move(case, archive, items, held=1, faults=NO_ROOM):
    """The same, killed there: the half-moved archive and its journal stay."""
    kill(held_move(case, archive, items, held, faults))


class Producers(EngineCase):
    """Archives as other writers leave them, each with a last, a middle and a first entry."""

    def files(self):
        rnd = random.Random(3)
        return {
            "a.txt": b"first entry\n" * 300,
            "b/mid.bin": rnd.randbytes(40000),
            "b/text.txt": b"middle text " * 2000,
            "z.bin": rnd.randbytes(30000),
        }

    def make(self, kind):
        root = self.path("src-" + kind)
        kztest.make_tree(root, self.files())
        archive = self.path(kind + ".zip")
        paths = ["a.txt", "b/mid.bin", "b/text.txt", "z.bin"]
        if kind in ("infozip", "prefix", "prefix-offsets", "trailing"):
            kztest.info_zip(archive, root, ("-q",), paths)
        elif kind == "zipfile":
            with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
                for p in paths:
                    z.write(os.path.join(root, p), p)
        elif kind == "7z":
            subprocess.run(["7z", "a", "-tzip", "-bd", "-bso0", archive] + paths, cwd=root, check=True)
        elif kind == "bsdtar":
            subprocess.run(["bsdtar", "--format", "zip", "-cf", archive] + paths, cwd=root, check=True)
        elif kind == "stream":
            # Written to a pipe, zip cannot seek back: every entry gets a data descriptor.
            with open(archive, "wb") as out:
                subprocess.run("zip -q - %s | cat" % " ".join(paths), shell=True, cwd=root, stdout=out, check=True)
        if kind.startswith("prefix"):
            body = read(archive)
            with open(archive, "wb") as f:
                f.write(b"#!/bin/sh\necho self-extractor\nexit 0\n" + b"\0" * 3000 + body)
            if kind == "prefix-offsets":
                subprocess.run(["zip", "-q", "-A", archive], check=True)
        if kind == "trailing":
            with open(archive, "ab") as f:
                f.write(b"TRAILING BYTES AFTER THE END RECORD" * 20)
        shutil.rmtree(root)
        return archive

    def test_same_archive_by_copy_and_in_place(self):
        kinds = ("infozip", "zipfile", "7z", "bsdtar", "stream", "prefix", "prefix-offsets", "trailing")
        for kind in kinds:
            original = self.make(kind)
            names = kztest.names(original)
            for item in (names[-1], names[len(names) // 2], names[0], "b"):
                with self.subTest(kind=kind, item=item):
                    by_copy, in_place = self.path("copy.zip"), self.path("place.zip")
                    for p in (by_copy, in_place, self.path("copy-link.zip")):
                        if os.path.exists(p):
                            os.remove(p)
                    shutil.copyfile(original, by_copy)
                    shutil.copyfile(original, in_place)
                    # Another name of the file keeps the copy a copy, whatever the rule says.
                    os.link(by_copy, self.path("copy-link.zip"))
                    copy_ino = os.stat(by_copy).st_ino
                    r = delete(by_copy, '"%s"' % item, "--quiet")
                    self.assertEqual(r.code, OK, r.stdout)
                    self.assertNotEqual(os.stat(by_copy).st_ino, copy_ino)
                    place_ino = os.stat(in_place).st_ino
                    r = delete(in_place, '"%s"' % item, "--quiet", faults=NO_ROOM)
                    self.assertEqual(r.code, OK, r.stdout)
                    self.assertIn(MOVING, r.states)
                    self.assertEqual(os.stat(in_place).st_ino, place_ino)
                    self.assertEqual(read(by_copy), read(in_place))
                    # unzip warns of a prefix its offsets do not count, before and after alike.
                    self.assertEqual(kztest.unzip_t(in_place), 1 if kind == "prefix" else 0)
                    expected = {n: d for n, d in kztest.read_all(original).items()
                                if n != item and not n.startswith(item + "/")}
                    self.assertEqual(kztest.read_all(in_place), expected)
                    self.assertEqual(kztest.strays(self.dir, [os.path.basename(original), "copy.zip", "place.zip",
                                                              "copy-link.zip"]), [])
            os.remove(original)


class ChoiceRule(EngineCase):
    def big(self, name="big.zip"):
        archive = self.path(name)
        stored_entries(archive, 12, 1 << 20)
        return archive

    def test_which_way_each_delete_goes(self):
        # (item, hard link beside it, no room for a copy, in place, warning words)
        cases = [
            ("part11.bin", False, False, True, None),        # the last: a new directory, far under a tenth
            ("part00.bin", False, False, False, None),       # the first: everything moves, the copy it is
            ("part10.bin", False, False, True, None),        # one entry and the directory move
            ("part06.bin", False, False, False, None),       # half the archive moves
            ("part11.bin", True, False, False, "still hold"),  # other names keep the old one, as ever
            ("part00.bin", True, True, True, "hold the new archive too"),  # no room: every name sees it
        ]
        for item, linked, no_room, in_place, warning in cases:
            with self.subTest(item=item, linked=linked, no_room=no_room):
                archive = self.big()
                if linked:
                    os.link(archive, self.path("other.zip"))
                ino = os.stat(archive).st_ino
                r = delete(archive, '"%s"' % item, "--quiet", faults=NO_ROOM if no_room else "")
                self.assertEqual(r.code, OK, r.stdout)
                self.assertEqual(os.stat(archive).st_ino == ino, in_place)
                self.assertEqual(MOVING in r.states, in_place)
                texts = [m[3] for m in r.messages if m[0] == MSG_WARNING]
                if warning:
                    self.assertEqual(len(texts), 1, r.messages)
                    self.assertIn(warning, texts[0])
                else:
                    self.assertEqual(texts, [])
                self.assertEqual(kztest.unzip_t(archive), 0)
                self.assertNotIn(item, kztest.names(archive))
                if linked:
                    self.assertEqual(read(self.path("other.zip")) == read(archive), in_place)
                    os.remove(self.path("other.zip"))
                self.assertEqual(kztest.strays(self.dir, ["big.zip"]), [])
                os.remove(archive)


class Journal(EngineCase):
    def archive(self):
        archive = self.path("j.zip")
        stored_entries(archive, 8, 300000)
        return archive

    def expected(self, archive, item):
        """What the replacing copy makes of archive without item."""
        copy = self.path("expected.zip")
        shutil.copyfile(archive, copy)
        os.link(copy, self.path("expected-link.zip"))
        r = delete(copy, '"%s"' % item, "--quiet")
        self.assertEqual(r.code, OK, r.stdout)
        os.remove(self.path("expected-link.zip"))
        data = read(copy)
        os.remove(copy)
        return data

    def test_foreign_or_damaged_journal_is_named_and_left_alone(self):
        other = self.path("other.zip")
        for what in ("garbage", "another file's", "a folder"):
            with self.subTest(journal=what):
                stored_entries(other, 4, 1000, seed=9)
                archive = self.archive()
                journal = journal_of(archive)
                if what == "garbage":
                    with open(journal, "wb") as f:
                        f.write(b"not a journal" * 100)
                elif what == "a folder":
                    os.mkdir(journal)
                else:
                    # The journal of an interrupted move of another archive, put beside this one.
                    killed_move(self, other, '"part00.bin"')
                    os.rename(journal_of(other), journal)
                kept = kept_state(journal)
                # A copy still fits: it goes on, and says what it left alone.
                r = delete(archive, '"part07.bin"')
                self.assertEqual(r.code, OK, r.stdout)
                warnings = [m[3] for m in r.messages if m[0] == MSG_WARNING]
                self.assertEqual(len(warnings), 1, r.messages)
                self.assertIn(os.path.basename(journal), warnings[0])
                self.assertIn("left alone", warnings[0])
                self.assertEqual(kept_state(journal), kept)
                # In place it would need that name: refused, the archive as it was.
                before = read(archive)
                r = delete(archive, '"part00.bin"', faults=NO_ROOM)
                self.assertEqual(r.code, WRITE, r.stdout)
                self.assertIn(os.path.basename(journal), r.texts()[-1])
                self.assertEqual(read(archive), before)
                self.assertEqual(kept_state(journal), kept)
                # The test does not take it for the archive's own.
                self.assertEqual(test(archive, "--quiet").code, OK)
                (os.rmdir if os.path.isdir(journal) else os.remove)(journal)
                os.remove(archive)

    def test_journal_of_a_file_whose_inode_was_reused(self):
        # The first entry deleted and no prefix: no byte stays where it was to tell the
        # files apart. Another archive of the same size that gets the inode at once is not
        # taken for the interrupted one.
        archive = self.archive()
        killed_move(self, archive, '"part00.bin"')
        journal = journal_of(archive)
        kept = read(journal)
        ino, size = os.stat(archive).st_ino, os.stat(archive).st_size
        stored_entries(self.path("other.zip"), 8, 300000, seed=8)
        other = read(self.path("other.zip"))
        self.assertEqual(len(other), size)
        reused = False
        for _ in range(20):  # ext4 and tmpfs give the freed inode to the next file
            os.remove(archive)
            with open(archive, "wb") as f:
                f.write(other)
            if os.stat(archive).st_ino == ino:
                reused = True
                break
        if not reused:
            self.skipTest("this file system gave the inode to no new file")
        r = delete(archive, "")
        self.assertEqual(r.code, OK, r.stdout)
        self.assertIn("belongs to no delete of it; it is left alone", r.texts()[0])
        self.assertEqual(read(archive), other)
        self.assertEqual(read(journal), kept)

    def test_killed_move_is_rolled_forward(self):
        # Held at each major call after the commit point (after the end records went,
        # after each batch, after the tail), killed there; then `delete ARCHIVE` alone.
        for item in ("part00.bin", "part03.bin"):
            for held in (1, 2):
                with self.subTest(item=item, held=held):
                    archive = self.archive()
                    os.chmod(archive, 0o640)
                    want = self.expected(archive, item)
                    p = held_move(self, archive, '"%s"' % item, held)
                    journal = journal_of(archive)
                    st = os.stat(journal)
                    self.assertEqual(st.st_mode & 0o777, 0o600)
                    self.assertEqual((st.st_uid, st.st_gid), (os.stat(archive).st_uid, os.stat(archive).st_gid))
                    kill(p)
                    self.assertTrue(os.path.exists(journal))
                    # Neither unzip nor a test takes it for a sound archive meanwhile.
                    r = test(archive)
                    self.assertEqual(r.code, DAMAGED, r.stdout)
                    self.assertIn("was interrupted", r.texts()[-1])
                    self.assertIn("qzip delete", r.texts()[-1])
                    r = delete(archive, "")
                    self.assertEqual(r.code, OK, r.stdout)
                    self.assertIn("interrupted delete", r.texts()[-1])
                    self.assertEqual(read(archive), want)
                    self.assertFalse(os.path.exists(journal))
                    self.assertEqual(kztest.unzip_t(archive), 0)
                    self.assertEqual(kztest.strays(self.dir, ["j.zip"]), [])
                    os.remove(archive)

    def test_roll_forward_before_the_next_delete(self):
        archive = self.archive()
        want_first = self.expected(archive, "part01.bin")
        killed_move(self, archive, '"part01.bin"')
        r = delete(archive, '"part05.bin"', "--quiet")
        self.assertEqual(r.code, OK, r.stdout)
        self.assertFalse(os.path.exists(journal_of(archive)))
        finished = self.path("finished.zip")
        with open(finished, "wb") as f:
            f.write(want_first)
        os.link(finished, self.path("finished-link.zip"))
        self.assertEqual(delete(finished, '"part05.bin"', "--quiet").code, OK)
        self.assertEqual(read(archive), read(finished))

    def test_cancel_after_the_commit_point_finishes(self):
        archive = self.archive()
        want = self.expected(archive, "part00.bin")
        r = delete(archive, '"part00.bin"', "--cancel-after-move", faults=NO_ROOM)
        self.assertEqual(r.code, OK, r.stdout)
        self.assertTrue(any("was finished" in t for t in r.texts()), r.messages)
        self.assertEqual(read(archive), want)
        self.assertFalse(os.path.exists(journal_of(archive)))

    def test_window_closed_after_the_commit_point_finishes_the_move(self):
        # The worker held in its host's callback (a paused window), the main thread
        # ending the process: the move is finished on the way out.
        for held in (1, 2):
            with self.subTest(held=held):
                archive = self.archive()
                want = self.expected(archive, "part00.bin")
                r = delete(archive, '"part00.bin"', "--quick-exit-after-move", held, faults=NO_ROOM)
                self.assertEqual(r.exit, 0)
                self.assertEqual(read(archive), want)
                self.assertEqual(kztest.strays(self.dir, ["j.zip"]), [])
                os.remove(archive)

    def test_cancel_before_the_commit_point_changes_nothing(self):
        archive = self.archive()
        before = read(archive)
        r = delete(archive, '"part00.bin"', "--cancel-major", "1", faults=NO_ROOM)
        self.assertEqual(r.code, CANCELLED, r.stdout)
        self.assertEqual(read(archive), before)
        self.assertEqual(kztest.strays(self.dir, ["j.zip"]), [])

    def test_nothing_to_finish(self):
        # No items only finishes an interrupted delete: with none, it says so and is no failure.
        archive = self.archive()
        before = read(archive)
        r = delete(archive, "")
        self.assertEqual(r.code, OK, r.stdout)
        self.assertEqual([(m[0], m[3]) for m in r.messages],
                         [(kztest.MSG_INFO, 'Kitezip info: no delete of "%s" was left to finish; nothing was changed.'
                           % archive)])
        self.assertEqual(read(archive), before)
        self.assertEqual(delete(archive, "", "--quiet").messages, [])



class FaultsInPlace(EngineCase):
    """An I/O error at each step of a delete in place: before the commit point the archive
    stays as it was; after it the journal stays and the next delete finishes the move."""

    BEFORE, AFTER, DONE = "left as it was", "half moved", "finished"

    def test_each_step_failing(self):
        cases = [
            # (rule aimed at the journal, the archive or the folder, what it leaves, words)
            ("open:journal=EACCES", self.BEFORE, "cannot be made (Permission denied)"),
            ("open:journal=EROFS", self.BEFORE, "cannot be made (Read-only file system)"),
            ("write:journal=EIO#1", self.BEFORE, "writing its journal failed (Input/output error)"),
            ("write:journal=EDQUOT#1", self.BEFORE, "writing its journal failed (Disk quota exceeded)"),
            ("fsync:journal=EIO#1", self.BEFORE, "flushing its journal to disk failed"),
            ("fsync:folder=EIO#1", self.BEFORE, "flushing its folder to disk failed"),
            ("write:archive=EIO#1", self.AFTER, "writing the archive failed"),    # the old end record
            ("fsync:archive=EIO#1", self.AFTER, "flushing the archive to disk failed"),
            ("write:archive=EIO#2", self.AFTER, "writing the archive failed"),    # the first batch
            ("write:archive=ENOSPC#3", self.AFTER, "(No space left on device)"),  # copy-on-write
            ("write:archive=corrupt@1600000", self.AFTER, "the moved bytes read back differ from those written"),
            ("fsync:journal=EIO#2", self.AFTER, "flushing its journal to disk failed"),  # a progress record
            ("truncate:archive=EIO", self.AFTER, "cutting the archive to its new size failed"),
            ("unlink:journal=EIO", self.DONE, "but its journal \".j.zip.kzjournal\" cannot be removed"),
            ("fsync:folder=EIO#2", self.DONE, "but flushing its folder to disk failed"),
        ]
        archive = self.path("j.zip")
        stored_entries(archive, 8, 300000)
        original = read(archive)
        want = Journal.expected(self, archive, "part02.bin")
        for rule, leaves, words in cases:
            with self.subTest(rule=rule):
                log = self.path("strikes.log")
                with open(archive, "wb") as f:
                    f.write(original)
                r = kztest.run("zip", archive, '"part02.bin"', "--quiet",
                               env=kztest.faultenv.environ(kztest.faultenv.rules(NO_ROOM, rule), log=log))
                with open(log) as f:
                    self.assertIn(rule.split("=")[0].split("#")[0], f.read())
                os.remove(log)
                self.assertEqual(r.code, WRITE, r.stdout)
                self.assertIn(words, r.texts()[-1])
                journal = os.path.exists(journal_of(archive))
                if leaves == self.BEFORE:
                    self.assertIn("it is left as it is", r.texts()[-1])
                    self.assertNotIn(MOVING, r.states)
                    self.assertEqual(read(archive), original)
                    self.assertFalse(journal)
                elif leaves == self.AFTER:
                    self.assertIn("keeps what the next delete of it needs to finish the move", r.texts()[-1])
                    self.assertTrue(journal)
                    self.assertIn("was interrupted", test(archive).texts()[-1])
                else:
                    self.assertEqual(read(archive), want)
                # The next delete with no items finishes whatever is left.
                r = delete(archive, "")
                self.assertEqual(r.code, OK, r.stdout)
                self.assertEqual(read(archive), original if leaves == self.BEFORE else want)
                self.assertEqual(kztest.strays(self.dir, ["j.zip"]), [])

    def test_roll_forward_failing_is_finished_by_the_next(self):
        archive = self.path("j.zip")
        stored_entries(archive, 8, 300000)
        want = Journal.expected(self, archive, "part02.bin")
        r = delete(archive, '"part02.bin"', faults=kztest.faultenv.rules(NO_ROOM, "write:archive=EIO#2"))
        self.assertEqual(r.code, WRITE, r.stdout)
        for rule in ("write:archive=EIO#1", "fsync:archive=EIO#1", "truncate:archive=EIO"):
            with self.subTest(rule=rule):
                r = delete(archive, "", faults=rule)
                self.assertEqual(r.code, WRITE, r.stdout)
                self.assertIn("keeps what the next delete of it needs to finish the move", r.texts()[-1])
                self.assertTrue(os.path.exists(journal_of(archive)))
        r = delete(archive, "")
        self.assertEqual(r.code, OK, r.stdout)
        self.assertEqual(read(archive), want)
        self.assertEqual(kztest.strays(self.dir, ["j.zip"]), [])

    def test_archive_writable_in_a_folder_that_is_not(self):
        # In place needs its journal beside the archive: without the folder, refused at once.
        if os.geteuid() != 0 or not shutil.which("setpriv"):
            self.skipTest("needs root to act as another user")
        nobody = pwd.getpwnam("nobody").pw_uid
        os.chmod(self.dir, 0o755)
        folder = self.path("f")
        os.mkdir(folder, 0o755)
        archive = os.path.join(folder, "a.zip")
        stored_entries(archive, 12, 200000)
        os.chown(archive, nobody, nobody)
        before = read(archive)
        for item, rules in (("part11.bin", ""), ("part03.bin", NO_ROOM)):  # by the tenth rule; by no room
            with self.subTest(item=item):
                proc = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                       kztest.DRIVER, kztest.LIBDIR, "zip", archive, '"%s"' % item, "--quiet"],
                                      capture_output=True, env=kztest.faultenv.environ(rules))
                r = kztest.Result(proc)
                self.assertEqual(r.code, WRITE, r.stdout)
                self.assertIn("its folder cannot be written", r.texts()[-1])
                self.assertEqual(read(archive), before)
                self.assertEqual(os.listdir(folder), ["a.zip"])

class TwoAtOnce(EngineCase):
    def test_two_deletes_in_place_take_turns(self):
        archive = self.path("t.zip")
        stored_entries(archive, 10, 200000)
        procs = [subprocess.Popen([kztest.DRIVER, kztest.LIBDIR, "zip", archive, '"part%02d.bin"' % i, "--quiet"],
                                  stdout=subprocess.PIPE, env=kztest.faultenv.environ(NO_ROOM)) for i in (1, 4)]
        for p in procs:
            out, _ = p.communicate(timeout=60)
            self.assertIn(b"result 0", out)
        self.assertEqual(kztest.names(archive), ["part%02d.bin" % i for i in range(10) if i not in (1, 4)])
        self.assertEqual(kztest.unzip_t(archive), 0)

    def test_the_waiting_delete_finishes_the_one_killed_before_it(self):
        archive = self.path("t.zip")
        stored_entries(archive, 10, 200000)
        first = held_move(self, archive, '"part01.bin"')
        second = subprocess.Popen([kztest.DRIVER, kztest.LIBDIR, "zip", archive, '"part04.bin"', "--quiet"],
                                  stdout=subprocess.PIPE, env=kztest.faultenv.environ(NO_ROOM))
        time.sleep(0.5)
        self.assertIsNone(second.poll(), "the second delete did not wait")
        kill(first)
        out, _ = second.communicate(timeout=60)
        self.assertIn(b"result 0", out)
        self.assertEqual(kztest.names(archive), ["part%02d.bin" % i for i in range(10) if i not in (1, 4)])
        self.assertEqual(kztest.strays(self.dir, ["t.zip"]), [])


class Leftovers(EngineCase):
    def test_next_delete_removes_what_no_delete_holds(self):
        archive = self.sample_archive()
        # A delete killed while it wrote a named temporary file leaves it behind.
        p = subprocess.Popen([kztest.DRIVER, kztest.LIBDIR, "zip", archive, '"readme.txt"', "--hold-at-minor", "2"],
                             stdout=subprocess.PIPE, env=kztest.faultenv.environ(kztest.NO_TMPFILE))
        for line in p.stdout:
            if line.startswith(b"minor "):
                break
        time.sleep(0.2)
        p.kill()
        p.wait()
        p.stdout.close()
        left = [n for n in os.listdir(self.dir) if ".kztmp-" in n]
        self.assertEqual(len(left), 1, left)
        # One a running delete holds, and one of another archive: neither is touched.
        held, other = self.path(".a.zip.kztmp-HELD01"), self.path(".b.zip.kztmp-abcdef")
        for path in (held, other):
            with open(path, "wb") as f:
                f.write(b"partial")
        holder = os.open(held, os.O_RDONLY)
        try:
            fcntl.flock(holder, fcntl.LOCK_EX)
            r = test(archive)
            self.assertEqual(r.code, OK, r.stdout)
            self.assertEqual(len(r.messages), 1, r.messages)
            self.assertEqual(r.messages[0][0], MSG_WARNING)
            self.assertIn(left[0], r.messages[0][3])
            self.assertIn("interrupted delete", r.messages[0][3])
            self.assertNotIn("HELD01", r.messages[0][3])
            self.assertNotIn(".b.zip", r.messages[0][3])
            r = delete(archive, '"notes.md"', "--quiet")
            self.assertEqual(r.code, OK, r.stdout)
            self.assertEqual(sorted(os.listdir(self.dir)), sorted(["a.zip", ".a.zip.kztmp-HELD01", ".b.zip.kztmp-abcdef"]))
        finally:
            os.close(holder)


class Readers(EngineCase):
    def archive(self):
        archive = self.path("r.zip")
        stored_entries(archive, 4, 10000)
        return archive

    @contextlib.contextmanager
    def lock_held(self, archive, kind):
        """The readers' lock held through a descriptor of this test's own while the block runs."""
        fd = os.open(archive, os.O_RDWR if kind == fcntl.F_WRLCK else os.O_RDONLY)
        try:
            ofd_lock(fd, kind)
            yield
        finally:
            os.close(fd)

    def started(self, archive, side, *args):
        """The driver on archive, given half a second to reach the lock."""
        proc = subprocess.Popen([kztest.DRIVER, kztest.LIBDIR, side, archive, *args], stdout=subprocess.PIPE)
        time.sleep(0.5)
        return proc

    def test_test_waits_for_a_move_in_place(self):
        archive = self.archive()
        with self.lock_held(archive, fcntl.F_WRLCK):
            p = self.started(archive, "unzip", "--quiet")
            self.assertIsNone(p.poll(), "the test did not wait")
        out, _ = p.communicate(timeout=60)
        self.assertIn(b"result 0", out)
        self.assertIn(b"state 1 ", out)

    def test_move_waits_for_a_test(self):
        archive = self.archive()
        with self.lock_held(archive, fcntl.F_RDLCK):
            p = self.started(archive, "zip", '"part03.bin"')
            self.assertIsNone(p.poll(), "the move did not wait")
            self.assertEqual(len(kztest.names(archive)), 4)
        out, _ = p.communicate(timeout=60)
        self.assertIn(b"result 0", out)
        self.assertEqual(len(kztest.names(archive)), 3)

    def test_a_writer_without_the_lock_before_the_commit_point(self):
        # While the move waits for a test, a program that takes no lock appends to the
        # archive: the delete sees it before its first byte changes, and changes nothing.
        archive = self.archive()
        with self.lock_held(archive, fcntl.F_RDLCK):
            p = self.started(archive, "zip", '"part03.bin"')
            with open(archive, "ab") as f:
                f.write(b"X")
            before = read(archive)
        out, _ = p.communicate(timeout=60)
        self.assertIn(b"result 11", out)
        self.assertIn(b"changed by something else", out)
        self.assertNotIn(b"state %d " % MOVING, out)
        self.assertEqual(read(archive), before)
        self.assertEqual(kztest.strays(self.dir, ["r.zip"]), [])

    def test_copy_does_not_wait_for_a_test(self):
        archive = self.archive()
        with self.lock_held(archive, fcntl.F_RDLCK):
            r = delete(archive, '"part00.bin"', "--quiet", timeout=30)
            self.assertEqual(r.code, OK, r.stdout)


class SmallDisk(EngineCase):
    """A tmpfs of a given size: the space a delete finds is the space there is."""

    def mount(self, size):
        self.mnt = self.path("mnt")
        os.mkdir(self.mnt)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s" % size, "tmpfs", self.mnt],
                          capture_output=True).returncode != 0:
            self.skipTest("no tmpfs can be mounted here (needs root)")
        self.addCleanup(subprocess.run, ["umount", self.mnt], capture_output=True)
        return self.mnt

    def test_space_short_delete_completes(self):
        # 36 MiB of twelve entries with 12 MiB free: two go, in place.
        mnt = self.mount("48M")
        archive = os.path.join(mnt, "s.zip")
        stored_entries(archive, 12, 3 << 20)
        roomy = self.path("roomy.zip")
        shutil.copyfile(archive, roomy)
        self.assertEqual(delete(roomy, '"part02.bin" "part07.bin"', "--quiet").code, OK)
        filler = os.path.join(mnt, "filler")
        with open(filler, "wb") as f:
            f.write(b"\0" * ((48 - 36 - 12) << 20))
        free = os.statvfs(mnt).f_bavail * os.statvfs(mnt).f_frsize
        self.assertLess(free, 13 << 20)
        ino = os.stat(archive).st_ino
        r = delete(archive, '"part02.bin" "part07.bin"', "--quiet")
        self.assertEqual(r.code, OK, r.stdout)
        self.assertEqual(os.stat(archive).st_ino, ino)
        self.assertEqual(read(archive), read(roomy))
        self.assertEqual(sorted(os.listdir(mnt)), ["filler", "s.zip"])

    def test_no_room_even_for_the_journal(self):
        mnt = self.mount("8M")
        archive = os.path.join(mnt, "s.zip")
        stored_entries(archive, 8, 900000)
        before = read(archive)
        filler = os.path.join(mnt, "filler")
        with open(filler, "wb") as f:
            try:
                f.write(b"\0" * (8 << 20))
            except OSError:
                pass
        r = delete(archive, '"part00.bin"')
        self.assertEqual(r.code, WRITE, r.stdout)
        self.assertIn("it is left as it is", r.texts()[-1])
        self.assertEqual(read(archive), before)
        self.assertEqual(sorted(os.listdir(mnt)), ["filler", "s.zip"])

    def test_small_batches_killed_and_rolled_forward(self):
        mnt = self.mount("40M")
        archive = os.path.join(mnt, "s.zip")
        for item, held in (("part00.bin", 2), ("part00.bin part01.bin", 3)):
            with self.subTest(item=item, held=held):
                stored_entries(archive, 12, 3 << 20)
                roomy = self.path("roomy.zip")
                shutil.copyfile(archive, roomy)
                items = " ".join('"%s"' % i for i in item.split())
                self.assertEqual(delete(roomy, items, "--quiet").code, OK)
                killed_move(self, archive, items, held, faults="")
                self.assertTrue(os.path.exists(journal_of(archive)))
                r = delete(archive, "")
                self.assertEqual(r.code, OK, r.stdout)
                self.assertEqual(read(archive), read(roomy))
                self.assertEqual(sorted(os.listdir(mnt)), ["s.zip"])
                os.remove(roomy)
                os.remove(archive)


if __name__ == "__main__":
    kztest.main()
