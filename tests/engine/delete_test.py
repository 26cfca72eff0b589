"""Delete (zip action 2): what goes, what stays, and that what stays is untouched."""
import fcntl
import io
import os
import pwd
import shutil
import stat
import struct
import subprocess
import zipfile

import kztest
from kztest import EngineCase, delete, OK, NO_MATCH, MSG_INFO, MSG_WARNING


class DeleteMatching(EngineCase):
    def test_items_table_against_info_zip_archive(self):
        cases = [
            ('"readme.txt"', {"readme.txt"}),
            ('"data"', {"data/", "data/random.bin", "data/empty.txt", "data/sub/", "data/sub/deep.txt"}),
            ('"data/sub/"', {"data/sub/", "data/sub/deep.txt"}),
            ('"data\\sub"', {"data/sub/", "data/sub/deep.txt"}),
            ('"*.txt"', {"readme.txt", "data/empty.txt", "data/sub/deep.txt", "tail.txt"}),
            ('"data/*.bin" "notes.md"', {"data/random.bin", "notes.md"}),
            ('"?otes.md"', {"notes.md"}),
            ('notes.md tail.txt', {"notes.md", "tail.txt"}),
        ]
        for items, gone in cases:
            with self.subTest(items=items):
                archive = self.sample_archive()
                before = set(kztest.names(archive))
                r = delete(archive, items, "--quiet")
                self.assertEqual(r.code, OK, r.stdout)
                self.assertEqual(r.messages, [])
                self.assertEqual(before - set(kztest.names(archive)), gone)
                # Said once, after the rename: how many entries went.
                self.assertEqual((r.states, r.deleted), ([kztest.DELETED], [len(gone)]))
                self.assertEqual(kztest.unzip_t(archive), 0)
                os.remove(archive)

    def test_directory_item_without_directory_entries(self):
        # Made with "zip -D": no directory entries, as in wheels and many jars. A
        # folder item still takes everything under it, and nothing that merely
        # starts with its name.
        files = dict(kztest.sample_files(), **{"datax/keep.txt": b"k", "data2": b"2", "data.txt": b"t"})
        under = {"data/random.bin", "data/empty.txt", "data/sub/deep.txt"}
        for items, gone in (('"data"', under), ('"data/"', under), ('"data\\sub"', {"data/sub/deep.txt"}),
                            ('"data/*"', under)):
            with self.subTest(items=items):
                archive = self.sample_archive(files=files, args=("-r", "-q", "-D"))
                before = set(kztest.names(archive))
                self.assertFalse([n for n in before if n.endswith("/")])
                r = delete(archive, items, "--quiet")
                self.assertEqual((r.code, r.messages), (OK, []), r.stdout)
                self.assertEqual(before - set(kztest.names(archive)), gone)
                self.assertEqual(kztest.unzip_t(archive), 0)
                os.remove(archive)

    def test_matching_is_case_sensitive(self):
        archive = self.sample_archive()
        with open(archive, "rb") as f:
            original = f.read()
        r = delete(archive, '"README.TXT"', "--quiet")
        self.assertEqual(r.code, NO_MATCH)
        with open(archive, "rb") as f:
            self.assertEqual(f.read(), original)

    def test_unmatched_items_are_named_in_one_warning_and_the_rest_go(self):
        archive = self.sample_archive()
        r = delete(archive, '"nothing-here" "tail.txt" "nor-this"', "--quiet")
        self.assertEqual(r.code, NO_MATCH)
        self.assertEqual(len(r.messages), 1)
        msg_id, _, _, text = r.messages[0]
        self.assertEqual(msg_id, MSG_WARNING)
        self.assertTrue(text.startswith("Kitezip warning: "), text)
        self.assertIn('"nothing-here"', text)
        self.assertIn('"nor-this"', text)
        self.assertNotIn("tail.txt", kztest.names(archive))
        self.assertEqual(r.deleted, [1])

    def test_nothing_matched_leaves_the_file_untouched(self):
        archive = self.sample_archive()
        os.utime(archive, (1_000_000_000, 1_000_000_000))
        st = os.stat(archive)
        with open(archive, "rb") as f:
            original = f.read()
        r = delete(archive, '"a" "b"', "--quiet")
        self.assertEqual(r.code, NO_MATCH)
        self.assertEqual(len(r.messages), 1)
        self.assertEqual(r.states, [])  # not rewritten: no count
        with open(archive, "rb") as f:
            self.assertEqual(f.read(), original)
        after = os.stat(archive)
        self.assertEqual((after.st_ino, after.st_mtime_ns), (st.st_ino, st.st_mtime_ns))


