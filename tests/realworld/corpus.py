"""Archives as other programs write them, made at test time by those programs, and independent
readers (Info-ZIP, 7-Zip, Python) to look at the result of a run."""
import io
import lzma
import os
import re
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

# The tools' own test helpers (running the launcher headless) live beside this folder.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))

# One tree every writer zips: text that compresses, data that does not, an empty file, nested folders,
# and "other/", the folder the delete cases remove.
TREE = {
    "README.txt": b"A line of text that compresses well.\n" * 600,
    "data/random.bin": os.urandom(48 * 1024),
    "data/sub/notes.txt": b"notes\n" * 300,
    "data/empty.txt": b"",
    "other/x.txt": b"x" * 3000,
    "other/deep/y.txt": b"why\n" * 50,
}

ZSTD = 93
XZ = 95
OLD_ZSTD = 20  # the number some writers gave Zstandard before it had its own
LZMA = 14
BZIP2 = 12
DEFLATE64 = 9
PPMD = 98


def _stage(tree, where):
    for name, data in tree.items():
        full = os.path.join(where, name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
        os.utime(full, (1700000000, 1700000000))


def _in_stage(tree, command, shell=False):
    """Runs a writer in a folder holding the tree, with the folder as its working directory; a "*"
    in a command list stands for the folder's top-level names."""
    with tempfile.TemporaryDirectory(prefix="qzip-stage-") as stage:
        _stage(tree, stage)
        if not shell and "*" in command:
            at = command.index("*")
            command = command[:at] + sorted(os.listdir(stage)) + command[at + 1:]
        subprocess.run(command, cwd=stage, check=True, shell=shell, stdout=subprocess.DEVNULL)


# One helper per writer. Each writes archive `out` (an absolute path) from `tree` (name -> bytes).

def infozip(out, tree=TREE, flags=()):
    _in_stage(tree, ["zip", "-q", "-X", "-r", *flags, out, "."])


def infozip_stream(out, tree=TREE, flags=()):
    """Info-ZIP writing to a pipe: it cannot seek back, so sizes and CRCs follow the data."""
    _in_stage(tree, "zip -q -X -r %s - . | cat > '%s'" % (" ".join(flags), out), shell=True)


def bsdtar(out, tree=TREE, compression="deflate"):
    _in_stage(tree, ["bsdtar", "--format", "zip", "--options", "zip:compression=" + compression, "-cf", out, "*"])


def sevenzip(out, tree=TREE, method="Deflate"):
    _in_stage(tree, ["7z", "a", "-tzip", "-bd", "-mm=" + method, out, "."])


class _Pipe(io.RawIOBase):
    """A file zipfile cannot seek in, as when it writes to a pipe."""

    def __init__(self, f):
        super().__init__()
        self.f = f

    def writable(self):
        return True

    def write(self, b):
        return self.f.write(b)


def pyzip(out, entries, compression=zipfile.ZIP_DEFLATED, force_zip64=False, comment=b"", pipe=False):
    """Python's zipfile; `entries` is a list of (name, bytes), so a name may come twice. Through a
    pipe it writes data descriptors."""
    import warnings
    with warnings.catch_warnings(), open(out, "wb") as target:
        warnings.simplefilter("ignore")  # zipfile warns about the duplicate names it is asked to write
        with zipfile.ZipFile(_Pipe(target) if pipe else target, "w", compression) as z:
            for name, data in entries:
                info = zipfile.ZipInfo(name, (2023, 11, 14, 22, 13, 20))
                info.compress_type = compression
                info.external_attr = 0o644 << 16
                with z.open(info, "w", force_zip64=force_zip64) as f:
                    f.write(data)
            z.comment = comment


def jarlike(out, tree=TREE):
    """As jar tools and wheel builders write: the manifest first and no folder entries."""
    manifest = b"Manifest-Version: 1.0\r\nCreated-By: test\r\n\r\n"
    pyzip(out, [("META-INF/MANIFEST.MF", manifest)] + sorted(tree.items()))


def _compress(method, data):
    if method == zipfile.ZIP_STORED:
        return data
    if method == zipfile.ZIP_DEFLATED:
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        return c.compress(data) + c.flush()
    if method == XZ:
        return lzma.compress(data, format=lzma.FORMAT_XZ)
    if method in (ZSTD, OLD_ZSTD):
        return subprocess.run(["zstd", "-q", "-c", "-19"], input=data, capture_output=True, check=True).stdout
    raise ValueError(method)


def rawzip(out, entries):
    """A minimal zip writer for the methods no Debian archiver writes (xz, Zstandard): `entries` is a
    list of (name, bytes, method); no folder entries, no extra fields, sizes in the local headers."""
    body = bytearray()
    central = bytearray()
    dos_time, dos_date = (22 << 11) | (13 << 5) | 10, ((2023 - 1980) << 9) | (11 << 5) | 14
    for name, data, method in entries:
        packed = _compress(method, data)
        raw_name = name.encode()
        version = 63 if method in (XZ, ZSTD, OLD_ZSTD) else 20
        fields = struct.pack("<HHHHHIIIHH", version, 0, method, dos_time, dos_date, zlib.crc32(data),
                             len(packed), len(data), len(raw_name), 0)
        central += b"PK\x01\x02" + struct.pack("<H", 0x0300 | version) + fields
        central += struct.pack("<HHHII", 0, 0, 0, 0o100644 << 16, len(body)) + raw_name
        body += b"PK\x03\x04" + fields + raw_name + packed
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, len(entries), len(entries), len(central), len(body), 0)
    with open(out, "wb") as f:
        f.write(body + central + end)


