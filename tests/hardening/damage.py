"""Damaged zip archives, made from sound ones that Info-ZIP zip and Python's zipfile write.

cases(workdir) yields Case records, each a damaged archive as bytes with the kind of
damage and the item a delete should try. The set is the same on every run (fixed seeds).

    python3 damage.py OUTDIR     writes every case into OUTDIR (a corpus for the fuzzer)
"""
import io
import os
import random
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

LOCAL_SIG, CENTRAL_SIG, END_SIG = 0x04034B50, 0x02014B50, 0x06054B50
ZIP64_END_SIG, ZIP64_LOCATOR_SIG = 0x06064B50, 0x07064B50

# What a case may answer. "damaged": the engine must refuse the archive (test and
# delete both fail, a message says why). "any": the damage may fall on a field
# nobody reads, so the archive may still be sound; the answers are checked against
# independent readers instead.
DAMAGED, ANY = "damaged", "any"


class Case:
    def __init__(self, name, data, expect, item="notes.md"):
        self.name, self.data, self.expect, self.item = name, bytes(data), expect, item

    def __repr__(self):
        return "Case(%s, %d bytes, %s)" % (self.name, len(self.data), self.expect)


class Layout:
    """Where the records of a well-formed archive lie."""

    def __init__(self, data):
        self.data = data
        self.end = data.rfind(struct.pack("<I", END_SIG))
        (_, _, _, _, self.count, self.cd_size, self.cd_offset, _) = struct.unpack(
            "<IHHHHIIH", data[self.end:self.end + 22])
        self.zip64_end = None
        locator = self.end - 20
        if locator >= 0 and struct.unpack("<I", data[locator:locator + 4])[0] == ZIP64_LOCATOR_SIG:
            self.zip64_locator = locator
            self.zip64_end = struct.unpack("<Q", data[locator + 8:locator + 16])[0]
            self.count, self.cd_size, self.cd_offset = struct.unpack(
                "<QQQ", data[self.zip64_end + 32:self.zip64_end + 56])
        self.central = []  # offsets of central records
        self.local = []    # offsets of local headers, in central order
        pos = self.cd_offset
        for _ in range(self.count):
            self.central.append(pos)
            n, e, c = struct.unpack("<HHH", data[pos + 28:pos + 34])
            (offset,) = struct.unpack("<I", data[pos + 42:pos + 46])
            if offset == 0xFFFFFFFF:
                offset = zip64_values(data[pos + 46 + n:pos + 46 + n + e])[-1]
            self.local.append(offset)
            pos += 46 + n + e + c

    def data_start(self, i):
        off = self.local[i]
        n, e = struct.unpack("<HH", self.data[off + 26:off + 30])
        return off + 30 + n + e

    def compressed_size(self, i):
        (size,) = struct.unpack("<I", self.data[self.central[i] + 20:self.central[i] + 24])
        return size


