"""The end records, the zip64 locator and the extra fields, judged on archives that other
writers made (a few bytes changed in some, each case says which), with unzip -t, 7z t and
Python's zipfile beside the engine; where they part, the case says which one decides."""
import os
import struct
import subprocess
import zipfile

import kztest
from kztest import EngineCase, test, delete, OK, DAMAGED, BAD_ENTRIES, MSG_ERROR, MSG_WARNING


def seven_t(path):
    return subprocess.run(["7z", "t", path], capture_output=True).returncode


def seven_names(path):
    out = subprocess.run(["7z", "l", "-slt", path], capture_output=True, text=True).stdout
    return [line[len("Path = "):] for line in out.split("\n")[1:] if line.startswith("Path = ")][1:]


def python_reads(path):
    try:
        with zipfile.ZipFile(path) as z:
            return z.testzip() is None
    except (zipfile.BadZipFile, OSError, ValueError, NotImplementedError):
        return False


def locator(offset, disks=1, disk=0):
    """The 20 bytes of a zip64 end locator."""
    return b"PK\x06\x07" + struct.pack("<IQI", disk, offset, disks)


def end_record(blob):
    return blob.rfind(b"PK\x05\x06")


class Fixtures(EngineCase):
    def python_zip(self, name, last_comment=b"", data=b"some data\n" * 20):
        """Python's zipfile: a.txt (deflated), then b.bin (stored, data) whose
        central record's comment is last_comment, which ends right before the end record."""
        path = self.path(name)
        with zipfile.ZipFile(path, "w") as z:
            z.writestr("a.txt", b"hello zip world\n" * 100, zipfile.ZIP_DEFLATED)
            info = zipfile.ZipInfo("b.bin", (2020, 1, 1, 0, 0, 0))
            info.comment = last_comment
            z.writestr(info, data)
        return path

    def info_zip64(self, name):
        """Info-ZIP with -fz: zip64 end records whose end record keeps the real entry
        count and directory size, and marks the directory's offset."""
        root = self.path("src-" + name)
        kztest.make_tree(root, {"a.txt": b"alpha\n" * 300, "b.txt": b"beta\n" * 10})
        path = self.path(name)
        kztest.info_zip(path, root, ("-q", "-fz"), ("a.txt", "b.txt"))
        return path

    def changed(self, path, pos, new):
        with open(path, "r+b") as f:
            f.seek(pos)
            f.write(new)
        return path

    def blob(self, path):
        with open(path, "rb") as f:
            return f.read()


