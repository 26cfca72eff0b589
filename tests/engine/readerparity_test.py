"""The raw reader and libzip reach the same verdict, as a code, on every entry:
sound and damaged, small (read whole, partly on the helper thread) and large
(streamed), for each method libzip decodes here.

    python3 readerparity_test.py PROBE
"""
import itertools
import os
import random
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

from kztest import data_offset

PROBE = None

# Codes of the engine's entry faults, in the order it lists them.
(BAD_CRC, DAMAGED_DATA, ENDS_EARLY, SHORT_DATA, LONG_DATA, TRUNCATED, UNREADABLE, INCONSISTENT_HEADERS,
 BROKEN_HEADERS, ENCRYPTED, UNSUPPORTED_METHOD, TOO_MUCH_MEMORY, OTHER) = range(13)

METHODS = [("stored", zipfile.ZIP_STORED), ("deflated", zipfile.ZIP_DEFLATED),
           ("bzip2", zipfile.ZIP_BZIP2), ("lzma", zipfile.ZIP_LZMA)]


def text(size, seed):
    rnd = random.Random(seed)
    words = [b"alpha", b"beta", b"gamma", b"delta", b"kappa", b"omega", b"\n"]
    out = bytearray()
    while len(out) < size:
        out += rnd.choice(words) + b" "
    return bytes(out[:size])


def probe(archive, reader):
    out = subprocess.run([PROBE, archive, reader], capture_output=True, check=True, timeout=120).stdout
    return out.decode().split("\n")


def by_name(archive, lines):
    """A probe's lines with entry names for indexes (writers order entries differently)."""
    with zipfile.ZipFile(archive) as z:
        names = [i.filename for i in z.infolist()]
    out = [lines[0]]
    for line in lines[1:]:
        if line:
            index, fault = line.split()
            out.append((names[int(index)], int(fault)))
    return out


def headers(archive, name):
    """Offsets of the entry's local header and central record."""
    with zipfile.ZipFile(archive) as z:
        local, central = z.getinfo(name).header_offset, z.start_dir
    with open(archive, "rb") as f:
        blob = f.read()
    while blob[central:central + 4] == b"PK\x01\x02":
        n, e, c = struct.unpack_from("<HHH", blob, central + 28)
        if blob[central + 46:central + 46 + n] == name.encode():
            return local, central
        central += 46 + n + e + c
    raise AssertionError("no central record for " + name)


def patch(archive, name, local_at, central_at, fmt, value):
    """Writes value at the same field of the local header and the central record."""
    local, central = headers(archive, name)
    with open(archive, "r+b") as f:
        for base, at in ((local, local_at), (central, central_at)):
            f.seek(base + at)
            f.write(struct.pack(fmt, value))


def declared_size(archive, name):
    with zipfile.ZipFile(archive) as z:
        return z.getinfo(name).file_size


def flip(archive, name, where):
    start, packed = data_offset(archive, name)
    with open(archive, "r+b") as f:
        f.seek(start + int(packed * where))
        b = f.read(1)
        f.seek(start + int(packed * where))
        f.write(bytes([b[0] ^ 0x55]))


# Each damage: what it does to the entry "x" between two sound ones.
def sound(archive):
    pass


def flip_early(archive):
    flip(archive, "x", 0.1)


def flip_middle(archive):
    flip(archive, "x", 0.5)


def flip_last(archive):
    flip(archive, "x", 0.999)


def size_plus_one(archive):
    size = declared_size(archive, "x")
    patch(archive, "x", 22, 24, "<I", size + 1)


def size_minus_one(archive):
    size = declared_size(archive, "x")
    patch(archive, "x", 22, 24, "<I", size - 1)


def size_far_larger(archive):
    size = declared_size(archive, "x")
    patch(archive, "x", 22, 24, "<I", size + 5_000_000)


def crc_off(archive):
    with zipfile.ZipFile(archive) as z:
        crc = z.getinfo("x").CRC
    patch(archive, "x", 14, 16, "<I", crc ^ 1)