class DeleteKeepsBytes(EngineCase):
    def check_kept(self, archive, items):
        before_bytes = kztest.entry_bytes(archive)
        before_central = kztest.central_fields(archive)
        before_data = kztest.read_all(archive)
        reference = self.path("reference.zip")
        shutil.copy(archive, reference)
        r = delete(archive, items, "--quiet")
        self.assertEqual(r.code, OK, r.stdout)
        after_bytes = kztest.entry_bytes(archive)
        for name, raw in after_bytes.items():
            self.assertEqual(raw, before_bytes[name], name)
        after_central = kztest.central_fields(archive)
        for name, fields in after_central.items():
            self.assertEqual(fields, before_central[name], name)
        self.assertEqual(kztest.unzip_t(archive), 0)
        for name, data in kztest.read_all(archive).items():
            self.assertEqual(data, before_data[name])
        return reference, after_bytes

    def test_kept_entries_are_byte_identical_and_match_zip_d(self):
        archive = self.sample_archive(args=("-r", "-q", "-z"))
        reference, _ = self.check_kept(archive, '"data/random.bin" "notes.md"')
        subprocess.run(["zip", "-q", "-d", reference, "data/random.bin", "notes.md"], check=True)
        self.assertEqual(subprocess.run(["zipcmp", "-t", reference, archive], capture_output=True).returncode, 0)

    def test_archive_comment_is_kept(self):
        archive = self.path("c.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.comment = b"the comment \xe2\x82\xac"
            z.writestr("a", b"a" * 100)
            z.writestr("b", b"b" * 100)
        self.check_kept(archive, '"a"')
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(z.comment, b"the comment \xe2\x82\xac")

    def test_entries_with_data_descriptors(self):
        class Unseekable(io.RawIOBase):
            def __init__(self, f):
                self.f = f
            def writable(self):
                return True
            def write(self, b):
                return self.f.write(b)
        archive = self.path("dd.zip")
        with open(archive, "wb") as raw:
            with zipfile.ZipFile(Unseekable(raw), "w", zipfile.ZIP_DEFLATED) as z:
                for i in range(6):
                    z.writestr("f%d.txt" % i, ("entry %d " % i).encode() * (500 + i))
        with zipfile.ZipFile(archive) as z:
            self.assertTrue(all(i.flag_bits & 8 for i in z.infolist()))
        self.check_kept(archive, '"f0.txt" "f3.txt"')

    def test_first_and_last_entries(self):
        for items in ('"readme.txt"', '"tail.txt"'):
            with self.subTest(items=items):
                archive = self.sample_archive()
                self.check_kept(archive, items)
                os.remove(archive)
                os.remove(self.path("reference.zip"))

    def test_everything_deleted_leaves_a_valid_empty_archive(self):
        for comment in (b"", b"kept comment"):
            with self.subTest(comment=comment):
                archive = self.sample_archive()
                if comment:
                    with zipfile.ZipFile(archive, "a") as z:
                        z.comment = comment
                r = delete(archive, '"*"', "--quiet")
                self.assertEqual(r.code, OK, r.stdout)
                self.assertEqual(os.path.getsize(archive), 22 + len(comment))
                with zipfile.ZipFile(archive) as z:
                    self.assertEqual(z.namelist(), [])
                    self.assertEqual(z.comment, comment)
                self.assertEqual(kztest.test(archive, "--quiet").code, OK)
                os.remove(archive)

    def test_permission_bits_are_kept(self):
        for mode in (0o600, 0o640, 0o604, 0o755):
            with self.subTest(mode=oct(mode)):
                archive = self.sample_archive()
                os.chmod(archive, mode)
                self.assertEqual(delete(archive, '"tail.txt"', "--quiet").code, OK)
                self.assertEqual(stat.S_IMODE(os.stat(archive).st_mode), mode)
                os.remove(archive)

    def test_owner_and_group_are_kept_where_allowed(self):
        if os.geteuid() != 0:
            self.skipTest("only root may give a file to another owner")
        archive = self.sample_archive()
        os.chown(archive, 1234, 5678)
        os.chmod(archive, 0o640)
        self.assertEqual(delete(archive, '"tail.txt"', "--quiet").code, OK)
        st = os.stat(archive)
        self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (1234, 5678, 0o640))

    def test_symbolic_link_stays_a_link(self):
        archive = self.sample_archive()
        link = self.path("link.zip")
        os.symlink(archive, link)
        self.assertEqual(delete(link, '"tail.txt"', "--quiet").code, OK)
        self.assertTrue(os.path.islink(link))
        self.assertNotIn("tail.txt", kztest.names(archive))

    def test_kernel_copy_and_plain_copy_give_the_same_archive(self):
        results = []
        source = self.sample_archive()
        for fault in ("", kztest.NO_COPY_RANGE):
            archive = self.path("x%d.zip" % len(results))
            shutil.copy(source, archive)
            self.assertEqual(delete(archive, '"notes.md"', "--quiet", faults=fault).code, OK)
            with open(archive, "rb") as f:
                results.append(f.read())
        self.assertEqual(results[0], results[1])

    def test_success_message_unless_quiet(self):
        archive = self.sample_archive()
        r = delete(archive, '"tail.txt"')
        self.assertEqual(r.code, OK)
        self.assertEqual([m[0] for m in r.messages], [MSG_INFO])
        self.assertTrue(r.messages[0][3].startswith("Kitezip info: "))
        self.assertEqual(kztest.strays(self.dir, ["a.zip"]), [])



