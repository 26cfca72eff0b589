"""Test (unzip action 8 with the test flag): sound archives pass quietly, every kind of damage is named."""
import io
import os
import random
import re
import shutil
import struct
import subprocess
import zipfile
import zlib

import kztest
from kztest import (EngineCase, data_offset, test, OK, BAD_ACTION, NO_ARCHIVE, OPEN, NOT_ZIP, DAMAGED, BAD_ENTRIES,
                    UNCHECKED, NO_MATCH, MSG_ERROR, MSG_WARNING, MSG_INFO)


def flip(path, offset):
    with open(path, "r+b") as f:
        f.seek(offset)
        b = f.read(1)
        f.seek(offset)
        f.write(bytes([b[0] ^ 0xFF]))


class SoundArchives(EngineCase):
    def test_sound_archive(self):
        archive = self.sample_archive()
        r = test(archive, "--quiet")
        self.assertEqual((r.code, r.messages), (OK, []))
        r = test(archive)
        self.assertEqual(r.code, OK)
        self.assertEqual([m[0] for m in r.messages], [MSG_INFO])
        self.assertTrue(r.messages[0][3].startswith("Kitezip info: "))

    def test_pattern_selects_entries(self):
        archive = self.sample_archive()
        all_names = set(kztest.names(archive))
        cases = [("*.*", all_names), ("-", all_names), ("", all_names), ("*.txt", {n for n in all_names if n.endswith(".txt")}),
                 ("data/*", {n for n in all_names if n.startswith("data/")}), ("readme.txt", {"readme.txt"})]
        for pattern, expected in cases:
            with self.subTest(pattern=pattern):
                r = test(archive, "--quiet", "--pattern", pattern)
                self.assertEqual(r.code, OK)
                tested = {item[len("Testing: "):] for _, item in r.minors}
                self.assertEqual(tested, expected)
        r = test(archive, "--quiet", "--pattern", "nothing*")
        self.assertEqual(r.code, NO_MATCH)
        self.assertEqual(r.messages[0][0], MSG_WARNING)

    def test_never_writes(self):
        archive = self.sample_archive()
        st = os.stat(archive)
        test(archive)
        self.assertEqual(os.stat(archive).st_mtime_ns, st.st_mtime_ns)
        self.assertEqual(kztest.strays(self.dir, ["a.zip"]), [])