class StrayLocatorBytes(Fixtures):
    """The 20 bytes in front of the end record end the last central record's comment and
    happen to read as a zip64 locator. 7-Zip and the writer take the plain end record as
    it stands; Python's zipfile refuses a "locator" that counts several disks, and unzip -t
    one that points at no zip64 end record, so 7z t decides: with no zip64 end record
    where they point, they are no locator."""

    def test_stray_locators_leave_the_archive_sound(self):
        cases = [
            # (name, the comment's last bytes, where the locator points)
            ("points-at-a-local-header", lambda blob: locator(0)),
            ("points-past-the-file", lambda blob: locator(1 << 40)),
            ("several-disks", lambda blob: locator(0, disks=3)),
            ("another-disk", lambda blob: locator(0, disk=2, disks=3)),
        ]
        for name, make in cases:
            with self.subTest(name=name):
                path = self.python_zip(name + ".zip", last_comment=b"x" * 20)
                blob = self.blob(path)
                # the comment's 20 bytes are the last before the end record
                self.changed(path, end_record(blob) - 20, make(blob))
                self.assertEqual(seven_t(path), 0)
                r = test(path, "--quiet")
                self.assertEqual((r.code, r.texts()), (OK, []))
                self.assertEqual(delete(path, "a.txt", "--quiet").code, OK)
                # the comment and its bytes are kept: read back by 7-Zip, as above
                self.assertEqual(seven_names(path), ["b.bin"])
                self.assertEqual(seven_t(path), 0)

    def test_a_zip64_signature_whose_sizes_do_not_fit(self):
        # b.bin's stored data holds "PK\x06\x06" and a record length far beyond the file;
        # the stray locator points there.
        fake = b"PK\x06\x06" + struct.pack("<Q", 1 << 50) + b"\0" * 44
        path = self.python_zip("fake-record.zip", last_comment=b"x" * 20, data=fake)
        blob = self.blob(path)
        where = blob.find(b"PK\x06\x06")
        self.changed(path, end_record(blob) - 20, locator(where))
        self.assertEqual(seven_t(path), 0)
        r = test(path, "--quiet")
        self.assertEqual((r.code, r.texts()), (OK, []))

    def test_a_real_zip64_archive_still_needs_its_records(self):
        # Info-ZIP's -fz marks the directory's offset: the zip64 end record is needed, so
        # a locator or record that does not count is damage, named as it is. Two of the
        # three references refuse each (the third reads on from the end record's own
        # directory size, or ignores the record's length); the two decide.
        cases = [
            # (what changes, counted back from the end record, new bytes, words, who refuses)
            ("the locator's signature", 20, b"XX", "its end record refers to zip64 records that are missing",
             {"unzip", "7z", "python"}),
            ("the record's length", 20 + 56 - 4, struct.pack("<Q", 400), "its zip64 end record runs past its locator",
             {"unzip", "7z"}),
            ("the record's directory size", 20 + 56 - 40, struct.pack("<Q", 1 << 40),
             "its zip64 end record declares a central directory that does not fit in front of it",
             {"unzip", "python"}),
        ]
        for what, back, new, words, refusers in cases:
            with self.subTest(what=what):
                path = self.info_zip64("needs.zip")
                self.assertEqual((kztest.unzip_t(path), seven_t(path), python_reads(path)), (0, 0, True))
                self.assertEqual(test(path, "--quiet").code, OK)
                self.changed(path, end_record(self.blob(path)) - back, new)
                r = test(path, "--quiet")
                self.assertEqual(r.code, DAMAGED)
                self.assertIn("is damaged: " + words + ".", r.texts()[0])
                refused = {"unzip": kztest.unzip_t(path) != 0, "7z": seven_t(path) != 0,
                           "python": not python_reads(path)}
                self.assertEqual({k for k, v in refused.items() if v}, refusers)
                os.remove(path)


class EndRecordsThatDisagree(Fixtures):
    """Info-ZIP's -fz writes the real entry count and directory size into the end record
    beside its zip64 end record; one changed there contradicts the zip64 record. unzip -t
    and 7z t call it an error; Python's zipfile takes the zip64 values and reads on. The
    first two decide: the end record holds the same figures or the markers, never others."""

    def test_each_real_value_that_differs(self):
        cases = [
            # (name, offset in the end record, new bytes, what the message names)
            ("count", 10, struct.pack("<H", 3), "different entry counts (3 and 2)"),
            ("size", 12, struct.pack("<I", 7), "different central directory sizes (7 and"),
        ]
        for name, at, new, words in cases:
            with self.subTest(name=name):
                path = self.info_zip64(name + ".zip")
                self.assertEqual(test(path, "--quiet").code, OK)
                self.changed(path, end_record(self.blob(path)) + at, new)
                r = test(path, "--quiet")
                self.assertEqual(r.code, DAMAGED)
                self.assertEqual(len(r.messages), 1)
                self.assertIn("inconsistent headers: its end record and its zip64 end record declare " + words,
                              r.texts()[0])
                self.assertEqual((seven_t(path), kztest.unzip_t(path) != 0), (2, True))


class WordsThatStateFacts(Fixtures):
    """Damage as 7z t judges it (unzip -t accepts the short comment, Python's zipfile too),
    each message naming what is wrong rather than what it seemed."""

    def test_whole_archive_faults_named_as_they_are(self):
        def stray_byte(path):
            # one byte between the central directory and the end record
            blob = self.blob(path)
            e = end_record(blob)
            with open(path, "wb") as f:
                f.write(blob[:e] + b"\0" + blob[e:])

        def comment_cut(path):
            # an archive comment of 40 bytes, of which the file holds 25
            with zipfile.ZipFile(path, "a") as z:
                z.comment = b"c" * 40
            with open(path, "r+b") as f:
                f.truncate(os.path.getsize(path) - 15)

        cases = [
            (stray_byte, "1 byte of unknown data lies between its central directory and its end records"),
            (comment_cut, "its archive comment is cut short: its end record declares 40 bytes of comment, "
                          "the file holds 25"),
        ]
        for make, words in cases:
            with self.subTest(case=make.__name__):
                path = self.python_zip(make.__name__ + ".zip")
                make(path)
                r = test(path, "--quiet")
                self.assertEqual(r.code, DAMAGED)
                self.assertEqual(r.messages[0][0], MSG_ERROR)
                self.assertIn("is damaged: " + words + ".", r.texts()[0])
                self.assertEqual(seven_t(path), 2)