def zip64_values(extra):
    pos = 0
    while pos + 4 <= len(extra):
        tag, size = struct.unpack("<HH", extra[pos:pos + 4])
        if tag == 1:
            body = extra[pos + 4:pos + 4 + size]
            return list(struct.unpack("<%dQ" % (len(body) // 8), body[:len(body) // 8 * 8]))
        pos += 4 + size
    return []


def sample_files():
    rnd = random.Random(7)
    return {
        "readme.txt": b"hello zip world\n" * 150,
        "data/random.bin": bytes(rnd.getrandbits(8) for _ in range(1500)),
        "data/empty.txt": b"",
        "notes.md": b"# notes\n" + b"x" * 700,
        "tail.txt": b"last entry",
    }


def info_zip_archive(workdir, files, args=("-q", "-X")):
    """An archive that Info-ZIP zip writes from files (name -> bytes), or 7-Zip when
    args is its command."""
    stage = tempfile.mkdtemp(prefix="stage-", dir=workdir)
    for name, data in files.items():
        path = os.path.join(stage, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    out = os.path.join(workdir, "base-%d.zip" % len(os.listdir(workdir)))
    if args[0] == "7z":
        subprocess.run([*args, out, *files.keys()], cwd=stage, check=True, stdout=subprocess.DEVNULL)
    else:
        subprocess.run(["zip", *args, out, *files.keys()], cwd=stage, check=True)
    with open(out, "rb") as f:
        return f.read()


def sevenzip_archive(workdir, files, method):
    """An archive that 7-Zip writes with Deflate64 or PPMd, with repeats farther back
    than deflate reaches; entries too small to gain are stored."""
    rnd = random.Random(64)
    block = bytes(rnd.getrandbits(8) for _ in range(40000))
    files = dict(files, **{"far.bin": block + b"-" * 100 + block[:30000]})
    return info_zip_archive(workdir, files, ("7z", "a", "-tzip", "-mm=" + method))


def streamed_archive(files):
    """Python's zipfile on a stream it cannot seek: every entry has a data descriptor."""
    out = io.BytesIO()

    class Stream(io.RawIOBase):
        def writable(self):
            return True

        def write(self, data):
            out.write(data)
            return len(data)

    with zipfile.ZipFile(Stream(), "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            z.writestr(name, data)
    return out.getvalue()


def zip64_archive(files):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, allowZip64=True) as z:
        for name, data in files.items():
            with z.open(name, "w", force_zip64=True) as f:
                f.write(data)
    # Force the zip64 end records too.
    return force_zip64_end(out.getvalue())


def force_zip64_end(data):
    """The same archive with a zip64 end record and locator before its end record."""
    lay = Layout(data)
    head = data[:lay.end]
    zip64_end = struct.pack("<IQHHIIQQQQ", ZIP64_END_SIG, 44, 45, 45, 0, 0, lay.count, lay.count, lay.cd_size,
                            lay.cd_offset)
    locator = struct.pack("<IIQI", ZIP64_LOCATOR_SIG, 0, len(head), 1)
    end = struct.pack("<IHHHHIIH", END_SIG, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    return head + zip64_end + locator + end


def put(data, offset, fmt, *values):
    data = bytearray(data)
    struct.pack_into(fmt, data, offset, *values)
    return bytes(data)


def truncations(name, data, rnd):
    lay = Layout(data)
    marks = {0, 1, 4, 22, len(data) - 1}
    marks.update(range(0, len(data), max(1, len(data) // 40)))
    marks.update(range(max(0, len(data) - 70), len(data)))  # every byte of the end records
    for off in lay.local + lay.central + [lay.cd_offset, lay.end]:
        marks.update((off - 1, off, off + 1, off + 20))
    for cut in sorted(m for m in marks if 0 <= m < len(data)):
        yield Case("%s-truncated-at-%d" % (name, cut), data[:cut], DAMAGED)


def header_flips(name, data, step=1):
    """Every byte (every step-th byte) of every fixed header part, inverted, one at a time."""
    lay = Layout(data)
    spans = [(o, 30, "local") for o in lay.local] + [(o, 46, "central") for o in lay.central]
    spans.append((lay.end, 22, "end"))
    if lay.zip64_end is not None:
        spans += [(lay.zip64_end, 56, "zip64end"), (lay.zip64_locator, 20, "zip64locator")]
    for start, length, what in spans:
        for k in range(0, length, step):
            flipped = bytearray(data)
            flipped[start + k] ^= 0xFF
            yield Case("%s-%s@%d-byte%d-flipped" % (name, what, start, k), flipped, ANY)


def data_flips(name, data, rnd, count):
    lay = Layout(data)
    for n in range(count):
        i = rnd.randrange(len(lay.local))
        size = lay.compressed_size(i)
        if size == 0:
            continue
        flipped = bytearray(data)
        at = lay.data_start(i) + rnd.randrange(size)
        flipped[at] ^= 1 << rnd.randrange(8)
        yield Case("%s-data%d@%d-flipped" % (name, i, at), flipped, ANY)


def garbage(rnd):
    yield Case("empty-file", b"", DAMAGED, "a")
    for n, size in enumerate((1, 3, 21, 22, 100, 4096, 70000)):
        yield Case("garbage-%d" % n, bytes(rnd.getrandbits(8) for _ in range(size)), DAMAGED, "a")
    # Signatures scattered in noise: a reader that hunts for them must still refuse.
    for n in range(6):
        blob = bytearray(rnd.getrandbits(8) for _ in range(2000))
        for _ in range(20):
            sig = rnd.choice((LOCAL_SIG, CENTRAL_SIG, END_SIG, ZIP64_END_SIG, ZIP64_LOCATOR_SIG))
            struct.pack_into("<I", blob, rnd.randrange(len(blob) - 4), sig)
        yield Case("signature-noise-%d" % n, blob, ANY, "a")
    yield Case("end-record-only-with-entries",
               struct.pack("<IHHHHIIH", END_SIG, 0, 0, 3, 3, 138, 0, 0), DAMAGED, "a")
    yield Case("end-record-claims-65535",
               b"\0" * 100 + struct.pack("<IHHHHIIH", END_SIG, 0, 0, 0xFFFF, 0xFFFF, 100, 0, 0), DAMAGED, "a")
    yield Case("comment-runs-past-end", struct.pack("<IHHHHIIH", END_SIG, 0, 0, 0, 0, 0, 0, 500) + b"c", DAMAGED,
               "a")


def structural(name, data):
    lay = Layout(data)
    size = len(data)
    end = lay.end
    # With zip64 end records a reader takes the zip64 values; the plain ones may disagree.
    END = ANY if lay.zip64_end is not None else DAMAGED
    # The central directory outside the file, or overlapping the end record.
    yield Case(name + "-cd-offset-beyond-file", put(data, end + 16, "<I", size + 1000), END)
    yield Case(name + "-cd-offset-max", put(data, end + 16, "<I", 0xFFFFFFFE), END)
    yield Case(name + "-cd-size-beyond-file", put(data, end + 12, "<I", size * 4), END)
    yield Case(name + "-cd-size-zero", put(data, end + 12, "<I", 0), END)
    yield Case(name + "-cd-offset-minus-one", put(data, end + 16, "<I", lay.cd_offset - 1), END)
    yield Case(name + "-count-too-high", put(data, end + 8, "<HH", lay.count + 1, lay.count + 1), END)
    yield Case(name + "-count-too-low", put(data, end + 8, "<HH", lay.count - 1, lay.count - 1), END)
    yield Case(name + "-count-zero", put(data, end + 8, "<HH", 0, 0), END)
    # A local header offset outside the file or inside the central directory.
    last = lay.central[-1]
    yield Case(name + "-local-offset-beyond-file", put(data, last + 42, "<I", size + 10), DAMAGED)
    yield Case(name + "-local-offset-into-cd", put(data, last + 42, "<I", lay.cd_offset), DAMAGED)
    yield Case(name + "-local-offset-max", put(data, last + 42, "<I", 0xFFFFFFFE), DAMAGED)
    # Absurd declared sizes.
    for i, c in enumerate(lay.central[:3]):
        yield Case("%s-entry%d-compressed-size-huge" % (name, i), put(data, c + 20, "<I", 0xFFFFFFF0), DAMAGED)
        yield Case("%s-entry%d-size-huge" % (name, i), put(data, c + 24, "<I", 0xFFFFFFF0), ANY)
        yield Case("%s-entry%d-size-escaped-no-zip64" % (name, i), put(data, c + 24, "<I", 0xFFFFFFFF), DAMAGED)
        yield Case("%s-entry%d-name-length-huge" % (name, i), put(data, c + 28, "<H", 0xFFFF), DAMAGED)
        yield Case("%s-entry%d-extra-length-huge" % (name, i), put(data, c + 30, "<H", 0xFFFF), DAMAGED)
        yield Case("%s-entry%d-local-name-length-huge" % (name, i), put(data, lay.local[i] + 26, "<H", 0xFFFF),
                   DAMAGED)
    # Two central records that point at one local header (the second one's own header is lost).
    yield Case(name + "-two-records-one-header", put(data, lay.central[1] + 42, "<I", lay.local[0]), DAMAGED)
    yield Case(name + "-multi-disk", put(data, end + 4, "<HH", 1, 1), END)


def duplicate_names(workdir):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("a.txt", b"first")
        z.writestr("b.txt", b"b")
        import warnings
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            z.writestr("a.txt", b"second, longer")
    # Readers take such an archive as it stands: a delete of the name takes both
    # entries, a delete of another keeps both.
    yield Case("duplicate-names", out.getvalue(), ANY, "a.txt")
    yield Case("duplicate-names-delete-other", out.getvalue(), ANY, "b.txt")


def overlapping_bomb(count=40, kernel=1 << 16):
    """Entries whose stored data hold every later entry: n entries make n^2 bytes of
    output from n bytes of archive (the overlapping-files zip bomb)."""
    kernel_data = b"\0" * kernel
    names = ["%03d" % i for i in range(count)]
    # Built back to front: each entry's data is everything that follows its header.
    tail = kernel_data
    headers = []
    for name in reversed(names):
        crc = zlib.crc32(tail)
        header = struct.pack("<IHHHHHIIIHH", LOCAL_SIG, 20, 0, 0, 0, 0, crc, len(tail), len(tail), len(name), 0)
        header += name.encode()
        headers.append((name, crc, len(tail)))
        tail = header + tail
    headers.reverse()
    body = tail
    central = b""
    offset = 0
    for name, crc, length in headers:
        central += struct.pack("<IHHHHHHIIIHHHHHII", CENTRAL_SIG, 20, 20, 0, 0, 0, 0, crc, length, length,
                               len(name), 0, 0, 0, 0, 0, offset) + name.encode()
        offset += 30 + len(name)
    end = struct.pack("<IHHHHIIH", END_SIG, 0, 0, count, count, len(central), len(body), 0)
    return body + central + end


def ratio_bomb(size=64 << 20):
    """One entry of zeros, deflated at a ratio of about 1000:1."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        with z.open("zeros.bin", "w") as f:
            block = b"\0" * (1 << 20)
            for _ in range(size >> 20):
                f.write(block)
        z.writestr("small.txt", b"small")
    return out.getvalue()


def bombs():
    yield Case("overlapping-bomb", overlapping_bomb(), DAMAGED, "000")
    yield Case("ratio-bomb", ratio_bomb(), ANY, "small.txt")
    # The ratio bomb with a declared size that lies: it claims a few bytes only.
    data = ratio_bomb()
    lay = Layout(data)
    lied = put(data, lay.central[0] + 24, "<I", 10)
    lied = put(lied, lay.local[0] + 22, "<I", 10)
    yield Case("ratio-bomb-size-lies", lied, ANY, "small.txt")


def zip64_disagreements(name, data):
    lay = Layout(data)
    z = lay.zip64_end
    yield Case(name + "-zip64-count-too-high", put(data, z + 24, "<QQ", lay.count + 1, lay.count + 1), DAMAGED)
    yield Case(name + "-zip64-count-too-low", put(data, z + 24, "<QQ", lay.count - 1, lay.count - 1), DAMAGED)
    yield Case(name + "-zip64-count-huge", put(data, z + 24, "<QQ", 1 << 62, 1 << 62), DAMAGED)
    yield Case(name + "-zip64-disk-counts-differ", put(data, z + 24, "<Q", lay.count + 1), DAMAGED)
    yield Case(name + "-zip64-cd-size-huge", put(data, z + 40, "<Q", 1 << 62), DAMAGED)
    yield Case(name + "-zip64-cd-offset-huge", put(data, z + 48, "<Q", 1 << 63), DAMAGED)
    yield Case(name + "-zip64-cd-offset-off-by-one", put(data, z + 48, "<Q", lay.cd_offset + 1), DAMAGED)
    yield Case(name + "-zip64-record-size-wrong", put(data, z + 4, "<Q", 400), DAMAGED)
    yield Case(name + "-zip64-locator-beyond-file", put(data, lay.zip64_locator + 8, "<Q", len(data) + 5), DAMAGED)
    yield Case(name + "-zip64-locator-to-start", put(data, lay.zip64_locator + 8, "<Q", 0), DAMAGED)
    yield Case(name + "-zip64-locator-disks", put(data, lay.zip64_locator + 16, "<I", 3), DAMAGED)
    # The zip64 extra field of an entry disagrees with its local header and data.
    first = lay.central[0]
    n, e = struct.unpack("<HH", data[first + 28:first + 32])
    extra = first + 46 + n
    pos = extra
    while pos < extra + e:
        tag, size = struct.unpack("<HH", data[pos:pos + 4])
        if tag == 1:
            for k in range(size // 8):
                yield Case("%s-zip64-extra-value%d-huge" % (name, k), put(data, pos + 4 + 8 * k, "<Q", 1 << 62),
                           DAMAGED)
                yield Case("%s-zip64-extra-value%d-plus-one" % (name, k),
                           put(data, pos + 4 + 8 * k, "<Q", struct.unpack("<Q", data[pos + 4 + 8 * k:pos + 12 + 8 * k])[0] + 1),
                           DAMAGED)
            yield Case(name + "-zip64-extra-too-short", put(data, pos + 2, "<H", 4), DAMAGED)
        pos += 4 + size
    # Plain end record values that disagree with the zip64 ones they should defer to.
    yield Case(name + "-end-count-not-escaped", put(data, lay.end + 8, "<HH", 7, 7), ANY)


def cases(workdir):
    rnd = random.Random(20261216)
    files = sample_files()
    bases = {
        "infozip": info_zip_archive(workdir, files),
        "streamed": streamed_archive(files),
        "zip64": zip64_archive(files),
    }
    for name, data in bases.items():
        yield Case(name + "-sound", data, ANY)
        yield from truncations(name, data, rnd)
        yield from header_flips(name, data, 1 if name == "infozip" else 2)
        yield from data_flips(name, data, rnd, 12)
        yield from structural(name, data)
    yield from zip64_disagreements("zip64", bases["zip64"])
    # Methods Python cannot read, cut and changed: the engine's own Deflate64 decoder
    # (unzip reads it too) and PPMd through libarchive (7-Zip reads it).
    for method in ("Deflate64", "PPMd"):
        data = sevenzip_archive(workdir, files, method)
        name = method.lower()
        yield Case(name + "-sound", data, ANY)
        yield from truncations(name, data, rnd)
        yield from data_flips(name, data, rnd, 40)
    yield from garbage(rnd)
    yield from duplicate_names(workdir)
    yield from bombs()


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        count = 0
        for case in cases(work):
            with open(os.path.join(out, case.name + ".zip"), "wb") as f:
                f.write(case.data)
            count += 1
    print("%d damaged archives written to %s" % (count, out))


if __name__ == "__main__":
    main()
