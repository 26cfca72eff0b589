"""Helpers for the engine tests: run the driver, make fixtures, read archives byte by byte.

Every test file is a unittest module run by ctest as
    python3 FILE DRIVER LIBDIR
"""
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "faults"))
import faultenv  # noqa: E402
from faultenv import NO_TMPFILE, NO_COPY_RANGE  # noqa: E402,F401  (for the tests that import kztest)

DRIVER = None
LIBDIR = None

OK, CANCELLED, BAD_RECORD, BAD_ACTION, NO_ARCHIVE, OPEN, NOT_ZIP, DAMAGED = range(8)
BAD_ENTRIES, UNCHECKED, NO_MATCH, WRITE, VERIFY, MEMORY, INTERNAL = range(8, 15)
MSG_ERROR, MSG_WARNING, MSG_INFO = 1, 2, 3
LOCK_WAIT, LOCK_WAIT_OVER = 1, 2  # p1 of the state messages a delete sends around a lock wait
DELETED = 3  # p1 of the state message after a rewrite; its p2 counts the entries taken out
MOVING_IN_PLACE = 4  # p1 of the state message of a delete that passes its commit point in place


class Result:
    """What one driver run printed."""

    def __init__(self, proc):
        self.exit = proc.returncode
        self.stdout = proc.stdout
        self.stderr = proc.stderr
        self.code = None
        self.majors, self.minors, self.messages, self.questions = [], [], [], []
        self.states = []  # p1 of each state message (MsgID 14), which is never a box
        self.deleted = []  # p2 of each DELETED state message
        self.overrun = False
        for line in proc.stdout.split(b"\n"):
            if not line:
                continue
            kind, _, rest = line.partition(b" ")
            if kind == b"result":
                self.code = int(rest.split()[-1])  # "--parallel" prints "result I CODE"
            elif kind in (b"major", b"minor"):
                percent, _, item = rest.partition(b" ")
                (self.majors if kind == b"major" else self.minors).append((int(percent), item.decode("utf-8", "replace")))
            elif kind == b"state":
                p1, p2 = (int(v) for v in rest.split())
                self.states.append(p1)
                if p1 == DELETED:
                    self.deleted.append(p2)
            elif kind == b"message":
                msg_id, mb, p1, rest = rest.split(b" ", 3)
                title, _, text = rest.partition(b"\t")
                self.messages.append((int(msg_id), int(mb), title.decode("utf-8", "replace"),
                                      text.decode("utf-8", "replace").replace("\\n", "\n")))
            elif kind == b"question":
                self.questions.append(int(rest))
            elif kind == b"overrun":
                self.overrun = True

    def texts(self):
        return [m[3] for m in self.messages]


def run(side, archive, *args, env=None, faults="", timeout=120):
    """faults: rules for the fault interposer (see tests/faults), loaded only when given."""
    full_env = faultenv.environ(faults)
    if env:
        for k, v in env.items():
            if v is None:
                full_env.pop(k, None)
            else:
                full_env[k] = v
    cmd = [DRIVER, LIBDIR, side, archive] + [str(a) for a in args]
    proc = subprocess.run(cmd, capture_output=True, env=full_env, timeout=timeout)
    return Result(proc)


def delete(archive, items, *args, **kw):
    return run("zip", archive, items, *args, **kw)


def test(archive, *args, **kw):
    return run("unzip", archive, *args, **kw)


def make_tree(root, files):
    """files: {relative path: bytes}; a path ending in "/" is a directory."""
    for rel, data in files.items():
        path = os.path.join(root, rel)
        if rel.endswith("/"):
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def info_zip(archive, root, args=("-r", "-q"), paths=(".",)):
    """Makes archive with Info-ZIP zip from the files under root."""
    subprocess.run(["zip", *args, os.path.abspath(archive), *paths], cwd=root, check=True,
                   stdout=subprocess.DEVNULL)


def sample_files(seed=1):
    rnd = __import__("random").Random(seed)
    return {
        "readme.txt": b"hello zip world\n" * 400,
        "data/random.bin": bytes(rnd.getrandbits(8) for _ in range(70000)),
        "data/empty.txt": b"",
        "data/sub/": b"",
        "data/sub/deep.txt": b"deep " * 3000,
        "notes.md": b"# notes\n" + b"x" * 5000,
        "tail.txt": b"last entry",
    }