def self_extractor(out, archive, absolute):
    """Info-ZIP's unzipsfx stub in front of an archive; `zip -A` then makes the offsets absolute."""
    with open(out, "wb") as f, open("/usr/bin/unzipsfx", "rb") as stub, open(archive, "rb") as zipped:
        f.write(stub.read() + zipped.read())
    os.chmod(out, 0o755)
    if absolute:
        subprocess.run(["zip", "-q", "-A", out], check=True)


# Reading back.

def _zip64_extra(extra):
    while len(extra) >= 4:
        tag, size = struct.unpack("<HH", extra[:4])
        if tag == 1:
            return True
        extra = extra[4 + size:]
    return False


def raw_entries(path):
    """[(ZipInfo, the entry's bytes as stored: local header, data and data descriptor)] in central
    order, at the offsets Python's zipfile reads (prefixes already accounted for)."""
    with open(path, "rb") as f:
        data = f.read()
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
    found = []
    for info in infos:
        start = info.header_offset
        name_len, extra_len = struct.unpack("<HH", data[start + 26:start + 30])
        end = start + 30 + name_len + extra_len + info.compress_size
        if info.flag_bits & 8:
            wide = _zip64_extra(data[start + 30 + name_len:start + 30 + name_len + extra_len])
            if data[end:end + 4] == b"PK\x07\x08":
                end += 4
            end += 4 + (16 if wide else 8)
        found.append((info, data[start:end]))
    return found


def central_start(path):
    """Where the central directory starts in the file, and the offset its end record gives it; they
    differ by the length of a prefix the offsets do not count."""
    with open(path, "rb") as f:
        return central_start_of(f.read())


def central_start_of(data):
    at = data.rfind(b"PK\x05\x06")
    size, offset = struct.unpack("<II", data[at + 12:at + 20])
    if 0xFFFFFFFF in (size, offset) and data[at - 20:at - 16] == b"PK\x06\x07":
        record = at - 20 - 56  # the zip64 end record sits right before its locator
        size, offset = struct.unpack("<QQ", data[record + 40:record + 56])
        return record - size, offset
    return at - size, offset