def seven_z_t(archive):
    return subprocess.run(["7z", "t", archive], capture_output=True).returncode


def unzip_warnings(archive):
    """The warning lines of unzip -t, with the archive's own name taken out."""
    out = subprocess.run(["unzip", "-t", archive], capture_output=True, text=True, errors="replace")
    return out.returncode, sorted(l.replace(archive, "A") for l in (out.stdout + out.stderr).splitlines()
                                  if "warning" in l or "extra bytes" in l)


def end_record(blob):
    """(entry count, central directory size, its recorded offset, where it really starts) of the plain end record."""
    end = blob.rfind(b"PK\x05\x06")
    count, size, offset = struct.unpack("<HII", blob[end + 10:end + 20])
    locator = end - 20
    start = end - size
    if blob[locator:locator + 4] == b"PK\x06\x07":
        start = locator - 56 - size
    return count, size, offset, start


def entries_with_data(archive):
    """[(name, data)] in central directory order, repeated names included."""
    with zipfile.ZipFile(archive) as z:
        return [(i.filename, z.open(i).read()) for i in z.infolist()]


def patch(path, offset, fmt, *values):
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(struct.pack(fmt, *values))


class DeleteWorldArchives(EngineCase):
    """Archives as other programs write them: the delete works, keeps what it
    should as it stands, and its result passes unzip -t and 7z t."""

    def writers(self, root, archive):
        names = sorted(kztest.sample_files())
        files = [n for n in names if not n.endswith("/")]
        return {
            "zip streamed": lambda: subprocess.run("zip -q -r - . | cat > " + archive, shell=True, cwd=root,
                                                   check=True),
            "bsdtar": lambda: subprocess.run(["bsdtar", "--format", "zip", "-cf", archive] + files, cwd=root,
                                             check=True),
            "7z": lambda: subprocess.run(["7z", "a", "-tzip", "-bd", archive] + files, cwd=root, check=True,
                                         stdout=subprocess.DEVNULL),
            "zip -D": lambda: kztest.info_zip(archive, root, ("-r", "-q", "-D")),
        }

    def check_world(self, archive, items, gone, keep=("a.zip", "src"), unzip_code=0):
        before = kztest.entry_bytes(archive)
        r = delete(archive, items, "--quiet")
        self.assertEqual((r.code, r.messages), (OK, []), r.stdout[-600:])
        after = kztest.entry_bytes(archive)
        self.assertEqual(set(before) - set(after), gone)
        for name, raw in after.items():
            self.assertEqual(raw, before[name], name)  # descriptors and all, as they stood
        self.assertEqual(kztest.unzip_t(archive), unzip_code)
        self.assertEqual(seven_z_t(archive), 0)
        self.assertEqual(kztest.strays(self.dir, keep), [])

    def test_writers_with_and_without_data_descriptors(self):
        root = self.path("src")
        kztest.make_tree(root, kztest.sample_files())
        archive = self.path("a.zip")
        for writer, make in self.writers(root, archive).items():
            with self.subTest(writer=writer):
                make()
                descriptors = any(i.flag_bits & 8 for i in zipfile.ZipFile(archive).infolist())
                self.assertEqual(descriptors, writer in ("zip streamed", "bsdtar"))
                gone = {n for n in kztest.names(archive) if n.startswith(("notes.md", "data/sub"))}
                self.assertTrue(gone)
                self.check_world(archive, '"notes.md" "data/sub"', gone)
                os.remove(archive)

    def test_self_extractor_keeps_its_program_and_offset_convention(self):
        stub = shutil.which("unzipsfx")
        with open(stub, "rb") as f:
            program = f.read()
        for absolute in (True, False):
            with self.subTest(offsets="absolute (zip -A)" if absolute else "relative to the archive"):
                plain = self.sample_archive("plain.zip")
                archive = self.path("a.zip")
                with open(archive, "wb") as f, open(plain, "rb") as p:
                    f.write(program + p.read())
                if absolute:
                    subprocess.run(["zip", "-q", "-A", archive], check=True)
                os.chmod(archive, 0o755)
                with open(archive, "rb") as f:
                    _, _, recorded, start = end_record(f.read())
                self.assertEqual(start - recorded, 0 if absolute else len(program))
                unzip_before = unzip_warnings(archive)
                self.check_world(archive, '"readme.txt" "data"',
                                 {"readme.txt", "data/", "data/random.bin", "data/empty.txt", "data/sub/",
                                  "data/sub/deep.txt"}, keep=["a.zip", "plain.zip"], unzip_code=unzip_before[0])
                with open(archive, "rb") as f:
                    blob = f.read()
                self.assertEqual(blob[:len(program)], program)
                _, _, recorded, start = end_record(blob)
                self.assertEqual(start - recorded, 0 if absolute else len(program))
                # No new warning: unzip says of the result what it said of the original.
                self.assertEqual(unzip_warnings(archive), unzip_before)
                self.assertEqual(unzip_before[0], 0 if absolute else 1)
                run = subprocess.run([archive, "-t"], capture_output=True, cwd=self.dir)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                os.remove(archive)
                os.remove(plain)

    def test_bytes_after_the_end_record_stay_behind_it(self):
        archive = self.sample_archive()
        appended = os.urandom(4096)
        with open(archive, "ab") as f:
            f.write(appended)
        self.check_world(archive, '"notes.md"', {"notes.md"})
        with open(archive, "rb") as f:
            self.assertEqual(f.read()[-4096:], appended)

    def test_zip64_end_records_with_a_prefix(self):
        # Both offsets of the zip64 records count as the original's did.
        archive = self.path("a.zip")
        stub = b"#!/bin/sh\nexit 0\n" + b"\0" * 1000
        with open(archive, "wb") as f:
            f.write(stub)
            with zipfile.ZipFile(f, "w", zipfile.ZIP_DEFLATED) as z:
                for i in range(70):
                    with z.open("f%02d" % i, "w", force_zip64=True) as e:
                        e.write(b"%d" % i * 300)
        with open(archive, "rb") as f:
            blob = f.read()
        with open(archive, "wb") as f:
            f.write(test_zip64_force_end(blob))
        self.assertEqual(seven_z_t(archive), 0)
        self.check_world(archive, '"f1?"', {"f%02d" % i for i in range(10, 20)})
        with open(archive, "rb") as f:
            self.assertTrue(f.read().startswith(stub))


