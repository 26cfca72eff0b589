"""A writer of the crash explorer's own test, not the product: puts the bytes of NEW in
place of ARCHIVE in one of four ways, two of them faulty, for the explorer to judge.

    python3 crashwriter.py WAY ARCHIVE NEW     write
    python3 crashwriter.py recover ARCHIVE     the next run: finish or undo what a crash left

WAY: replace          a temporary file beside it, flushed, renamed over, the folder flushed
     replace-no-fsync the same without flushing the temporary file (faulty)
     journal          a journal holding the new bytes, flushed with its folder, then the
                      archive overwritten in place, flushed, the journal removed
     journal-late     the same with the first bytes of the archive written before the
                      journal (faulty)
"""
import hashlib
import os
import struct
import sys

CHUNK = 16384
MAGIC = b"CWJ1"


def names(archive):
    folder, base = os.path.split(os.path.abspath(archive))
    return folder, os.path.join(folder, "." + base + ".cwtmp"), os.path.join(folder, "." + base + ".cwjournal")


def sync_folder(folder):
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def write_in_chunks(fd, data, start=0):
    for at in range(start, len(data), CHUNK):
        os.pwrite(fd, data[at:at + CHUNK], at)


def replace(archive, new, flush=True):
    folder, temp, _ = names(archive)
    fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    write_in_chunks(fd, new)
    if flush:
        os.fsync(fd)
    os.close(fd)
    os.rename(temp, archive)
    sync_folder(folder)


def in_place(fd, new):
    write_in_chunks(fd, new)
    os.ftruncate(fd, len(new))
    os.fsync(fd)


def journal(archive, new, late=False):
    folder, _, path = names(archive)
    fd = os.open(archive, os.O_RDWR)
    if late:
        # The first chunk that changes, written while no journal holds it.
        old = os.pread(fd, len(new), 0)
        first = next((i for i, (a, b) in enumerate(zip(old, new)) if a != b), min(len(old), len(new)))
        at = first // CHUNK * CHUNK
        os.pwrite(fd, new[at:at + CHUNK], at)
    record = MAGIC + struct.pack("<Q", len(new)) + hashlib.sha256(new).digest() + new
    jfd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    write_in_chunks(jfd, record)
    os.fsync(jfd)
    os.close(jfd)
    sync_folder(folder)
    in_place(fd, new)
    os.close(fd)
    os.unlink(path)
    sync_folder(folder)


def recover(archive):
    """A whole journal is applied again; a torn one was never durable, so nothing of the
    archive was written after it: it goes. A temporary file goes."""
    folder, temp, path = names(archive)
    if os.path.exists(temp):
        os.unlink(temp)
    if os.path.exists(path):
        with open(path, "rb") as f:
            record = f.read()
        size = struct.unpack("<Q", record[4:12])[0] if len(record) >= 12 else -1
        new = record[44:]
        if record[:4] == MAGIC and len(new) == size and hashlib.sha256(new).digest() == record[12:44]:
            fd = os.open(archive, os.O_RDWR)
            in_place(fd, new)
            os.close(fd)
        os.unlink(path)
    sync_folder(folder)


def main(argv):
    way, archive = argv[1], argv[2]
    if way == "recover":
        recover(archive)
        return 0
    with open(argv[3], "rb") as f:
        new = f.read()
    if way in ("replace", "replace-no-fsync"):
        replace(archive, new, flush=way == "replace")
    elif way in ("journal", "journal-late"):
        journal(archive, new, late=way == "journal-late")
    else:
        print("crashwriter: unknown way %r" % way, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