class DamagedArchives(EngineCase):
    def one_message(self, r, code, msg_id, *fragments):
        self.assertEqual(r.code, code, r.stdout)
        self.assertEqual(len(r.messages), 1, r.stdout)
        self.assertEqual(r.messages[0][0], msg_id)
        self.assertCleanMessages(r)
        for fragment in fragments:
            self.assertIn(fragment, r.messages[0][3])

    def test_flipped_data_byte(self):
        rnd = random.Random(3)
        words = [b"alpha", b"beta", b"gamma", b"delta", b"kappa", b"omega", b"\n"]
        text = b" ".join(rnd.choice(words) for _ in range(700_000))  # ~3.5 MB, read in chunks
        cases = [(zipfile.ZIP_STORED, "stored.bin", b"some data to damage " * 2000),
                 (zipfile.ZIP_DEFLATED, "deflated.txt", b"some data to damage " * 2000),
                 (zipfile.ZIP_STORED, "big-stored.bin", text),
                 (zipfile.ZIP_DEFLATED, "big-deflated.txt", text),
                 # Many MiB: inflated in several chunks, with progress between them.
                 (zipfile.ZIP_DEFLATED, "huge-deflated.txt", text * 20)]
        for method, name, payload in cases:
            with self.subTest(name=name):
                archive = self.path(name + ".zip")
                with zipfile.ZipFile(archive, "w", method) as z:
                    z.writestr("ok.txt", b"fine " * 100)
                    z.writestr(name, payload)
                    z.writestr("after.txt", b"fine too " * 100)
                self.assertEqual(test(archive, "--quiet").code, OK)
                off, size = data_offset(archive, name)
                flip(archive, off + size // 2)
                # Info-ZIP agrees that the archive is damaged.
                self.assertNotEqual(kztest.unzip_t(archive), 0)
                r = test(archive, "--quiet")
                self.one_message(r, BAD_ENTRIES, MSG_ERROR, archive, name)
                self.assertNotIn("ok.txt", r.messages[0][3])
                self.assertNotIn("after.txt", r.messages[0][3])
                if method == zipfile.ZIP_STORED:
                    self.assertIn("bad CRC", r.messages[0][3])

    def test_empty_entry_with_a_crc(self):
        # Nothing to read, yet its CRC is still held against the CRC of no bytes.
        archive = self.path("empty-crc.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("folder/", b"")
            z.writestr("empty.txt", b"")
            z.writestr("full.txt", b"data")
        data = bytearray(open(archive, "rb").read())
        for sig, name_at, crc_at in ((b"PK\x03\x04", 30, 14), (b"PK\x01\x02", 46, 16)):
            at = data.find(sig)
            while at >= 0:
                if data[at + name_at:at + name_at + 9] == b"empty.txt":
                    struct.pack_into("<I", data, at + crc_at, 0x12345678)
                at = data.find(sig, at + 4)
        with open(archive, "wb") as f:
            f.write(data)
        self.assertNotEqual(kztest.unzip_t(archive), 0)
        r = test(archive, "--quiet")
        self.one_message(r, BAD_ENTRIES, MSG_ERROR, '"empty.txt": bad CRC')
        self.assertNotIn("folder/", r.messages[0][3])

    def test_declared_sizes_that_lie(self):
        # The central and local headers both claim another size than the data has.
        for method in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
            for delta in (-1, +1, +5_000_000):
                with self.subTest(method=method, delta=delta):
                    archive = self.path("lie.zip")
                    with zipfile.ZipFile(archive, "w", method) as z:
                        z.writestr("x.txt", b"0123456789" * 1000)
                    with open(archive, "r+b") as f:
                        blob = f.read()
                        for sig, at in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
                            pos = blob.find(sig) + at
                            f.seek(pos)
                            f.write(struct.pack("<I", 10000 + delta))
                    r = test(archive, "--quiet")
                    self.assertIn(r.code, (BAD_ENTRIES, DAMAGED), r.stdout)
                    self.assertEqual(len(r.messages), 1)
                    self.assertCleanMessages(r)
                    os.remove(archive)

    def test_whole_archive_problems(self):
        good = self.sample_archive()
        with open(good, "rb") as f:
            blob = f.read()
        fifo = self.path("fifo.zip")
        os.mkfifo(fifo)
        cases = [
            ("truncated.zip", blob[: len(blob) // 2], DAMAGED, "truncated"),
            ("text.zip", b"this is not a zip archive\n" * 20, NOT_ZIP, "is not a zip archive"),
            ("empty.zip", b"", NOT_ZIP, "is not a zip archive"),
            ("cut-cd.zip", blob[:-30] + blob[-22:], DAMAGED, "damaged"),
        ]
        for name, data, code, fragment in cases:
            with self.subTest(name=name):
                path = self.path(name)
                with open(path, "wb") as f:
                    f.write(data)
                self.one_message(test(path, "--quiet"), code, MSG_ERROR, path, fragment)
        others = [
            (self.path("missing.zip"), NO_ARCHIVE, "does not exist"),
            ("", NO_ARCHIVE, "no archive was named"),
            (self.dir, OPEN, "is a directory"),
            ("/dev/null", OPEN, "not a regular file"),
            (fifo, OPEN, "not a regular file"),
            (self.path("a.zip", "x.zip"), NO_ARCHIVE, "not a directory"),
        ]
        for path, code, fragment in others:
            with self.subTest(path=path):
                self.one_message(test(path, "--quiet", timeout=20), code, MSG_ERROR, fragment)

    def test_unreadable(self):
        if os.geteuid() == 0:
            self.skipTest("root reads every file")
        archive = self.sample_archive()
        os.chmod(archive, 0)
        self.one_message(test(archive, "--quiet"), OPEN, MSG_ERROR, "Permission denied")

    def test_encrypted_entry_is_not_checked(self):
        root = self.path("src")
        kztest.make_tree(root, {"secret.txt": b"secret " * 100, "open.txt": b"open"})
        archive = self.path("enc.zip")
        subprocess.run(["zip", "-q", "-P", "pw", archive, "secret.txt"], cwd=root, check=True)
        subprocess.run(["zip", "-q", archive, "open.txt"], cwd=root, check=True)
        r = test(archive, "--quiet")
        self.one_message(r, UNCHECKED, MSG_WARNING, "secret.txt", "encrypted")
        self.assertTrue(r.messages[0][3].startswith("Kitezip warning: "))
        self.assertNotIn("open.txt", r.messages[0][3])

    def test_local_header_that_disagrees(self):
        archive = self.path("local.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            for name in ("first.txt", "renamed.txt", "last.txt"):
                z.writestr(name, name.encode() * 300)
        with open(archive, "r+b") as f:
            blob = f.read()
            f.seek(blob.find(b"renamed.txt"))  # the local header's copy of the name
            f.write(b"R")
        r = test(archive, "--quiet")
        self.one_message(r, BAD_ENTRIES, MSG_ERROR, '"renamed.txt": inconsistent headers')
        self.assertNotIn("first.txt", r.messages[0][3])
        self.assertNotIn("last.txt", r.messages[0][3])
        self.assertEqual({item for _, item in r.minors},
                         {"Testing: first.txt", "Testing: renamed.txt", "Testing: last.txt"})

    def test_unsupported_method_is_not_checked(self):
        archive = self.path("method.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
            z.writestr("odd.bin", b"odd" * 100)
            z.writestr("plain.txt", b"plain")
        with open(archive, "r+b") as f:
            blob = f.read()
            for sig, at in ((b"PK\x03\x04", 8), (b"PK\x01\x02", 10)):
                f.seek(blob.find(sig) + at)
                f.write(struct.pack("<H", 77))  # a method number nobody uses
        r = test(archive, "--quiet")
        self.one_message(r, UNCHECKED, MSG_WARNING, "odd.bin", "compression method")
        self.assertNotIn("plain.txt", r.messages[0][3])

    def test_at_most_ten_entries_are_named(self):
        archive = self.path("many.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
            for i in range(14):
                z.writestr("e%02d" % i, b"x" * 300)
        for i in range(14):
            off, size = data_offset(archive, "e%02d" % i)
            flip(archive, off + 10)
        r = test(archive, "--quiet")
        # One clause per entry, separated, on one line.
        self.one_message(r, BAD_ENTRIES, MSG_ERROR, '"e00": bad CRC; "e01": bad CRC;', '"e09": bad CRC; and 4 more damaged entries.')
        self.assertNotIn("e10", r.messages[0][3])
        self.assertNotIn("\n", r.messages[0][3])

    def test_findings_kept_apart(self):
        # Damage, entries not checked and remarks, each kind under its own words, in that order,
        # whatever order the entries have in the archive.
        import zlib
        text = b"middle " * 300
        packer = zlib.compressobj(9, zlib.DEFLATED, -15)
        deflated = bytearray(packer.compress(text) + packer.flush())
        deflated[len(deflated) // 2] ^= 0xFF
        # LZMA whose header asks for a 512 MiB dictionary, for 300 MiB of data.
        lzma_head = struct.pack("<BBHB", 9, 20, 5, 0x5D) + struct.pack("<I", 512 << 20)
        archive = self.path("mixed.zip")
        kztest.raw_zip(archive, [("a.txt", 0, b"secret", b"secret"), ("b.bin", 14, b"", lzma_head + bytes(16)),
                                 ("m.txt", 8, text, bytes(deflated)), ("c.bin", 77, b"odd", b"odd")])
        with open(archive, "r+b") as f:
            blob = bytearray(f.read())
            for sig, flags, size in ((b"PK\x03\x04", 6, 22), (b"PK\x01\x02", 8, 24)):
                first = blob.find(sig)
                struct.pack_into("<H", blob, first + flags, 1)  # a.txt: encrypted
                struct.pack_into("<I", blob, blob.find(sig, first + 4) + size, 300 << 20)  # b.bin's size
            f.seek(0)
            f.write(blob + b"\0" * 10)
        # Others find the damage too.
        self.assertNotEqual(seven_zip_t(archive), 0)
        r = test(archive, "--quiet")
        self.one_message(r, BAD_ENTRIES, MSG_ERROR)
        self.assertCleanMessages(r)
        self.assertRegex(r.messages[0][3], r'has damaged entries: "m\.txt": (bad CRC|damaged compressed data[^;]*); '
                         r'not checked: "a\.txt" \(encrypted\), "b\.bin" \(needs 300 MiB\), '
                         r'"c\.bin" \(unsupported compression method 77\); '
                         r'10 bytes of unknown data follow the archive\.$')
        # Without the damage: a warning, and the list under the warning's own headline.
        kztest.raw_zip(archive, [("a.txt", 0, b"secret", b"secret"), ("c.bin", 77, b"odd", b"odd")])
        with open(archive, "r+b") as f:
            blob = bytearray(f.read())
            for sig, flags in ((b"PK\x03\x04", 6), (b"PK\x01\x02", 8)):
                struct.pack_into("<H", blob, blob.find(sig) + flags, 1)
            f.seek(0)
            f.write(blob + b"\0" * 10)
        r = test(archive, "--quiet")
        self.one_message(r, UNCHECKED, MSG_WARNING)
        self.assertRegex(r.messages[0][3], r'^Kitezip warning: some entries of "[^"]*" could not be checked: '
                         r'"a\.txt" \(encrypted\), "c\.bin" \(unsupported compression method 77\); '
                         r'10 bytes of unknown data follow the archive\.$')

    def test_damage_among_many_small_entries(self):
        # Small entries are checked by two threads in a race; every verdict must
        # still land on its own entry. Info-ZIP's unzip -t names the same ones.
        rnd = random.Random(11)
        words = [b"alpha", b"beta", b"gamma", b"delta", b"\n"]
        archive = self.path("small.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            for i in range(3000):
                size = rnd.randint(200, 6000)
                z.writestr("d%d/e%04d.txt" % (i % 7, i), b" ".join(rnd.choice(words) for _ in range(size // 5)))
        names = zipfile.ZipFile(archive).namelist()
        for round_ in range(3):
            with self.subTest(round=round_):
                damaged = self.path("damaged%d.zip" % round_)
                shutil.copy(archive, damaged)
                bad = sorted(rnd.sample(range(len(names)), 6))
                for i in bad:
                    off, size = data_offset(damaged, names[i])
                    flip(damaged, off + size - 3)
                listed = subprocess.run(["unzip", "-t", damaged], capture_output=True, text=True).stdout
                by_unzip = {n for n in names if ("testing: %s " % n) in listed and
                            "OK" not in listed.split("testing: %s " % n)[1].split("\n")[0]}
                self.assertEqual(by_unzip, {names[i] for i in bad})
                r = test(damaged, "--quiet")
                self.one_message(r, BAD_ENTRIES, MSG_ERROR)
                named = {n for n in names if '"%s"' % n in r.messages[0][3]}
                self.assertEqual(named, by_unzip)

    def test_overlapping_entries(self):
        # Entry "two" lies inside the stored data of entry "one": a small zip
        # stored whole, with a second central record pointing into it.
        inner = io.BytesIO()
        with zipfile.ZipFile(inner, "w", zipfile.ZIP_STORED) as z:
            z.writestr("two", b"2" * 50)
        inner = inner.getvalue()
        archive = self.path("overlap.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
            z.writestr("one", inner)
        self.assertEqual(test(archive, "--quiet").code, OK)
        one_data, _ = data_offset(archive, "one")
        with open(archive, "rb") as f:
            blob = f.read()
        eocd = blob.rfind(b"PK\x05\x06")
        count, cd_size, cd_off = struct.unpack("<HII", blob[eocd + 10:eocd + 20])
        inner_cd = inner.find(b"PK\x01\x02")
        record = bytearray(inner[inner_cd:inner_cd + 46 + 3])
        record[42:46] = struct.pack("<I", one_data)
        cd = blob[cd_off:cd_off + cd_size] + bytes(record)
        end = blob[eocd:eocd + 8] + struct.pack("<HHII", count + 1, count + 1, len(cd), cd_off) + blob[eocd + 20:]
        with open(archive, "wb") as f:
            f.write(blob[:cd_off] + cd + end)
        with open(archive, "rb") as f:
            original = f.read()
        self.one_message(test(archive, "--quiet"), DAMAGED, MSG_ERROR, "share their bytes")
        self.one_message(kztest.delete(archive, '"two"', "--quiet"), DAMAGED, MSG_ERROR, "share their bytes")
        with open(archive, "rb") as f:
            self.assertEqual(f.read(), original)

    def test_absurd_entry_count(self):
        archive = self.sample_archive()
        with open(archive, "r+b") as f:
            blob = f.read()
            eocd = blob.rfind(b"PK\x05\x06")
            f.seek(eocd + 8)
            f.write(struct.pack("<HH", 0xFFFE, 0xFFFE))
        self.one_message(test(archive, "--quiet"), DAMAGED, MSG_ERROR, "declares more entries")

    def test_random_damage_never_crashes(self):
        base = self.sample_archive()
        with open(base, "rb") as f:
            blob = bytearray(f.read())
        rnd = random.Random(7)
        path = self.path("fuzz.zip")
        for round_ in range(120):
            data = bytearray(blob)
            for _ in range(rnd.randint(1, 8)):
                data[rnd.randrange(len(data))] = rnd.randrange(256)
            if round_ % 5 == 0:
                data = data[: rnd.randrange(len(data))]
            with open(path, "wb") as f:
                f.write(data)
            for side in ("unzip", "zip"):
                r = kztest.run(side, path, *(['"readme.txt"'] if side == "zip" else []), "--quiet", timeout=30)
                self.assertEqual(r.exit, 0, (round_, side, r.stderr))
                self.assertIn(r.code, range(0, 15), (round_, side))
                self.assertCleanMessages(r)
                self.assertLessEqual(len(r.messages), 1)

    def test_extraction_is_refused(self):
        archive = self.sample_archive()
        r = test(archive, "--no-test-flag")
        self.one_message(r, BAD_ACTION, MSG_ERROR, "extraction is not supported")


def text_payload(seed, words):
    rnd = random.Random(seed)
    vocabulary = [b"alpha", b"beta", b"gamma", b"delta", b"kappa", b"omega", b"\n"]
    return b" ".join(rnd.choice(vocabulary) for _ in range(words))


def python_reads(archive):
    """None when Python's zipfile reads every entry back with its CRC, else the first bad name."""
    try:
        with zipfile.ZipFile(archive) as z:
            return z.testzip()
    except Exception as e:  # whatever the decoder raises on damage
        return "error: %s" % e


def seven_zip_t(archive):
    return subprocess.run(["7z", "t", archive], capture_output=True).returncode


class Unseekable(io.RawIOBase):
    """A write-only stream without seek, as a pipe is: zipfile then writes data descriptors."""

    def __init__(self, path):
        self.f = open(path, "wb")

    def writable(self):
        return True

    def write(self, b):
        return self.f.write(b)

    def close(self):
        self.f.close()
        super().close()


class WhatTheFormatAllows(EngineCase):
    """Archives other writers make every day test silent, and damage in them is still found."""

    FILES = {"docs/readme.txt": b"read me\n" * 500, "docs/empty.txt": b"", "bin/r.bin": os.urandom(40000),
             "big.txt": text_payload(5, 300_000), "z/last.txt": b"last"}

    def make(self, kind):
        root = self.path("src")
        if not os.path.isdir(root):
            kztest.make_tree(root, self.FILES)
        archive = self.path(kind + ".zip")
        if kind == "bsdtar":
            subprocess.run(["bsdtar", "--format", "zip", "-cf", archive] + sorted(os.listdir(root)), cwd=root,
                           check=True)
        elif kind == "zip-stream":
            subprocess.run("zip -q -r - . | cat > '%s'" % archive, shell=True, cwd=root, check=True)
        elif kind == "python-stream":
            with zipfile.ZipFile(Unseekable(archive), "w", zipfile.ZIP_DEFLATED) as z:
                for name, data in self.FILES.items():
                    z.writestr(name, data)
        elif kind.startswith("sfx"):
            plain = self.path("plain.zip")
            kztest.info_zip(plain, root)
            with open("/usr/bin/unzipsfx", "rb") as f, open(plain, "rb") as g:
                stub, body = f.read(), g.read()
            with open(archive, "wb") as f:
                f.write(stub + body)
            if kind == "sfx-absolute":
                subprocess.run(["zip", "-q", "-A", archive], check=True)
        return archive

    KINDS = ["bsdtar", "zip-stream", "python-stream", "sfx-relative", "sfx-absolute"]

    def test_sound_archives_from_other_writers_test_silent(self):
        for kind in self.KINDS:
            with self.subTest(kind=kind):
                archive = self.make(kind)
                self.assertIsNone(python_reads(archive))
                if kind != "sfx-relative":  # unzip warns about the uncounted prefix, and reads it
                    self.assertEqual(kztest.unzip_t(archive), 0)
                if not kind.startswith("sfx"):
                    self.assertEqual(seven_zip_t(archive), 0)
                r = test(archive, "--quiet")
                self.assertEqual((r.code, r.messages), (OK, []), r.stdout)
                tested = {item[len("Testing: "):] for _, item in r.minors}
                self.assertEqual(tested, set(kztest.names(archive)))

    def test_damage_in_them_is_named(self):
        for kind in self.KINDS:
            with self.subTest(kind=kind):
                archive = self.make(kind)
                # The local header of big.txt comes first; its data is far longer than 3000 bytes.
                with open(archive, "rb") as f:
                    blob = f.read()
                local = blob.find(b"big.txt") - 30
                n, e = struct.unpack_from("<HH", blob, local + 26)
                flip(archive, local + 30 + n + e + 3000)
                self.assertNotEqual(kztest.unzip_t(archive), 0)
                r = test(archive, "--quiet")
                self.assertEqual(r.code, BAD_ENTRIES, r.stdout)
                self.assertEqual(len(r.messages), 1)
                text = r.messages[0][3]
                self.assertIn('"big.txt": ', text)
                for other in ("docs/readme.txt", "bin/r.bin", "z/last.txt"):
                    self.assertNotIn(other, text)

    def test_remarks_are_warnings_not_damage(self):
        plain = self.sample_archive()
        with open(plain, "rb") as f:
            blob = f.read()
        trailing = self.path("trailing.zip")
        with open(trailing, "wb") as f:
            f.write(blob + os.urandom(4096))
        twice = self.path("twice.zip")
        import warnings
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            with zipfile.ZipFile(twice, "w") as z:
                z.writestr("same", b"first")
                z.writestr("same", b"second")
                z.writestr("other", b"x")
        cases = [(trailing, ["4096 bytes of unknown data follow the archive"]),
                 (twice, ['more than one entry is named "same"'])]
        for archive, fragments in cases:
            with self.subTest(archive=os.path.basename(archive)):
                self.assertIsNone(python_reads(archive))
                r = test(archive, "--quiet")
                self.assertEqual(r.code, OK, r.stdout)
                self.assertEqual([m[0] for m in r.messages], [MSG_WARNING])
                self.assertCleanMessages(r)
                text = r.messages[0][3]
                self.assertTrue(text.startswith("Kitezip warning: "), text)
                self.assertIn("is sound", text)
                for fragment in fragments:
                    self.assertIn(fragment, text)
        # Both entries of one name are read: damage in the second one is found.
        r = test(twice, "--quiet")
        self.assertEqual(r.minors.count((0, "Testing: same")), 2)
        with zipfile.ZipFile(twice) as z:
            second = z.infolist()[1]
        with open(twice, "rb") as f:
            f.seek(second.header_offset + 26)
            n, e = struct.unpack("<HH", f.read(4))
        flip(twice, second.header_offset + 30 + n + e)
        r = test(twice, "--quiet")
        self.assertEqual(r.code, BAD_ENTRIES)
        self.assertIn('"same": bad CRC; more than one entry is named "same".', r.messages[0][3])

    def test_repeated_names_among_many(self):
        # Enough entries that the name table is far larger than a few probes, and
        # names that differ only in their last byte or their length.
        names = ["d%03d/f%05d" % (i % 97, i) for i in range(60000)]
        rng = random.Random(7)
        for name, copies in (("d011/f00011", 1), ("d000/f59946", 2), ("d042/f31180", 1)):
            for _ in range(copies):
                names.insert(rng.randrange(len(names) + 1), name)
        names.insert(rng.randrange(len(names)), "d011/f0001")
        many = self.path("many-twice.zip")
        import warnings
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            with zipfile.ZipFile(many, "w") as z:
                for name in names:
                    z.writestr(name, b"")
        seen, expected = set(), []
        with zipfile.ZipFile(many) as z:
            for info in z.infolist():
                if info.filename in seen and info.filename not in expected:
                    expected.append(info.filename)
                seen.add(info.filename)
        # Listed in the order of each name's first entry.
        first = {}
        for k, name in enumerate(names):
            first.setdefault(name, k)
        expected.sort(key=first.get)
        r = test(many, "--quiet")
        self.assertEqual(r.code, OK, r.stdout)
        text = r.messages[0][3]
        listed = re.findall(r'more than one entry is named "([^"]*)"', text)
        self.assertEqual(listed, expected)


    def test_records_of_every_length_across_the_directory(self):
        # Records of up to 130 KB among short ones, some with a Unicode Path field,
        # in a central directory of several MB: every name read as meant, in order.
        rng = random.Random(11)
        archive = self.path("long-records.zip")
        shown = []
        with zipfile.ZipFile(archive, "w") as z:
            for i in range(400):
                info = zipfile.ZipInfo("entry-%04d" % i)
                size = rng.choice((0, 10, 65_000))
                info.extra = struct.pack("<HH", 0xCAFE, size) + bytes(size)
                info.comment = bytes(rng.choice((0, 65_000)))
                name = "entry-%04d" % i
                if i % 7 == 0:  # the name as meant lies in the record itself
                    name = "\u00fcnicode-%04d" % i
                    meant = name.encode()
                    info.extra += struct.pack("<HHBI", 0x7075, 5 + len(meant), 1,
                                              zlib.crc32(info.filename.encode())) + meant
                z.writestr(info, b"x" * i)
                shown.append(name)
        r = test(archive, "--quiet")
        self.assertEqual(r.code, OK, r.messages)
        self.assertEqual([item for p, item in r.minors if p == 0], ["Testing: " + n for n in shown])
        # A broken record deep in the directory still reads as one.
        with open(archive, "rb") as f:
            data = bytearray(f.read())
        at = [m.start() for m in re.finditer(rb"PK\x01\x02", bytes(data))][300]
        data[at + 1] ^= 0xFF
        with open(archive, "wb") as f:
            f.write(data)
        r = test(archive, "--quiet")
        self.assertEqual(r.code, DAMAGED)
        self.assertIn("its central directory has a broken record", r.messages[0][3])

class HeaderDamage(EngineCase):
    """Each entry whose headers are broken or disagree is named with the reason; the others are still read."""

    NAMES = ("first.txt", "mid.txt", "last.txt")

    def make(self):
        archive = self.path("h.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            for name in self.NAMES:
                z.writestr(name, name.encode() * 500)
        with open(archive, "rb") as f:
            blob = bytearray(f.read())
        return archive, blob

    @staticmethod
    def local_at(blob, name):
        return blob.find(name.encode()) - 30

    @staticmethod
    def central_at(blob, name):
        return blob.rfind(name.encode()) - 46

    def test_each_entry_named_with_its_reason(self):
        def patch(blob, at, fmt, value):
            blob[at:at + struct.calcsize(fmt)] = struct.pack(fmt, value)

        def central_crc(blob):
            c = self.central_at(blob, "mid.txt")
            patch(blob, c + 16, "<I", struct.unpack_from("<I", blob, c + 16)[0] ^ 0xFFFF)

        def local_crc(blob):
            l = self.local_at(blob, "mid.txt")
            patch(blob, l + 14, "<I", struct.unpack_from("<I", blob, l + 14)[0] ^ 0xFFFF)

        def central_size(blob):
            c = self.central_at(blob, "mid.txt")
            patch(blob, c + 24, "<I", struct.unpack_from("<I", blob, c + 24)[0] + 1)

        def local_signature(blob):
            blob[self.local_at(blob, "mid.txt")] = ord("X")

        def offset_outside(blob):
            patch(blob, self.central_at(blob, "mid.txt") + 42, "<I", len(blob) + 100)

        def local_descriptor_flag(blob):
            at = self.local_at(blob, "mid.txt") + 6
            patch(blob, at, "<H", struct.unpack_from("<H", blob, at)[0] | 8)

        cases = [(local_descriptor_flag,
                  "inconsistent headers: its local header announces a data descriptor that is not there"),
                 (central_crc, "inconsistent headers: it has another CRC in its local header"),
                 (local_crc, "inconsistent headers: it has another CRC in its local header"),
                 (central_size, "inconsistent headers: it has other sizes in its local header"),
                 (local_signature, "broken headers: it has no local header where its central record points"),
                 (offset_outside, "broken headers: it points outside the archive's data")]
        for damage, reason in cases:
            with self.subTest(damage=damage.__name__):
                archive, blob = self.make()
                damage(blob)
                with open(archive, "wb") as f:
                    f.write(blob)
                # 7-Zip, Info-ZIP (which reads the local CRC) or Python (the central one) finds it too.
                self.assertTrue(seven_zip_t(archive) != 0 or kztest.unzip_t(archive) != 0 or
                                python_reads(archive) is not None)
                r = test(archive, "--quiet")
                self.assertEqual(r.code, BAD_ENTRIES, r.stdout)
                self.assertEqual(len(r.messages), 1)
                self.assertCleanMessages(r)
                text = r.messages[0][3]
                self.assertIn('has damaged entries: "mid.txt": %s.' % reason, text)
                self.assertNotIn("first.txt", text)
                self.assertNotIn("last.txt", text)
                self.assertEqual({item for _, item in r.minors}, {"Testing: " + n for n in self.NAMES})

    def test_descriptor_flag_in_the_local_header_alone(self):
        # The flag in the local header alone, with a descriptor behind the data (with or
        # without its signature): what the format allows, and sound.
        piped = self.path("piped.zip")
        with zipfile.ZipFile(Unseekable(piped), "w", zipfile.ZIP_DEFLATED) as z:
            for name in self.NAMES:
                z.writestr(name, name.encode() * 500)
        with open(piped, "rb") as f:
            blob = bytearray(f.read())
        for name in self.NAMES:
            at = self.central_at(blob, name) + 8
            blob[at:at + 2] = struct.pack("<H", struct.unpack_from("<H", blob, at)[0] & ~8)
        for signature in (True, False):
            with self.subTest(signature=signature):
                archive = self.path("local-flag.zip")
                data = blob if signature else self.without_descriptor_signatures(blob)
                with open(archive, "wb") as f:
                    f.write(data)
                self.assertIsNone(python_reads(archive))
                r = test(archive, "--quiet")
                self.assertEqual((r.code, r.messages), (OK, []), r.stdout)

    def without_descriptor_signatures(self, blob):
        # Each descriptor's signature cut out, every offset after it moved back.
        with zipfile.ZipFile(io.BytesIO(bytes(blob))) as z:
            infos = z.infolist()
            start = z.start_dir
        out, moved, pos = bytearray(), [], 0
        for info in infos:
            n, e = struct.unpack_from("<HH", blob, info.header_offset + 26)
            end = info.header_offset + 30 + n + e + info.compress_size
            moved.append(info.header_offset - 4 * len(moved))
            out += blob[pos:end]
            assert blob[end:end + 4] == b"PK\x07\x08"
            pos = end + 4
        out += blob[pos:start]
        central = bytearray(blob[start:])
        at = 0
        for k in range(len(infos)):
            struct.pack_into("<I", central, at + 42, moved[k])
            n, e, c = struct.unpack_from("<HHH", central, at + 28)
            at += 46 + n + e + c
        struct.pack_into("<I", central, at + 16, len(out))
        return out + central

    def test_several_entries_one_clause_each(self):
        archive, blob = self.make()
        blob[self.local_at(blob, "first.txt")] = ord("X")
        data = self.local_at(blob, "last.txt") + 30 + len("last.txt")
        blob[data + 5] ^= 0xFF
        with open(archive, "wb") as f:
            f.write(blob)
        r = test(archive, "--quiet")
        self.assertEqual(r.code, BAD_ENTRIES)
        text = r.messages[0][3]
        self.assertRegex(text, r': "first\.txt": broken headers: [^;"]*; "last\.txt": [^;"]*\.$')


class Methods(EngineCase):
    """Every method a Debian library decodes is checked, streamed; damage in it is named like deflate's."""

    BIG = text_payload(9, 500_000)  # ~2.7 MB: several chunks of input and output
    FILES = {"a-small.txt": b"small " * 50, "b-big.txt": BIG, "c-random.bin": os.urandom(5000)}

    def make(self, kind):
        archive = self.path(kind + ".zip")
        root = self.path("src")
        if not os.path.isdir(root):
            kztest.make_tree(root, self.FILES)
        if kind.startswith("7z-"):
            subprocess.run(["7z", "a", "-tzip", "-mm=" + kind[3:], archive] + sorted(self.FILES), cwd=root,
                           check=True, stdout=subprocess.DEVNULL)
        elif kind.startswith("python-"):
            method = {"bzip2": zipfile.ZIP_BZIP2, "lzma": zipfile.ZIP_LZMA, "deflate": zipfile.ZIP_DEFLATED}[kind[7:]]
            with zipfile.ZipFile(archive, "w", method) as z:
                for name in sorted(self.FILES):
                    z.writestr(name, self.FILES[name])
        else:
            # Methods zipfile cannot write: the data compressed by the format's own tool.
            command, method = {"xz": (["xz", "-c", "-6"], 95), "zstd": (["zstd", "-c", "-q", "-19"], 93),
                               "zstd-20": (["zstd", "-c", "-q"], 20)}[kind]
            entries = []
            for name in sorted(self.FILES):
                packed = subprocess.run(command, input=self.FILES[name], capture_output=True, check=True).stdout
                entries.append((name, method, self.FILES[name], packed))
            kztest.raw_zip(archive, entries)
        return archive

    def reference_rejects(self, kind, archive):
        """Whether a decoder we did not write finds the damaged big entry bad."""
        if "Deflate64" in kind:
            return kztest.unzip_t(archive) != 0
        if "PPMd" in kind:
            return seven_zip_t(archive) != 0
        if kind in ("xz", "zstd", "zstd-20"):
            off, size = data_offset(archive, "b-big.txt")
            with open(archive, "rb") as f:
                f.seek(off)
                packed = f.read(size)
            tool = ["xz", "-dc"] if kind == "xz" else ["zstd", "-dc"]
            out = subprocess.run(tool, input=packed, capture_output=True)
            return out.returncode != 0 or out.stdout != self.BIG
        return python_reads(archive) is not None

    # LZMA with its end marker (flag bit 1, as 7-Zip and Python write it by default) and without.
    KINDS = ["7z-BZip2", "7z-LZMA", "7z-LZMA:eos=off", "python-bzip2", "python-lzma", "xz", "zstd", "zstd-20",
             "7z-Deflate64", "7z-PPMd"]

    def test_sound_and_damaged(self):
        for kind in self.KINDS:
            with self.subTest(kind=kind):
                archive = self.make(kind)
                if kind.startswith(("7z", "python")) and not kind.endswith(("Deflate64", "PPMd")):
                    self.assertIsNone(python_reads(archive))
                if "LZMA" in kind:
                    with zipfile.ZipFile(archive) as z:
                        marker = {i.flag_bits & 2 for i in z.infolist() if i.compress_type == zipfile.ZIP_LZMA}
                    self.assertEqual(marker, {0} if "eos=off" in kind else {2})
                r = test(archive, "--quiet")
                self.assertEqual((r.code, r.messages), (OK, []), r.stdout)
                # Streamed: the big entry reports progress for every MiB.
                big = [p for p, item in r.minors if item == "Testing: b-big.txt"]
                self.assertEqual((big[0], big[-1]), (0, 100))
                self.assertGreaterEqual(len(big), 1 + len(self.BIG) // (1 << 20))
                off, size = data_offset(archive, "b-big.txt")
                flip(archive, off + size // 2)
                self.assertTrue(self.reference_rejects(kind, archive))
                r = test(archive, "--quiet")
                self.assertEqual(r.code, BAD_ENTRIES, r.stdout)
                self.assertEqual(len(r.messages), 1)
                self.assertRegex(r.messages[0][3], r'damaged entries: "b-big\.txt": (damaged compressed data[^;"]*|bad CRC)\.$')

    def test_cut_short_and_lying_sizes(self):
        for kind in ("python-bzip2", "python-lzma", "xz", "zstd"):
            for delta in (-1, +1):
                with self.subTest(kind=kind, delta=delta):
                    archive = self.make(kind)
                    with zipfile.ZipFile(archive) as z:
                        info = z.getinfo("b-big.txt")
                    with open(archive, "r+b") as f:
                        blob = f.read()
                        # Both headers declare another size than the data has.
                        for at in (info.header_offset + 22, blob.rfind(b"b-big.txt") - 46 + 24):
                            f.seek(at)
                            f.write(struct.pack("<I", info.file_size + delta))
                    r = test(archive, "--quiet")
                    self.assertEqual(r.code, BAD_ENTRIES, r.stdout)
                    # The data and the file are whole: whatever the stream does, it is not truncation.
                    self.assertRegex(r.messages[0][3], r'"b-big\.txt": damaged compressed data(: it decodes to '
                                                       r'(fewer|more) bytes than its headers declare)?\.$')

    def test_changed_bytes_are_damage_not_truncation(self):
        # One byte changed, the file's length and every size intact: never "truncated".
        kinds = ["python-deflate", "python-bzip2", "7z-LZMA", "xz", "zstd", "7z-Deflate64", "7z-PPMd"]
        for kind in kinds:
            archive = self.make(kind)
            with open(archive, "rb") as f:
                blob = f.read()
            off, size = data_offset(archive, "b-big.txt")
            if kind == "7z-PPMd":
                # The range coder's four flushed bytes at the end carry no data: 7-Zip checks them,
                # libarchive does not.
                size -= 4
            path = self.path("changed.zip")
            for k in range(30):
                at = off + (size - 1) * k // 29
                with self.subTest(kind=kind, at=at - off):
                    data = bytearray(blob)
                    data[at] ^= 0x20 if k % 2 else 0xFF
                    with open(path, "wb") as f:
                        f.write(data)
                    r = test(path, "--quiet")
                    self.assertIn(r.code, (OK, BAD_ENTRIES), r.stdout)
                    if r.code == OK:
                        self.assertFalse(self.reference_rejects(kind, path))
                        continue
                    text = r.messages[0][3]
                    self.assertRegex(text, r'has damaged entries: "b-big\.txt": (bad CRC|damaged compressed data)')
                    self.assertNotIn("truncated", text)
            # A file that really ends inside the entry's data is still called truncated.
            with open(path, "wb") as f:
                f.write(blob[:off + size // 2])
            r = test(path, "--quiet")
            self.assertEqual(r.code, DAMAGED, r.stdout)
            self.assertIn("truncated", r.messages[0][3])

    def test_random_damage_never_crashes(self):
        rnd = random.Random(13)
        for kind in ("7z-BZip2", "python-lzma", "xz", "zstd", "7z-Deflate64", "7z-PPMd"):
            archive = self.make(kind)
            with open(archive, "rb") as f:
                blob = f.read()
            off, size = data_offset(archive, "b-big.txt")
            path = self.path("fuzz.zip")
            for round_ in range(25):
                with self.subTest(kind=kind, round=round_):
                    data = bytearray(blob)
                    # Mostly the compressed stream's own headers and first blocks, where decoders parse most.
                    for _ in range(rnd.randint(1, 6)):
                        at = off + min(size - 1, int(rnd.expovariate(1 / 200)))
                        data[at] = rnd.randrange(256)
                    with open(path, "wb") as f:
                        f.write(data)
                    r = test(path, "--quiet", timeout=60)
                    self.assertEqual(r.exit, 0, r.stderr)
                    self.assertIn(r.code, (OK, BAD_ENTRIES), r.stdout)
                    self.assertLessEqual(len(r.messages), 1)
                    self.assertCleanMessages(r)
                    if r.code == OK:  # a change the data survives: a decoder we did not write agrees
                        self.assertFalse(self.reference_rejects(kind, path))
                    else:
                        self.assertIn('"b-big.txt": ', r.messages[0][3])
                        self.assertNotIn("a-small.txt", r.messages[0][3])

    def test_deflate64_beyond_deflate(self):
        # What Deflate64 adds to deflate: repeats 32-64 KiB back (distance codes 30 and 31, as
        # 7-Zip writes them for such data), and length code 285 with 16 extra bits, which
        # 7-Zip never writes: a block made by hand. Info-ZIP's unzip checks both as well.
        rnd = random.Random(3)
        block = bytes(rnd.randrange(256) for _ in range(50_000))
        far = b"".join(block[:rnd.randint(33_000, 50_000)] + os.urandom(rnd.randint(100, 9_000)) for _ in range(30))
        root = self.path("far")
        kztest.make_tree(root, {"far.bin": far})
        archive = self.path("far.zip")
        subprocess.run(["7z", "a", "-tzip", "-mm=Deflate64", archive, "far.bin"], cwd=root, check=True,
                       stdout=subprocess.DEVNULL)

        out, acc = bytearray(), [0, 0]  # bits LSB first, as deflate packs them

        def bits(value, n):
            for i in range(n):
                acc[0] |= ((value >> i) & 1) << acc[1]
                acc[1] += 1
                if acc[1] == 8:
                    out.append(acc[0])
                    acc[:] = [0, 0]

        def code(value, n):  # a Huffman code, its first bit first
            for i in reversed(range(n)):
                bits((value >> i) & 1, 1)

        data = bytearray(b"abc")
        bits(1, 1)
        bits(1, 2)  # the last block, fixed codes
        for c in b"abc":
            code(0x30 + c, 8)
        code(0xC5, 8)  # 285: 3 + 65535 bytes
        bits(65535, 16)
        code(2, 5)  # distance 3
        data += bytes(data[-3 + i % 3] for i in range(65538))
        code(0x30 + ord("x"), 8)
        data += b"x"
        code(0xC5, 8)
        bits(297, 16)  # 300 bytes
        code(31, 5)
        bits(60_000 - 49_153, 14)
        for _ in range(300):
            data.append(data[-60_000])
        code(0, 7)  # end of block
        bits(0, 7)
        made = self.path("made.zip")
        kztest.raw_zip(made, [("made.bin", 9, bytes(data), bytes(out))])
        with open(made, "r+b") as f:
            blob = bytearray(f.read())
            for sig, at in ((b"PK\x03\x04", 4), (b"PK\x01\x02", 6)):
                struct.pack_into("<H", blob, blob.find(sig) + at, 21)  # what unzip asks of Deflate64
            f.seek(0)
            f.write(blob)
        for path in (archive, made):
            with self.subTest(archive=os.path.basename(path)):
                self.assertEqual(kztest.unzip_t(path), 0)
                r = test(path, "--quiet")
                self.assertEqual((r.code, r.messages), (OK, []), r.stdout)
                # Read as plain deflate, a Deflate64 stream comes out otherwise: the difference is checked.
                with open(path, "rb") as f:
                    blob = bytearray(f.read())
                for sig, at in ((b"PK\x03\x04", 8), (b"PK\x01\x02", 10)):
                    struct.pack_into("<H", blob, blob.find(sig) + at, 8)
                with open(self.path("as-deflate.zip"), "wb") as f:
                    f.write(blob)
                self.assertEqual(test(self.path("as-deflate.zip"), "--quiet").code, BAD_ENTRIES)

    def test_memory_beyond_the_limit_is_named(self):
        # Data that asks for more than 256 MiB is not checked, and says how much it asks for,
        # as xz and zstd themselves count it.
        data = self.BIG[:100_000]
        xz = subprocess.run(["xz", "-c", "--lzma2=preset=1,dict=512MiB"], input=data, capture_output=True,
                            check=True).stdout
        zst = subprocess.run(["zstd", "-q", "-c", "--long=30"], input=data, capture_output=True, check=True).stdout
        with open(self.path("d.xz"), "wb") as f:
            f.write(xz)
        with open(self.path("d.zst"), "wb") as f:
            f.write(zst)
        listed = subprocess.run(["xz", "-lvv", self.path("d.xz")], capture_output=True, text=True).stdout
        self.assertIn("Memory needed:     513 MiB", listed)
        listed = subprocess.run(["zstd", "-lv", self.path("d.zst")], capture_output=True, text=True).stdout
        self.assertIn("(1073741824 B)", listed)
        archive = self.path("large-windows.zip")
        kztest.raw_zip(archive, [("a.xz", 95, data, xz), ("b.zst", 93, data, zst), ("c.txt", 0, b"c", b"c")])
        r = test(archive, "--quiet")
        self.assertEqual(r.code, UNCHECKED, r.stdout)
        self.assertEqual([m[0] for m in r.messages], [MSG_WARNING])
        self.assertRegex(r.messages[0][3], r'could not be checked: "a\.xz" \(needs 513 MiB\), '
                                           r'"b\.zst" \(needs 1024 MiB\)\.$')

    def test_ppmd_model_sizes(self):
        # PPMd's model takes the memory its header asks for, 1 to 256 MiB: each is checked,
        # the largest included; 7-Zip reads back the same.
        root = self.path("src")
        kztest.make_tree(root, self.FILES)
        for mem, order in ((1, 2), (16, 6), (256, 16)):
            with self.subTest(mem=mem, order=order):
                archive = self.path("ppmd-%d.zip" % mem)
                subprocess.run(["7z", "a", "-tzip", "-mm=PPMd", "-mmem=%dm" % mem, "-mo=%d" % order, archive,
                                "a-small.txt", "b-big.txt"], cwd=root, check=True, stdout=subprocess.DEVNULL)
                off, _ = data_offset(archive, "b-big.txt")
                with open(archive, "r+b") as f:
                    f.seek(off)
                    params = struct.unpack("<H", f.read(2))[0]
                    if mem == 256:
                        # 7-Zip gives small data a smaller model than asked for; a larger one that
                        # never fills decodes the same, so the header may ask for the largest.
                        self.assertLess((params >> 4 & 0xFF) + 1, mem)
                        params = params & ~0xFF0 | (mem - 1) << 4
                        f.seek(off)
                        f.write(struct.pack("<H", params))
                self.assertEqual(((params >> 4 & 0xFF) + 1, (params & 15) + 1), (mem, order))
                self.assertEqual(seven_zip_t(archive), 0)
                r = test(archive, "--quiet")
                self.assertEqual((r.code, r.messages), (OK, []), r.stdout)


if __name__ == "__main__":
    kztest.main()