def with_extra(path, where, extra, name=b"b.bin", fixed=None):
    """Rewrites the archive so that entry name's local (where "local") or central header
    has this extra field, every offset after it moved; fixed: {offset: bytes} changed in
    that header's fixed part."""
    with open(path, "rb") as f:
        blob = bytearray(f.read())
    e = end_record(blob)
    count, cd_size, cd_off = struct.unpack("<HII", blob[e + 10:e + 20])
    entries, pos = [], cd_off
    for _ in range(count):
        n, x, c = struct.unpack("<HHH", blob[pos + 28:pos + 34])
        entries.append(bytearray(blob[pos:pos + 46 + n + x + c]))
        pos += 46 + n + x + c
    body, central = bytearray(), bytearray()
    for rec in entries:
        n, x, c = struct.unpack("<HHH", rec[28:34])
        off = struct.unpack("<I", rec[42:46])[0]
        ln, lx = struct.unpack("<HH", blob[off + 26:off + 30])
        comp = struct.unpack("<I", rec[20:24])[0]
        local = bytearray(blob[off:off + 30 + ln + lx + comp])
        ours = rec[46:46 + n] == name
        if ours and where == "local":
            local = local[:30 + ln] + extra + local[30 + ln + lx:]
            local[28:30] = struct.pack("<H", len(extra))
            for at, new in (fixed or {}).items():
                local[at:at + len(new)] = new
        rec[42:46] = struct.pack("<I", len(body))
        if ours and where == "central":
            rec = rec[:46 + n] + extra + rec[46 + n + x:]
            rec[30:32] = struct.pack("<H", len(extra))
            for at, new in (fixed or {}).items():
                rec[at:at + len(new)] = new
        body += local
        central += rec
    end = blob[e:e + 12] + struct.pack("<II", len(central), len(body)) + blob[e + 20:]
    with open(path, "wb") as f:
        f.write(bytes(body + central + end))


class ExtraFieldsThatRunPastTheirEnd(Fixtures):
    """One judgement wherever the field sits: a remark where the entry is found, sized and
    checked without the field, damage where its zip64 sizes are needed. 7z t decides, as it
    judges both headers alike: a warning for the harmless ones, an error where the sizes are
    lost. unzip -t warns of the local one only and misses the cut central zip64 field;
    Python's zipfile refuses every overrun in a central header and none in a local one."""

    # a field of id 0xCAFE that claims 16 bytes where 4 follow
    OVERRUN = struct.pack("<HH", 0xCAFE, 16) + b"abcd"
    # a zip64 field that claims 16 bytes where 4 follow, the sizes escaped beside it
    ZIP64_CUT = struct.pack("<HH", 1, 16) + b"abcd"

    def test_each_header_each_need(self):
        cases = [
            # (where, extra, fixed-part changes, code, words); the sizes escaped in the last two
            ("central", self.OVERRUN, None, OK,
             'the extra field of entry "b.bin" runs past its end in its central header'),
            ("local", self.OVERRUN, None, OK,
             'the extra field of entry "b.bin" runs past its end in its local header'),
            ("central", self.ZIP64_CUT, {20: b"\xff" * 8}, DAMAGED,
             'the extra field of entry "b.bin" runs past its end, and the zip64 values the entry needs with it'),
            ("local", self.ZIP64_CUT, {18: b"\xff" * 8}, BAD_ENTRIES,
             '"b.bin": broken headers: it has a zip64 field that runs past the end of its local header\'s '
             'extra field'),
        ]
        for where, extra, fixed, code, words in cases:
            with self.subTest(where=where, code=code):
                path = self.python_zip("%s-%d.zip" % (where, code))
                with_extra(path, where, extra, fixed=fixed)
                r = test(path, "--quiet")
                self.assertEqual(r.code, code, r.texts())
                self.assertEqual(len(r.messages), 1)
                self.assertEqual(r.messages[0][0], MSG_WARNING if code == OK else MSG_ERROR)
                self.assertIn(words, r.texts()[0])
                self.assertEqual(seven_t(path), 0 if code == OK else 2)