def test_zip64_force_end(blob):
    """The archive with zip64 end records before its end record, offsets as it counts them."""
    end = blob.rfind(b"PK\x05\x06")
    count, size, offset = struct.unpack("<HII", blob[end + 10:end + 20])
    head = blob[:end]
    record = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, size, offset)
    locator = struct.pack("<IIQI", 0x07064B50, 0, offset + size, 1)
    tail = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    return head + record + locator + tail


class DeleteDamagedOrUnusual(EngineCase):
    def local_offset(self, archive, name):
        with zipfile.ZipFile(archive) as z:
            return z.getinfo(name).header_offset

    def central_offset(self, archive, name):
        with open(archive, "rb") as f:
            blob = f.read()
        _, _, _, start = end_record(blob)
        return blob.index(b"PK\x01\x02", blob.index(name.encode(), start) - 46 - 4)

    def test_broken_headers_of_an_entry_that_goes_or_stays(self):
        # Damage to one entry's own headers: deleting that entry works (as with
        # zip -d); deleting another is refused at once, before anything is copied.
        damages = {
            "local signature": lambda a: patch(a, self.local_offset(a, "notes.md"), "<I", 0x04034B51),
            "local CRC": lambda a: patch(a, self.local_offset(a, "notes.md") + 14, "<I", 0x12345678),
            "central size off by one": lambda a: patch(
                a, self.central_offset(a, "notes.md") + 20, "<I",
                zipfile.ZipFile(a).getinfo("notes.md").compress_size + 1),
        }
        for damage, apply in damages.items():
            for item, works in (('"notes.md"', True), ('"tail.txt"', False)):
                with self.subTest(damage=damage, item=item):
                    archive = self.sample_archive()
                    apply(archive)
                    with open(archive, "rb") as f:
                        original = f.read()
                    r = delete(archive, item, "--quiet")
                    if works:
                        self.assertEqual((r.code, r.messages), (OK, []), r.stdout[-600:])
                        self.assertNotIn("notes.md", kztest.names(archive))
                        self.assertEqual(kztest.unzip_t(archive), 0)
                    else:
                        self.assertEqual(r.code, kztest.DAMAGED, r.stdout[-600:])
                        self.assertEqual(len(r.messages), 1)
                        self.assertIn('entry "notes.md"', r.messages[0][3])
                        self.assertEqual(r.minors, [])  # refused before any copy
                        with open(archive, "rb") as f:
                            self.assertEqual(f.read(), original)
                    self.assertEqual(kztest.strays(self.dir, ["a.zip"]), [])
                    os.remove(archive)

    def test_repeated_names(self):
        archive = self.path("a.zip")
        import warnings
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z, warnings.catch_warnings():
            warnings.simplefilter("ignore")
            z.writestr("a.txt", b"first")
            z.writestr("b.txt", b"b" * 300)
            z.writestr("a.txt", b"second, longer")
        original = entries_with_data(archive)
        for item, left in (('"b.txt"', [e for e in original if e[0] != "b.txt"]),
                           ('"a.txt"', [e for e in original if e[0] != "a.txt"]),
                           ('"?.txt"', [])):
            with self.subTest(item=item):
                work = self.path("w.zip")
                shutil.copy(archive, work)
                r = delete(work, item, "--quiet")
                self.assertEqual((r.code, r.messages), (OK, []), r.stdout[-600:])
                self.assertEqual(entries_with_data(work), left)
                self.assertEqual(seven_z_t(work), 0)
                os.remove(work)

    def test_names_stored_with_backslashes(self):
        archive = self.path("a.zip")
        with zipfile.ZipFile(archive, "w") as z:
            for name in ("dir\\file.txt", "dir/other.txt", "top.txt"):
                z.writestr(name, name.encode())
        self.assertIn("dir\\file.txt", kztest.names(archive))
        r = delete(archive, '"dir\\file.txt"', "--quiet")
        self.assertEqual((r.code, r.messages), (OK, []), r.stdout)
        self.assertEqual(kztest.names(archive), ["dir/other.txt", "top.txt"])

    def test_messages_for_empty_and_unmatched_items(self):
        cases = [
            ('""', NO_MATCH, 'no entry of "%s" matches: an empty item ("") names no entry; nothing was deleted.'),
            ('"x" "" "y" "tail.txt"', NO_MATCH,
             'no entry of "%s" matches: "x"; an empty item ("") names no entry; "y"; the other items were deleted.'),
        ]
        for items, code, text in cases:
            with self.subTest(items=items):
                archive = self.sample_archive()
                r = delete(archive, items, "--quiet")
                self.assertEqual(r.code, code)
                self.assertEqual([m[0] for m in r.messages], [MSG_WARNING])
                self.assertEqual(r.messages[0][3], "Kitezip warning: " + text % archive)
                os.remove(archive)


