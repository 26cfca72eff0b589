"""Delete (zip action 2): what goes, what stays, and that what stays is untouched."""
import io
import os
import shutil
import stat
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

    def test_nothing_matched_leaves_the_file_untouched(self):
        archive = self.sample_archive()
        os.utime(archive, (1_000_000_000, 1_000_000_000))
        st = os.stat(archive)
        with open(archive, "rb") as f:
            original = f.read()
        r = delete(archive, '"a" "b"', "--quiet")
        self.assertEqual(r.code, NO_MATCH)
        self.assertEqual(len(r.messages), 1)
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
        for fault in ("", "no-copy-range"):
            archive = self.path("x%d.zip" % len(results))
            shutil.copy(source, archive)
            self.assertEqual(delete(archive, '"notes.md"', "--quiet", env={"KITEZIP_FAULT": fault}).code, OK)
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


if __name__ == "__main__":
    kztest.main()