class SplitArchives(Fixtures):
    """zip -s writes NAME.z01, NAME.z02, ..., NAME.zip; a test reads the volumes in order as
    one archive, from whichever of them it is given, as 7-Zip does. 7z t decides: unzip and
    Python's zipfile cannot read split sets, and Info-ZIP 3.0's own join (zip -s 0 --out)
    loses bytes of the entry that spans the volumes here."""

    def split_set(self, name="s"):
        root = self.path("src-" + name)
        rnd = __import__("random").Random(7)
        kztest.make_tree(root, {"a.txt": b"hello split world\n" * 3000, "d/": b"",
                                "d/r.bin": bytes(rnd.getrandbits(8) for _ in range(150000)),
                                "z.txt": b"last\n"})
        path = self.path(name + ".zip")
        kztest.info_zip(path, root, ("-q", "-r", "-s", "64k"))
        volumes = [self.path(name + v) for v in (".z01", ".z02", ".zip")]
        self.assertTrue(all(os.path.exists(v) for v in volumes))
        return volumes

    def test_every_volume_tests_the_whole_set(self):
        volumes = self.split_set()
        self.assertEqual(seven_t(volumes[-1]), 0)
        listed = sorted(n.rstrip("/") for n in seven_names(volumes[-1]))
        for named in volumes:
            with self.subTest(named=os.path.basename(named)):
                r = test(named)
                self.assertEqual(r.code, OK, r.texts())
                self.assertEqual(r.texts(), ['Kitezip info: "%s" is sound: 4 entries tested.' % named])
                tested = sorted(item[len("Testing: "):].rstrip("/") for p, item in r.minors if p == 100)
                self.assertEqual(tested, listed)

    def test_damage_in_a_volume_is_named(self):
        volumes = self.split_set()
        # a byte in the middle of the second volume: inside d/r.bin's data, which spans the first two
        size = os.path.getsize(volumes[1])
        with open(volumes[1], "r+b") as f:
            f.seek(size // 2)
            byte = f.read(1)
            f.seek(size // 2)
            f.write(bytes([byte[0] ^ 0xFF]))
        self.assertEqual(seven_t(volumes[-1]), 2)
        for named in (volumes[0], volumes[-1]):
            r = test(named, "--quiet")
            self.assertEqual(r.code, BAD_ENTRIES)
            self.assertIn('"d/r.bin": bad CRC', r.texts()[0])

    def test_a_missing_volume_is_named_not_damage(self):
        for missing, named in ((1, 2), (0, 2), (1, 0), (2, 0)):
            volumes = self.split_set("m%d%d" % (missing, named))
            with self.subTest(missing=os.path.basename(volumes[missing]), named=os.path.basename(volumes[named])):
                os.remove(volumes[missing])
                self.assertNotEqual(seven_t(volumes[named]), 0)
                r = test(volumes[named], "--quiet")
                self.assertEqual(r.code, kztest.OPEN)
                self.assertEqual(r.texts(), ['Kitezip error: the archive "%s" cannot be opened: its volume %s is missing.'
                                             % (volumes[named], os.path.basename(volumes[missing]))])

    def test_a_delete_is_refused_and_the_volumes_untouched(self):
        volumes = self.split_set()
        before = [self.blob(v) for v in volumes]
        r = delete(volumes[-1], "a.txt", "--quiet")
        self.assertEqual(r.code, kztest.WRITE)
        self.assertIn("it is split into 3 volumes, and a delete rewrites an archive of one file only; "
                      "its volumes are left as they are", r.texts()[0])
        self.assertEqual([self.blob(v) for v in volumes], before)
        self.assertEqual(kztest.strays(self.dir, [os.path.basename(v) for v in volumes] + ["src-s"]), [])
        self.assertEqual(test(volumes[-1], "--quiet").code, OK)


if __name__ == "__main__":
    kztest.main()