class DeleteAccess(EngineCase):
    def run_as_nobody(self, archive, items):
        proc = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                               kztest.DRIVER, kztest.LIBDIR, "zip", archive, items, "--quiet"],
                              capture_output=True, env=kztest.faultenv.environ(""))
        return kztest.Result(proc)

    def test_write_access_to_the_archive_itself(self):
        if os.geteuid() != 0 or not shutil.which("setpriv"):
            self.skipTest("needs root to act as another user")
        nobody = pwd.getpwnam("nobody").pw_uid
        os.chmod(self.dir, 0o755)
        cases = [
            # (what, owner of the archive, its mode, owner of its folder, folder mode, result, reason)
            ("own archive", nobody, 0o644, nobody, 0o755, OK, None),
            ("own read-only archive", nobody, 0o444, nobody, 0o755, kztest.WRITE, "cannot be written"),
            ("another user's archive in a shared folder", 0, 0o644, 0, 0o1777, kztest.WRITE, "cannot be written"),
            # Writable, but the shared folder's sticky bit forbids replacing it: said at once.
            ("another user's archive, writable by all", 0, 0o666, 0, 0o1777, kztest.WRITE,
             "cannot be replaced in its shared folder"),
            ("own archive in a folder of another user", nobody, 0o644, 0, 0o755, kztest.WRITE,
             "its folder cannot be written"),
        ]
        for what, owner, mode, folder_owner, folder_mode, code, reason in cases:
            with self.subTest(what):
                folder = self.path("f")
                os.mkdir(folder)
                archive = os.path.join(folder, "a.zip")
                shutil.copy(self.sample_archive("s.zip"), archive)
                os.chown(archive, owner, owner)
                os.chmod(archive, mode)
                os.chown(folder, folder_owner, folder_owner)
                os.chmod(folder, folder_mode)
                with open(archive, "rb") as f:
                    original = f.read()
                r = self.run_as_nobody(archive, '"tail.txt"')
                st = os.stat(archive)
                if code == OK:
                    self.assertEqual((r.code, r.messages), (OK, []), r.stdout + r.stderr)
                    self.assertNotIn("tail.txt", kztest.names(archive))
                    self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (owner, mode))
                else:
                    self.assertEqual(r.code, code, r.stdout + r.stderr)
                    self.assertEqual(len(r.messages), 1)
                    self.assertIn('"%s"' % archive, r.messages[0][3])
                    self.assertIn(reason, r.messages[0][3])
                    self.assertEqual(r.minors, [])  # refused before any copy
                    with open(archive, "rb") as f:
                        self.assertEqual(f.read(), original)
                self.assertEqual(os.listdir(folder), ["a.zip"])
                shutil.rmtree(folder)
                os.remove(self.path("s.zip"))


