"""Writes the archive seeds of fuzz/corpus/archive and fuzz/corpus/centraldirectory: small
archives from the writers at hand (Info-ZIP with zip64, streaming and split sets, 7-Zip,
bsdtar, Python's zipfile), encrypted entries and odd extra fields, a few KB each.

    python3 fuzz/seeds.py fuzz/corpus/archive
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

TEXT = b"".join(b"line %d of a small text that compresses\n" % i for i in range(60))
BINARY = bytes((i * 7919 + 13) % 251 for i in range(1500))


def run(cmd, cwd, stdin=None):
    subprocess.run(cmd, cwd=cwd, check=True, input=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def tree(root):
    os.makedirs(os.path.join(root, "dir"), exist_ok=True)
    with open(os.path.join(root, "a.txt"), "wb") as f:
        f.write(TEXT)
    with open(os.path.join(root, "dir", "b.bin"), "wb") as f:
        f.write(BINARY)
    with open(os.path.join(root, "dir", "empty"), "wb"):
        pass


def end_record(blob):
    return blob.rfind(b"PK\x05\x06")


def main(out):
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="seeds-")
    try:
        src = os.path.join(work, "src")
        tree(src)
        made = {}

        def take(name, path):
            with open(path, "rb") as f:
                made[name] = f.read()

        def infozip(name, *args):
            path = os.path.join(work, name)
            run(["zip", "-q", "-r", *args, path, "."], src)
            take(name, path)

        infozip("infozip-zip64.zip", "-fz")
        infozip("infozip-encrypted.zip", "-P", "secret")
        infozip("infozip-stored.zip", "-0")
        infozip("infozip-bzip2.zip", "-Z", "bzip2")
        # streaming: data descriptors, sizes in zip64 fields of the local headers
        stream = os.path.join(work, "stream.zip")
        with open(stream, "wb") as f:
            subprocess.run(["zip", "-q", "-", "-"], input=TEXT, stdout=f, check=True)
        take("infozip-stream.zip", stream)
        # a split set: its last volume holds the end records and the directory, which
        # name other disks; the first volume starts with the split signature
        split = os.path.join(work, "split", "s.zip")
        os.makedirs(os.path.dirname(split))
        with open(os.path.join(src, "big.bin"), "wb") as f:
            f.write(os.urandom(62 * 1024))
        run(["zip", "-q", "-r", "-0", "-s", "64k", split, "."], src)
        os.remove(os.path.join(src, "big.bin"))
        with open(split, "rb") as f:
            made["infozip-split-last-volume.zip"] = f.read()
        with open(split[:-4] + ".z01", "rb") as f:
            made["infozip-split-first-volume.zip"] = f.read()[:3000]

        def sevenzip(name, *args):
            path = os.path.join(work, name)
            run(["7z", "a", "-tzip", *args, path, "."], src)
            take(name, path)

        sevenzip("7z-deflate.zip")
        sevenzip("7z-deflate64.zip", "-mm=Deflate64")
        sevenzip("7z-zipcrypto.zip", "-psecret")
        sevenzip("7z-aes.zip", "-psecret", "-mem=AES256")
        sevenzip("7z-lzma.zip", "-mm=LZMA")
        path = os.path.join(work, "bsdtar.zip")
        run(["bsdtar", "--format", "zip", "-cf", path, "."], src)
        take("bsdtar.zip", path)

        def python(name, method, **kw):
            path = os.path.join(work, name)
            with zipfile.ZipFile(path, "w", method, **kw) as z:
                z.writestr("a.txt", TEXT)
                with z.open("dir/b.bin", "w", force_zip64=True) as w:
                    w.write(BINARY)
                z.writestr("dir/", b"")
                z.comment = b"an archive comment"
            take(name, path)

        python("python-deflate-zip64-field.zip", zipfile.ZIP_DEFLATED)
        python("python-lzma.zip", zipfile.ZIP_LZMA)
        python("python-bzip2.zip", zipfile.ZIP_BZIP2)

        # odd extra fields and end records, on Python's stored archive
        base = os.path.join(work, "base.zip")
        with zipfile.ZipFile(base, "w") as z:
            z.writestr("a.txt", TEXT[:300])
            info = zipfile.ZipInfo("b.bin", (2020, 1, 1, 0, 0, 0))
            info.comment = b"x" * 20
            info.extra = struct.pack("<HH", 0x5455, 5) + b"\x01\0\0\0\0"  # extended time stamp
            z.writestr(info, BINARY[:300])
        with open(base, "rb") as f:
            blob = f.read()
        e = end_record(blob)
        # the last comment's bytes read as a zip64 locator that points at no zip64 end record
        made["odd-stray-locator.zip"] = blob[:e - 20] + b"PK\x06\x07" + struct.pack("<IQI", 0, 0, 3) + blob[e:]
        # the extended time stamp field claims more bytes than its central extra area holds
        cx = blob.rfind(struct.pack("<HH", 0x5455, 5))
        made["odd-extra-overrun.zip"] = blob[:cx + 2] + struct.pack("<H", 9) + blob[cx + 4:]
        # a zip64 end record whose end record disagrees with it (entry count)
        z64 = made["infozip-zip64.zip"]
        ze = end_record(z64)
        made["odd-zip64-count-differs.zip"] = z64[:ze + 10] + struct.pack("<H", 7) + z64[ze + 12:]

        for name, data in made.items():
            assert len(data) <= 8192, (name, len(data))
            with open(os.path.join(out, name), "wb") as f:
                f.write(data)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1])
