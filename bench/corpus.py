"""The benchmark's corpus: three archives made here, the same bytes on every machine.

mixed  about 600 MB of compressible and random files in 3,000 entries
many   50,000 entries of 1-8 KiB
big    one entry of 1 GiB
tiny   200,000 stored entries of 16 bytes
one    one stored entry of 16 bytes: what a test costs before its first entry
empty  100,000 / 200,000 / 500,000 / 1,000,000 empty entries (empty-N.zip), where
       only the entries themselves cost anything
small  a folder of 2,000 archives of 5 deflated entries of 1-8 KiB each
deflate64  one entry of 256 MiB in Deflate64, written by 7-Zip (made only where 7z is)
The deflate stream of big's entry is also written as a gzip file (big.gz), so
that stream inflaters can be timed on exactly the bytes the engine reads.

Every file comes from a seeded generator and carries one fixed time stamp. The
archives are made by Info-ZIP zip (deflate, level 6, no extra attributes, no
directory entries, names fed in sorted order), so their layout does not depend on
the order in which the file system lists a directory. empty and small are written by
Python's zipfile (stored and deflated, fixed times), which needs no million files on
disk and is a second writer the engine must read. A finished corpus is
recorded in a manifest and reused as long as its parameters are unchanged.
"""

import itertools
import json
import os
import random
import shutil
import subprocess
import zipfile

GENERATOR_VERSION = 1
FIXED_MTIME = 1704110400  # 2024-01-01 12:00 UTC
FIXED_DATE = (2024, 1, 1, 12, 0, 0)

FULL = {
    "mixed": {"files": 3000, "dirs": 30, "total": 600_000_000, "min": 1024, "max": 2 << 20},
    "many": {"files": 50_000, "dirs": 100, "min": 1024, "max": 8192},
    "big": {"size": 1 << 30},
    "tiny": {"files": 200_000, "dirs": 200, "size": 16},
    "one": {"size": 16},
    "empty": {"counts": [100_000, 200_000, 500_000, 1_000_000], "dirs": 1000},
    "small": {"archives": 2000, "entries": 5, "min": 1024, "max": 8192},
    "pool": {"size": 4 << 20},
    "stored32": {"entries": 32, "size": 16 << 20},
    "deflate64": {"size": 256 << 20},
}
QUICK = {
    "mixed": {"files": 60, "dirs": 3, "total": 3_000_000, "min": 1024, "max": 256 << 10},
    "many": {"files": 400, "dirs": 4, "min": 1024, "max": 8192},
    "big": {"size": 4 << 20},
    "tiny": {"files": 4000, "dirs": 4, "size": 16},
    "one": {"size": 16},
    "empty": {"counts": [1000, 2000, 5000, 10_000], "dirs": 10},
    "small": {"archives": 40, "entries": 5, "min": 1024, "max": 8192},
    "pool": {"size": 512 << 10},
    "stored32": {"entries": 32, "size": 256 << 10},
    "deflate64": {"size": 4 << 20},
}

# Kinds of content, with their share of the files: made-up prose, a table of
# numbers, incompressible bytes, and blocks of the two alternating.
KINDS = [("txt", 35), ("csv", 20), ("bin", 30), ("dat", 15)]
BIG_KINDS = [("txt", 45), ("csv", 25), ("bin", 15), ("dat", 15)]


class Pools:
    """Large blocks of compressible text that files are cut from, so that making
    hundreds of megabytes does not cost a Python loop per word."""

    def __init__(self, rng, size):
        self.text = _prose(rng, size)
        self.table = _table(rng, size)

    def content(self, rng, kind, size):
        if kind == "bin":
            return rng.randbytes(size)
        if kind == "dat":
            return self._alternating(rng, size)
        pool = self.text if kind == "txt" else self.table
        return _slice(rng, pool, size)

    def _alternating(self, rng, size):
        parts, left = [], size
        while left > 0:
            n = min(left, 4096)
            parts.append(rng.randbytes(n) if len(parts) % 2 else _slice(rng, self.text, n))
            left -= n
        return b"".join(parts)