def content(path, info):
    """An entry's data, decoded by Python, by the xz and Zstandard libraries' own tools, or by
    Info-ZIP (Deflate64) and 7-Zip (PPMd), which Python lacks."""
    if info.compress_type in (DEFLATE64, PPMD):
        # Names are the writers' own here: plain, so the tools take them as patterns safely.
        tool = ["unzip", "-p", path] if info.compress_type == DEFLATE64 else ["7z", "e", "-so", path]
        plain = subprocess.run(tool + [info.filename], capture_output=True, check=True).stdout
        if zlib.crc32(plain) != info.CRC:
            raise ValueError("CRC mismatch in " + info.filename)
        return plain
    if info.compress_type in (XZ, ZSTD, OLD_ZSTD):
        with open(path, "rb") as f:
            f.seek(info.header_offset + 26)
            name_len, extra_len = struct.unpack("<HH", f.read(4))
            f.seek(name_len + extra_len, 1)
            packed = f.read(info.compress_size)
        if info.compress_type == XZ:
            plain = lzma.decompress(packed, format=lzma.FORMAT_XZ)
        else:
            plain = subprocess.run(["zstd", "-q", "-d", "-c"], input=packed, capture_output=True,
                                   check=True).stdout
        if zlib.crc32(plain) != info.CRC:
            raise ValueError("CRC mismatch in " + info.filename)
        return plain
    with zipfile.ZipFile(path) as z:
        return z.read(info)


# Methods the independent checkers cannot decode: they may skip those entries and nothing else.
UNZIP_LACKS = {LZMA, XZ, ZSTD, OLD_ZSTD, PPMD}
SEVENZIP_LACKS = {OLD_ZSTD}


def _lacking(path, lacks):
    with zipfile.ZipFile(path) as z:
        return {i.filename for i in z.infolist() if i.compress_type in lacks}


def unzip_problems(path, prefix_ok=False):
    """What `unzip -t` finds wrong, beyond skipping methods it lacks (and a note on a prefix the
    offsets do not count when `prefix_ok`); [] when it accepts the archive."""
    proc = subprocess.run(["unzip", "-t", path], capture_output=True)
    skippable = _lacking(path, UNZIP_LACKS)
    with zipfile.ZipFile(path) as z:
        comment = set(z.comment.decode("utf-8", "replace").splitlines())  # unzip shows it
    problems = []
    for line in proc.stdout.decode("utf-8", "replace").splitlines() + proc.stderr.decode("utf-8", "replace").splitlines():
        text = line.strip()
        if not text or text.startswith("Archive:") or text.startswith("No errors detected"):
            continue
        if text.startswith("testing: ") and text.endswith(" OK"):
            continue
        if text.startswith("skipping: ") and any(re.match(re.escape(n) + r"\s", text[10:]) for n in skippable):
            continue
        if skippable and (re.match(r"\d+ files? skipped because of unsupported", text)
                          or text.startswith("Caution:  zero files tested")):
            continue
        if text in comment:
            continue
        if prefix_ok and ("extra bytes at beginning or within zipfile" in text
                          or text == "(attempting to process anyway)"):
            continue
        if "appears to use backslashes as path separators" in text:
            continue  # a note on names such as "dir\file.txt", not a fault
        problems.append(text)
    if proc.returncode not in (0, 1) and not (proc.returncode == 81 and skippable):
        problems.append("unzip -t exit code %d" % proc.returncode)
    return problems


def sevenzip_problems(path, tail_ok=False):
    """What `7z t` finds wrong, beyond methods it lacks (and bytes after the archive when `tail_ok`);
    [] when it accepts the archive."""
    proc = subprocess.run(["7z", "t", "-bd", path], capture_output=True)
    out = proc.stdout.decode("utf-8", "replace") + "\n" + proc.stderr.decode("utf-8", "replace")
    skippable = _lacking(path, SEVENZIP_LACKS)
    problems = []
    section = False
    for line in out.splitlines():
        text = line.strip()
        if text in ("ERRORS:", "WARNINGS:"):
            section = True
            continue
        if not text or text.startswith("--") or " = " in text:
            section = False
            continue
        m = re.match(r"ERROR: (.*?) : (.*)$", text)
        if m:
            if not (m.group(1) == "Unsupported Method" and m.group(2) in skippable):
                problems.append(text)
        elif section and not (tail_ok and text == "There are data after the end of archive"):
            problems.append(text)
    if proc.returncode != 0 and not problems and not skippable:
        problems.append("7z t exit code %d" % proc.returncode)
    return sorted(set(problems))