def entry_bytes(archive):
    """{name: local header + data (+ data descriptor)} as they stand in the file."""
    out = {}
    with open(archive, "rb") as f:
        blob = f.read()
    with zipfile.ZipFile(archive) as z:
        infos = sorted(z.infolist(), key=lambda i: i.header_offset)
        for i, info in enumerate(infos):
            off = info.header_offset
            n, e = struct.unpack("<HH", blob[off + 26:off + 30])
            end = off + 30 + n + e + info.compress_size
            if info.flag_bits & 8:
                # The descriptor runs up to the next entry or the central directory.
                end = infos[i + 1].header_offset if i + 1 < len(infos) else z.start_dir
            out[info.filename] = blob[off:end]
    return out


def central_fields(archive):
    """{name: (date_time, crc, compress_size, file_size, external_attr, extra, comment)}."""
    with zipfile.ZipFile(archive) as z:
        return {i.filename: (i.date_time, i.CRC, i.compress_size, i.file_size, i.external_attr, i.extra, i.comment)
                for i in z.infolist()}


def raw_zip(archive, entries, prefix=b"", absolute=True):
    """Writes a zip from ready-made entries: (name, method, data, packed) with packed
    the entry's bytes as the method left them (zipfile cannot write every method).
    Offsets count from the start of the file when absolute, else from the archive's."""
    import zlib
    base = len(prefix) if not absolute else 0
    body, central = bytearray(prefix), bytearray()
    for name, method, data, packed in entries:
        raw = name.encode()
        crc = zlib.crc32(data)
        need = 20 if method in (0, 8) else 63
        fixed = struct.pack("<HHHHHIIIHH", need, 0, method, 0, 0x21, crc, len(packed), len(data), len(raw), 0)
        central += b"PK\x01\x02" + struct.pack("<H", 0x033F) + fixed + struct.pack(
            "<HHHII", 0, 0, 0, 0o100644 << 16, len(body) - base) + raw
        body += b"PK\x03\x04" + fixed + raw + packed
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, len(entries), len(entries), len(central),
                                        len(body) - base, 0)
    with open(archive, "wb") as f:
        f.write(bytes(body) + bytes(central) + end)


def names(archive):
    with zipfile.ZipFile(archive) as z:
        return z.namelist()


def unzip_t(archive):
    return subprocess.run(["unzip", "-tqq", archive], capture_output=True).returncode


def read_all(archive):
    with zipfile.ZipFile(archive) as z:
        return {n: z.read(n) for n in z.namelist()}


def strays(directory, keep):
    """Files in directory other than those named in keep."""
    return sorted(set(os.listdir(directory)) - set(keep))


def data_offset(archive, name):
    """Where the entry's data starts, and its compressed size."""
    with zipfile.ZipFile(archive) as z:
        info = z.getinfo(name)
    with open(archive, "rb") as f:
        f.seek(info.header_offset + 26)
        n, e = struct.unpack("<HH", f.read(4))
    return info.header_offset + 30 + n + e, info.compress_size


class EngineCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kztest-")

    def tearDown(self):
        for root, dirs, _ in os.walk(self.dir):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def big_sample_archive(self):
        """The sample archive with a 3 MiB entry the writer copies in several chunks,
        and its bytes."""
        files = sample_files()
        files["big.bin"] = os.urandom(3 << 20)
        archive = self.sample_archive(files=files)
        with open(archive, "rb") as f:
            return archive, f.read()

    def sample_archive(self, name="a.zip", files=None, args=("-r", "-q")):
        root = self.path("src-" + name)
        make_tree(root, files or sample_files())
        archive = self.path(name)
        info_zip(archive, root, args)
        shutil.rmtree(root)
        return archive

    def assertCleanMessages(self, result):
        self.assertFalse(result.overrun)
        for msg_id, _, title, text in result.messages:
            self.assertTrue(text.startswith("Kitezip "), text)
            self.assertLess(len(text.encode()), 4096)
            self.assertLess(len(title.encode()), 256)


def main():
    global DRIVER, LIBDIR
    DRIVER, LIBDIR = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