def encrypted(archive):
    local, central = headers(archive, "x")
    with open(archive, "r+b") as f:
        for base, at in ((local, 6), (central, 8)):
            f.seek(base + at)
            flags = struct.unpack("<H", f.read(2))[0]
            f.seek(base + at)
            f.write(struct.pack("<H", flags | 1))


def unknown_method(archive):
    patch(archive, "x", 8, 10, "<H", 77)


DAMAGE = [sound, flip_early, flip_middle, flip_last, size_plus_one, size_minus_one, size_far_larger,
          crc_off, encrypted, unknown_method]


class ReaderParity(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kz-parity-")

    def tearDown(self):
        for name in os.listdir(self.dir):
            os.remove(os.path.join(self.dir, name))
        os.rmdir(self.dir)

    @staticmethod
    def entries(size):
        # Small entries enough around x that the helper thread is started and
        # takes some of them, x among them when it is small.
        pads = [("pad%02d.txt" % i, text(40_000, 10 + i)) for i in range(8)]
        return (pads[:4] + [("before.txt", text(3000, 1)), ("x", text(size, 2)), ("after.txt", text(3000, 3))] +
                pads[4:])

    def make(self, method, size):
        path = os.path.join(self.dir, "a.zip")
        with zipfile.ZipFile(path, "w", method) as z:
            for name, data in self.entries(size):
                z.writestr(name, data)
        return path

    def make_7z(self, method, size):
        stage = os.path.join(self.dir, "stage")
        os.makedirs(stage, exist_ok=True)
        names = []
        for name, data in self.entries(size):
            names.append(name)
            with open(os.path.join(stage, name), "wb") as f:
                f.write(data)
        path = os.path.join(self.dir, "a.zip")
        if os.path.exists(path):
            os.remove(path)
        subprocess.run(["7z", "a", "-tzip", "-mm=" + method, path, *names], cwd=stage,
                       check=True, stdout=subprocess.DEVNULL)
        for name in os.listdir(stage):
            os.remove(os.path.join(stage, name))
        os.rmdir(stage)
        return path

    def test_methods_libzip_lacks_as_deflate(self):
        # libzip reads neither Deflate64 nor PPMd, so their readers are held to libzip's
        # verdicts on the same data deflated: the same code for every damage that does not
        # depend on the stream's bytes, and damage (of some kind) for a changed byte.
        damaged = {BAD_CRC, DAMAGED_DATA, ENDS_EARLY, SHORT_DATA, LONG_DATA}
        for (method, number), size, damage in itertools.product((("Deflate64", 9), ("PPMd", 98)),
                                                                 (20_000, 3_000_000), DAMAGE):
            with self.subTest(method=method, size=size, damage=damage.__name__):
                archive = self.make_7z(method, size)
                with zipfile.ZipFile(archive) as z:
                    self.assertEqual(z.getinfo("x").compress_type, number)
                damage(archive)
                ours = by_name(archive, probe(archive, "raw"))
                deflated = self.make(zipfile.ZIP_DEFLATED, size)
                damage(deflated)
                reference = by_name(deflated, probe(deflated, "libzip"))
                if damage.__name__.startswith("flip"):
                    self.assertEqual([name for name, _ in ours[1:]], ["x"])
                    self.assertIn(ours[1][1], damaged)
                else:
                    self.assertEqual(ours, reference)

    def test_same_codes(self):
        seen = set()
        for label, method in METHODS:
            for size in (20_000, 3_000_000):
                for damage in DAMAGE:
                    with self.subTest(method=label, size=size, damage=damage.__name__):
                        archive = self.make(method, size)
                        damage(archive)
                        raw, libzip = probe(archive, "raw"), probe(archive, "libzip")
                        self.assertEqual(raw, libzip)
                        seen.update(line for line in raw if line and not line.startswith("result"))
        # The table reaches the verdicts it is meant to compare, not only sound archives.
        faults = {int(line.split()[1]) for line in seen if not line.startswith("archive")}
        for fault in (BAD_CRC, DAMAGED_DATA, SHORT_DATA, LONG_DATA, INCONSISTENT_HEADERS, ENCRYPTED,
                      UNSUPPORTED_METHOD):
            self.assertIn(fault, faults)


if __name__ == "__main__":
    PROBE = sys.argv.pop(1)
    unittest.main()