class DeleteTogether(EngineCase):
    """Deletes of one archive take turns; a writer that takes no lock is caught."""

    def test_two_deletes_at_once_both_stand(self):
        files = kztest.sample_files()
        for i in range(4):
            files["big%d.bin" % i] = os.urandom(3 << 20)
        source = self.sample_archive("source.zip", files=files)
        for round_ in range(12):
            with self.subTest(round=round_):
                archive = self.path("a.zip")
                shutil.copy(source, archive)
                procs = [subprocess.Popen([kztest.DRIVER, kztest.LIBDIR, "zip", archive, item, "--quiet"],
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                         for item in ('"big1.bin"', '"big2.bin"')]
                results = [kztest.Result(subprocess.CompletedProcess(p.args, p.wait(), *p.communicate()))
                           for p in procs]
                self.assertEqual([(r.code, r.messages) for r in results], [(OK, [])] * 2)
                left = kztest.names(archive)
                self.assertNotIn("big1.bin", left)
                self.assertNotIn("big2.bin", left)
                self.assertIn("big3.bin", left)
                self.assertEqual(kztest.unzip_t(archive), 0)
                self.assertEqual(kztest.strays(self.dir, ["a.zip", "source.zip"]), [])

    def hold_lock(self, archive):
        fd = os.open(archive, os.O_RDONLY)
        fcntl.flock(fd, fcntl.LOCK_EX)
        return fd

    def wait_for_polls(self, proc, count):
        """Reads the driver's output up to the count-th major callback; returns what it read."""
        seen, read = 0, b""
        while seen < count:
            line = proc.stdout.readline()
            self.assertTrue(line, "the delete ended while the archive was locked")
            self.assertFalse(line.startswith((b"minor", b"result")), line)
            seen += line.startswith(b"major ")
            read += line
        return read

    def test_a_waiting_delete_works_on_the_archive_it_then_finds(self):
        archive = self.sample_archive()
        old = self.path("old.zip")
        os.link(archive, old)
        with open(old, "rb") as f:
            old_bytes = f.read()
        newer = self.sample_archive("newer.zip", files={"tail.txt": b"new tail", "only-new.txt": b"n"})
        fd = self.hold_lock(archive)
        proc = subprocess.Popen([kztest.DRIVER, kztest.LIBDIR, "zip", archive, '"tail.txt"', "--quiet"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            before = self.wait_for_polls(proc, 3)
            os.replace(newer, archive)  # another delete's result, put in place while this one waits
        finally:
            os.close(fd)
        out, err = proc.communicate()
        out = before + out
        r = kztest.Result(subprocess.CompletedProcess(proc.args, proc.returncode, out, err))
        self.assertEqual((r.code, r.messages), (OK, []), out + err)
        # Said once each, around the wait; then the count of the delete that followed.
        self.assertEqual(r.states, [kztest.LOCK_WAIT, kztest.LOCK_WAIT_OVER, kztest.DELETED])
        self.assertEqual(r.deleted, [1])
        self.assertEqual(kztest.names(archive), ["only-new.txt"])
        with open(old, "rb") as f:
            self.assertEqual(f.read(), old_bytes)
        self.assertEqual(kztest.strays(self.dir, ["a.zip", "old.zip"]), [])

    def test_a_waiting_delete_can_be_cancelled(self):
        archive = self.sample_archive()
        with open(archive, "rb") as f:
            original = f.read()
        fd = self.hold_lock(archive)
        try:
            r = delete(archive, '"tail.txt"', "--cancel-major", 4)
        finally:
            os.close(fd)
        self.assertEqual((r.code, r.messages, r.minors), (kztest.CANCELLED, [], []))
        self.assertEqual(r.states, [kztest.LOCK_WAIT, kztest.LOCK_WAIT_OVER])  # a cancelled wait ends too
        with open(archive, "rb") as f:
            self.assertEqual(f.read(), original)
        self.assertEqual(kztest.strays(self.dir, ["a.zip"]), [])

    def test_a_writer_without_the_lock_is_caught_before_the_rename(self):
        archive = self.sample_archive()
        with open(archive, "rb") as f:
            original = f.read()
        # Another writer appends a byte once the new archive is closed, right before the check.
        # (The first entry: the last would go in place, with no new archive to close.)
        r = delete(archive, '"readme.txt"', "--quiet", faults="close=append")
        self.assertEqual(r.code, kztest.WRITE, r.stdout)
        self.assertEqual(len(r.messages), 1)
        self.assertIn("changed by something else", r.messages[0][3])
        with open(archive, "rb") as f:
            self.assertEqual(f.read(), original + b"X")  # the other writer's byte, nothing of ours
        self.assertEqual(kztest.strays(self.dir, ["a.zip"]), [])


if __name__ == "__main__":
    kztest.main()
