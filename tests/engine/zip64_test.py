"""More than 65,535 entries (zip64 end records) and zip64 extra fields, both ways."""
import os
import shutil
import struct
import subprocess
import zipfile

import kztest
from kztest import EngineCase, delete, test, OK

COUNT = 66_000


def make_many(path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for i in range(COUNT):
            z.writestr("d%02d/f%05d.txt" % (i % 50, i), b"%d" % i)


def has_zip64_end(path):
    with open(path, "rb") as f:
        f.seek(-22 - 20, os.SEEK_END)
        return f.read(4) == b"PK\x06\x07"


def escape_offsets(path, sizes_too=False):
    """Rewrites every central record so that its local header offset sits in a zip64 extra field
    (behind both sizes there, with sizes_too)."""
    with open(path, "rb") as f:
        blob = f.read()
    eocd = blob.rfind(b"PK\x05\x06")
    count, cd_size, cd_off = struct.unpack("<HII", blob[eocd + 10:eocd + 20])
    pos, cd = cd_off, b""
    for _ in range(count):
        n, e, c = struct.unpack("<HHH", blob[pos + 28:pos + 34])
        fixed = bytearray(blob[pos:pos + 46])
        offset = struct.unpack("<I", fixed[42:46])[0]
        extra = struct.pack("<HHQ", 1, 8, offset)
        if sizes_too:
            comp, size = struct.unpack("<II", fixed[20:28])
            extra = struct.pack("<HHQQQ", 1, 24, size, comp, offset)
            fixed[20:28] = b"\xff" * 8
        fixed[30:32] = struct.pack("<H", e + len(extra))
        fixed[42:46] = b"\xff\xff\xff\xff"
        name = blob[pos + 46:pos + 46 + n]
        cd += bytes(fixed) + name + extra + blob[pos + 46 + n:pos + 46 + n + e + c]
        pos += 46 + n + e + c
    end = blob[eocd:eocd + 12] + struct.pack("<II", len(cd), cd_off) + blob[eocd + 20:]
    with open(path, "wb") as f:
        f.write(blob[:cd_off] + cd + end)


class Zip64(EngineCase):
    def test_many_entries_test_and_delete(self):
        archive = self.path("many.zip")
        make_many(archive)
        self.assertTrue(has_zip64_end(archive))
        r = test(archive, "--quiet")
        self.assertEqual((r.code, r.messages), (OK, []))
        before = kztest.entry_bytes(archive)
        items = " ".join('"d%02d/f%05d.txt"' % (i % 50, i) for i in range(0, COUNT, COUNT // 10))
        r = delete(archive, items, "--quiet")
        self.assertEqual(r.code, OK, r.stdout[-400:])
        self.assertTrue(has_zip64_end(archive))
        after = kztest.entry_bytes(archive)
        self.assertEqual(len(after), COUNT - 10)
        for name, raw in after.items():
            self.assertEqual(raw, before[name])
        self.assertEqual(kztest.unzip_t(archive), 0)
        self.assertEqual(test(archive, "--quiet").code, OK)
        # Down below 65,535 the archive stays readable by everyone.
        self.assertEqual(delete(archive, '"d0*"', "--quiet").code, OK)
        self.assertEqual(len(kztest.names(archive)), COUNT - COUNT // 5)
        self.assertEqual(kztest.unzip_t(archive), 0)
        self.assertTrue(has_zip64_end(archive))  # kept as the original had them
        # Everything deleted: the plain 22-byte empty archive.
        self.assertEqual(delete(archive, '"*"', "--quiet").code, OK)
        self.assertEqual(os.path.getsize(archive), 22)
        self.assertEqual(kztest.names(archive), [])

    def test_offsets_in_zip64_extra_fields(self):
        self.check_escaped_offsets(sizes_too=False)

    def test_offsets_behind_escaped_sizes(self):
        # The offset a delete rewrites lies 16 bytes further into the field.
        self.check_escaped_offsets(sizes_too=True)

    def check_escaped_offsets(self, sizes_too):
        archive = self.path("x.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            for i in range(5):
                z.writestr("f%d" % i, ("content %d " % i).encode() * 300)
        data = kztest.read_all(archive)
        escape_offsets(archive, sizes_too)
        self.assertEqual(kztest.read_all(archive), data)  # Python reads the escaped offsets
        self.assertEqual(test(archive, "--quiet").code, OK)
        self.assertEqual(delete(archive, '"f0" "f2"', "--quiet").code, OK)
        left = kztest.read_all(archive)
        self.assertEqual(set(left), {"f1", "f3", "f4"})
        for name, content in left.items():
            self.assertEqual(content, data[name])
        self.assertEqual(kztest.unzip_t(archive), 0)


if __name__ == "__main__":
    kztest.main()