def _slice(rng, pool, size):
    parts, left = [], size
    while left > 0:
        n = min(left, len(pool) // 2)
        start = rng.randrange(len(pool) - n + 1)
        parts.append(pool[start:start + n])
        left -= n
    return b"".join(parts)


def _prose(rng, size):
    syllables = ["ka", "lo", "mi", "ne", "tor", "an", "quil", "re", "sta", "ve", "du", "ip",
                 "zo", "ber", "ch", "um", "ella", "is", "ot", "gar", "fen", "wy", "th", "ox"]
    words = ["".join(rng.choices(syllables, k=rng.randint(1, 4))) for _ in range(4000)]
    # A few words are common and most are rare, as in prose (Zipf's law).
    cumulative = list(itertools.accumulate(1.0 / (rank + 1) for rank in range(len(words))))
    drawn = rng.choices(words, cum_weights=cumulative, k=size // 5)
    out, i = [], 0
    while i < len(drawn):
        n = rng.randint(6, 16)
        out.append(" ".join(drawn[i:i + n]).capitalize() + ".\n")
        i += n
    return _repeat("".join(out).encode(), size)


def _repeat(data, size):
    return (data * (size // len(data) + 1))[:size]


def _table(rng, size):
    regions = ["north", "south", "east", "west"]
    rows = size // 24
    keys = rng.choices(range(100000), k=rows)
    values = rng.choices(range(1000000), k=rows)
    places = rng.choices(regions, k=rows)
    out = ["%d,%d,%d.%03d,%s\n" % (row, keys[row], values[row] // 1000, values[row] % 1000, places[row])
           for row in range(rows)]
    return _repeat("".join(out).encode(), size)


def _kind(rng, kinds):
    return rng.choices([k for k, _ in kinds], [w for _, w in kinds])[0]


def _mixed_sizes(rng, p):
    """Log-uniform sizes between min and max, scaled to the wanted total."""
    lo, hi = p["min"], p["max"]
    raw = [int(lo * (hi / lo) ** rng.random()) for _ in range(p["files"])]
    scale = p["total"] / sum(raw)
    return [max(lo, int(s * scale)) for s in raw]


def _write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (FIXED_MTIME, FIXED_MTIME))


def _make_tree(src, rng, pools, p, sizes):
    names = []
    per_dir = -(-p["files"] // p["dirs"])
    for i, size in enumerate(sizes):
        kind = _kind(rng, KINDS)
        name = "d%03d/f%05d.%s" % (i // per_dir, i, kind)
        _write(os.path.join(src, name), pools.content(rng, kind, size))
        names.append(name)
    for d in {n.split("/")[0] for n in names}:
        os.utime(os.path.join(src, d), (FIXED_MTIME, FIXED_MTIME))
    return sorted(names)


def _zip(src, names, archive):
    if os.path.exists(archive):
        os.remove(archive)
    # -D: no directory entries, so that every entry is a file and an item names
    # exactly one entry for every archiver; -X: no uid/gid extra fields.
    subprocess.run(["zip", "-q", "-D", "-X", "-6", "-@", archive], cwd=src, check=True,
                   input="\n".join(names).encode() + b"\n")


def _make_mixed(dest, p, tmp, pools):
    rng = random.Random(0x51A1)
    names = _make_tree(tmp, rng, pools, p, _mixed_sizes(rng, p))
    _zip(tmp, names, os.path.join(dest, "mixed.zip"))


def _make_many(dest, p, tmp, pools):
    rng = random.Random(0x3A41)
    sizes = [rng.randint(p["min"], p["max"]) for _ in range(p["files"])]
    names = _make_tree(tmp, rng, pools, p, sizes)
    _zip(tmp, names, os.path.join(dest, "many.zip"))


def _big_file(path, rng, pools, size):
    """One file of 1 MiB blocks of the big kinds."""
    os.makedirs(os.path.dirname(path))
    block = 1 << 20
    with open(path, "wb") as f:
        for left in range(size, 0, -block):
            f.write(pools.content(rng, _kind(rng, BIG_KINDS), min(block, left)))
    os.utime(path, (FIXED_MTIME, FIXED_MTIME))


def _make_big(dest, p, tmp, pools):
    _big_file(os.path.join(tmp, "big.bin"), random.Random(0xB16), pools, p["size"])
    _zip(tmp, ["big.bin"], os.path.join(dest, "big.zip"))


def _make_deflate64(dest, p, tmp, pools):
    """Deflate64, which the engine decodes with its own decoder: 7-Zip is the writer
    at hand that makes it (Info-ZIP zip and Python's zipfile do not)."""
    _big_file(os.path.join(tmp, "big64.bin"), random.Random(0xD64), pools, p["size"])
    archive = os.path.join(dest, "deflate64.zip")
    if os.path.exists(archive):
        os.remove(archive)
    subprocess.run(["7z", "a", "-tzip", "-mm=Deflate64", "-mmt=1", "-bd", "-bso0", archive, "big64.bin"],
                   cwd=tmp, check=True)


def _make_tiny(dest, p, tmp, pools):
    rng = random.Random(0x7191)
    names = []
    per_dir = -(-p["files"] // p["dirs"])
    for i in range(p["files"]):
        name = "d%03d/t%06d.txt" % (i // per_dir, i)
        _write(os.path.join(tmp, name), rng.randbytes(p["size"] // 2).hex().encode())
        names.append(name)
    for d in {n.split("/")[0] for n in names}:
        os.utime(os.path.join(tmp, d), (FIXED_MTIME, FIXED_MTIME))
    # Stored: the work per entry is all there is to measure.
    archive = os.path.join(dest, "tiny.zip")
    if os.path.exists(archive):
        os.remove(archive)
    subprocess.run(["zip", "-q", "-D", "-X", "-0", "-@", archive], cwd=tmp, check=True,
                   input="\n".join(sorted(names)).encode() + b"\n")


def _make_big_gz(dest, p, tmp, pools):
    """big's deflate stream, byte for byte, between a gzip header and trailer."""
    with zipfile.ZipFile(os.path.join(dest, "big.zip")) as z:
        info = z.infolist()[0]
    with open(os.path.join(dest, "big.zip"), "rb") as src, \
            open(os.path.join(dest, "big.gz"), "wb") as out:
        src.seek(info.header_offset)
        local = src.read(30)
        src.seek(info.header_offset + 30 + int.from_bytes(local[26:28], "little")
                 + int.from_bytes(local[28:30], "little"))
        out.write(b"\x1f\x8b\x08\x00" + FIXED_MTIME.to_bytes(4, "little") + b"\x00\x03")
        left = info.compress_size
        while left > 0:
            block = src.read(min(left, 8 << 20))
            if not block:
                raise OSError("big.zip ends inside its entry")
            out.write(block)
            left -= len(block)
        out.write(info.CRC.to_bytes(4, "little") + (info.file_size & 0xFFFFFFFF).to_bytes(4, "little"))


def _make_one(dest, p, tmp, pools):
    _write(os.path.join(tmp, "one.txt"), random.Random(0x01).randbytes(p["size"] // 2).hex().encode())
    archive = os.path.join(dest, "one.zip")
    if os.path.exists(archive):
        os.remove(archive)
    subprocess.run(["zip", "-q", "-D", "-X", "-0", archive, "one.txt"], cwd=tmp, check=True)


def _fixed_info(name, method):
    info = zipfile.ZipInfo(name, date_time=FIXED_DATE)
    info.compress_type = method
    info.external_attr = 0o644 << 16
    return info


def empty_name(count):
    return "empty-%d" % count


def _make_empty(count):
    def make(dest, p, tmp, pools):
        per_dir = -(-count // p["dirs"])
        archive = os.path.join(dest, empty_name(count) + ".zip")
        with zipfile.ZipFile(archive, "w") as z:
            for i in range(count):
                z.writestr(_fixed_info("d%04d/e%07d" % (i // per_dir, i), zipfile.ZIP_STORED), b"")
    return make


def _make_small(dest, p, tmp, pools):
    rng = random.Random(0x5A11)
    folder = os.path.join(dest, "small")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for a in range(p["archives"]):
        with zipfile.ZipFile(os.path.join(folder, "s%04d.zip" % a), "w") as z:
            for e in range(p["entries"]):
                kind = _kind(rng, [(k, w) for k, w in KINDS if k != "bin"])
                data = pools.content(rng, kind, rng.randint(p["min"], p["max"]))
                z.writestr(_fixed_info("f%d.%s" % (e, kind), zipfile.ZIP_DEFLATED), data)


def _make_stored32(dest, p, tmp, pools):
    """32 stored entries of random bytes (512 MiB in all): where a delete near the end
    moves next to nothing and one in the middle half the archive."""
    rng = random.Random(0x5732)
    with zipfile.ZipFile(os.path.join(dest, "stored32.zip"), "w") as z:
        for i in range(p["entries"]):
            z.writestr(_fixed_info("part%02d.bin" % i, zipfile.ZIP_STORED), rng.randbytes(p["size"]))


def small_archives(folder):
    return sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".zip"))


def _makers(params):
    """(name, maker, parameters, file) of every part of the corpus, in making order."""
    makers = [(n, m, params[n], n + ".zip") for n, m in
              (("mixed", _make_mixed), ("many", _make_many), ("big", _make_big), ("tiny", _make_tiny),
               ("one", _make_one))]
    # The gzip stream is cut from big, so it follows big's parameters.
    makers.append(("bigstream", _make_big_gz, params["big"], "big.gz"))
    for count in params["empty"]["counts"]:
        makers.append((empty_name(count), _make_empty(count),
                       {"count": count, "dirs": params["empty"]["dirs"]}, empty_name(count) + ".zip"))
    makers.append(("small", _make_small, params["small"], "small"))
    makers.append(("stored32", _make_stored32, params["stored32"], "stored32.zip"))
    makers.append(("deflate64", _make_deflate64, params["deflate64"], "deflate64.zip"))
    return makers


# Parts made by another program than Info-ZIP's and Python's: without it they are left out.
WRITERS = {"deflate64": "7z"}


def ensure(directory, quick, log):
    """Returns {name: archive path}, making what is missing or out of date."""
    params = QUICK if quick else FULL
    os.makedirs(directory, exist_ok=True)
    manifest_path = os.path.join(directory, "manifest.json")
    manifest = _read_manifest(manifest_path)
    archives, pools = {}, None
    for name, maker, p, file in _makers(params):
        if name in WRITERS and shutil.which(WRITERS[name]) is None:
            log("not making the %s archive: %s is not installed" % (name, WRITERS[name]))
            continue
        archive = os.path.join(directory, file)
        key = {"version": GENERATOR_VERSION, "params": p, "pool": params["pool"]}
        if name == "bigstream":
            key["from"] = manifest["big"]["size"]
        entry = manifest.get(name)
        if not (entry and entry["key"] == key and _size(archive) == entry["size"]):
            log("making the %s archive in %s" % (name, directory))
            tmp = os.path.join(directory, "src-" + name)
            shutil.rmtree(tmp, ignore_errors=True)
            pools = pools or Pools(random.Random(0x9001), params["pool"]["size"])
            maker(directory, p, tmp, pools)
            shutil.rmtree(tmp, ignore_errors=True)
            manifest[name] = {"key": key, "size": _size(archive)}
            _write_manifest(manifest_path, manifest)
        archives[name] = archive
    return archives


def _size(path):
    """A file's size; a folder's (small) the sum of its archives' sizes."""
    try:
        if os.path.isdir(path):
            return sum(os.path.getsize(a) for a in small_archives(path))
        return os.path.getsize(path)
    except OSError:
        return -1


def _read_manifest(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def _write_manifest(path, manifest):
    with open(path + ".tmp", "w") as f:
        json.dump(manifest, f, indent=1, sort_keys=True)
    os.replace(path + ".tmp", path)
