"""The crash explorer: what a power cut at any instant of a run can leave in a folder.

A run is recorded by the interposer's record mode (sysfault.c: SYSFAULT_RECORD,
SYSFAULT_RECORD_LOG), which logs each call that changed a file or a name of the folder,
with the bytes written. The replay rebuilds from that log the states a crash could leave
under the power-loss model:
- the calls up to any point (a prefix of the log);
- a file's changes are durable once an fsync (or fdatasync) of that file that began after
  them has ended; until then each may be lost or kept, in any combination (a later one
  kept while an earlier one is lost: the two reordered), and a write of several 4 KiB
  pages may be torn, its first or its last pages alone kept;
- a change of the folder's names (create, link, rename, unlink) is durable once an fsync
  of the folder has ended; until then each may be lost or kept.
Where a cut leaves few such states they are all built; otherwise the states are bounded
(see Bounds) and the explorer says how and how many. Each distinct state is written to a
scratch folder and checked: `unzip -t` and Python's zipfile at the archive's path, then
the tools' next run there, after which the archive must be the old or the new one byte
for byte. Files beside it that were not there before are leftovers.
"""
import hashlib
import io
import itertools
import os
import random
import shutil
import subprocess
import zipfile

PAGE = 4096
DATA = ("write", "truncate")
NAMES = ("create", "link", "unlink", "rename")
RENAME_EXCHANGE = 2
ALONE = {"lose": "alone lost", "head": "alone torn, its first pages kept", "tail": "alone torn, its last pages kept"}


class Op:
    def __init__(self, index, kind, fields):
        self.index, self.kind, self.fields = index, kind, fields
        self.id = None
        self.data = b""

    def describe(self):
        what = {"write": lambda: "%s of %d bytes at %d" % (self.call, len(self.data), self.offset),
                "truncate": lambda: "truncate to %d" % self.length,
                "fsync": lambda: self.call,
                "dirsync": lambda: "%s of the folder" % self.call,
                "create": lambda: "create %s" % self.name,
                "link": lambda: "link as %s" % self.name,
                "unlink": lambda: "unlink %s" % self.name,
                "rename": lambda: "rename %s to %s" % (self.old, self.new),
                "tmpfile": lambda: "unnamed file"}[self.kind]()
        return "#%d %s%s" % (self.index, what, "" if self.id is None else " (file %s)" % self.id)


def unhex(text):
    return None if text == "-" else bytes.fromhex(text).decode("utf-8", "surrogateescape")


def parse(blob):
    """The log's records in order, and {inode: id} of the existing files it met."""
    ops, seen, pos = [], {}, 0
    while pos < len(blob):
        end = blob.index(b"\n", pos)
        fields = blob[pos:end].decode().split(" ")
        pos = end + 1
        kind = fields[0]
        if kind == "seen":
            seen[int(fields[2])] = fields[1]
            continue
        op = Op(len(ops), kind, fields)
        if kind == "write":
            op.id, op.call, op.offset = fields[1], fields[2], int(fields[3])
            length = int(fields[4])
            op.data = blob[pos:pos + length]
            if len(op.data) != length:
                raise ValueError("the record log ends inside a write")
            pos += length
        elif kind == "truncate":
            op.id, op.length = fields[1], int(fields[2])
        elif kind == "fsync":
            op.id, op.call = fields[1], fields[2]
        elif kind == "dirsync":
            op.call = fields[1]
        elif kind in ("create", "link", "unlink"):
            op.id, op.name = fields[1], unhex(fields[2])
        elif kind == "rename":
            op.id, op.old, op.new, op.flags = fields[1], unhex(fields[2]), unhex(fields[3]), int(fields[4])
            op.id2 = fields[5] if len(fields) > 5 else None
        elif kind == "tmpfile":
            op.id = fields[1]
        else:
            raise ValueError("unknown record %r" % kind)
        ops.append(op)
    return ops, seen


def snapshot(folder):
    """{name: (inode, bytes)} of the regular files in folder."""
    out = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.isfile(path) and not os.path.islink(path):
            with open(path, "rb") as f:
                out[name] = (os.stat(path).st_ino, f.read())
    return out


def page_count(op):
    """How many 4 KiB pages of the file the write touches."""
    if not op.data:
        return 0
    return (op.offset + len(op.data) - 1) // PAGE - op.offset // PAGE + 1


def store(buf, offset, data):
    if offset > len(buf):
        buf.extend(bytes(offset - len(buf)))
    buf[offset:offset + len(data)] = data


class Bounds:
    """How far the states of one cut are built. A cut whose states number at most
    exhaustive is built whole; else these families: everything kept, everything pending
    lost, each pending change alone lost, each multi-page write alone torn (its first or
    its last pages kept), the pending writes kept in order up to each one, each adjacent
    pair reordered (the later kept, the earlier and all after lost), with the pending name
    changes all kept or all lost, each alone lost, or every subset when few; and `random`
    random states (seeded)."""

    def __init__(self, exhaustive=None, random_states=None, seed=28, budget=None):
        self.exhaustive = int(os.environ.get("CRASHEXPLORER_EXHAUSTIVE", 64)) if exhaustive is None else exhaustive
        self.random = int(os.environ.get("CRASHEXPLORER_RANDOM", 4)) if random_states is None else random_states
        self.budget = int(os.environ.get("CRASHEXPLORER_BUDGET", 100)) if budget is None else budget
        self.states = 20 * self.budget  # built at most, distinct or not
        # and at most so many bytes of files built (a journal may hold a 64 MiB buffer)
        self.bytes = int(os.environ.get("CRASHEXPLORER_BYTES", 3 << 30))
        self.seed = seed

    def describe(self):
        return ("every state of a cut with at most %d, else: all kept, all lost, each change alone lost, each "
                "multi-page write alone torn (first or last pages), pending writes kept in order up to each, "
                "adjacent pairs reordered, name changes all/none/each alone lost (every subset of up to 3), "
                "%d random states a cut (seed %d); cuts in a seeded order, stopping at %d distinct states checked"
                % (self.exhaustive, self.random, self.seed, self.budget))


class Replay:
    def __init__(self, before, log):
        """before: snapshot() of the folder before the run; log: the record log's bytes."""
        self.ops, seen = parse(log)
        self.files, self.names = {}, {}
        self.initial_ids = {}
        for name, (ino, data) in before.items():
            fid = seen.get(ino, "initial:%d" % ino)
            self.initial_ids[ino] = fid
            self.files[fid] = bytes(data)
            self.names[name] = fid
        known = set(self.files)
        for op in self.ops:
            if op.kind in ("create", "tmpfile"):
                known.add(op.id)
            elif op.id is not None and op.id not in known and op.kind != "dirsync":
                raise ValueError("the log changes file %s, which was neither there before nor made" % op.id)

    def pending(self, cut):
        """The data and name changes of ops[:cut] that are not durable yet."""
        synced, folder = {}, -1
        for op in self.ops[:cut]:
            if op.kind == "fsync":
                synced[op.id] = op.index
            elif op.kind == "dirsync":
                folder = op.index
        data = [op for op in self.ops[:cut] if op.kind in DATA and op.index > synced.get(op.id, -1)]
        names = [op for op in self.ops[:cut] if op.kind in NAMES and op.index > folder]
        return data, names

    def build(self, cut, choice, kept_names):
        """{name: (file id, bytes)} after ops[:cut], pending data changes as choice says
        ({index: "lose" | "head" | "tail"}, else kept), pending name changes kept when in
        kept_names."""
        _, pending_names = self.pending(cut)
        pending_names = {op.index for op in pending_names}
        files = {fid: bytearray(data) for fid, data in self.files.items()}
        names = dict(self.names)
        for op in self.ops[:cut]:
            how = choice.get(op.index, "keep")
            if op.kind in ("create", "tmpfile"):
                files[op.id] = bytearray()
            if op.kind == "write" and how != "lose":
                offset, data = op.offset, op.data
                if how != "keep":
                    # Torn at the page boundary in the middle of its pages.
                    middle = (op.offset // PAGE + max(1, page_count(op) // 2)) * PAGE - op.offset
                    offset, data = (op.offset, op.data[:middle]) if how == "head" else (op.offset + middle,
                                                                                          op.data[middle:])
                store(files[op.id], offset, data)
            elif op.kind == "truncate" and how != "lose":
                buf = files[op.id]
                del buf[op.length:]
                buf.extend(bytes(op.length - len(buf)))
            if op.kind not in NAMES or (op.index in pending_names and op.index not in kept_names):
                continue
            if op.kind in ("create", "link"):
                names[op.name] = op.id
            elif op.kind == "unlink":
                if names.get(op.name) == op.id:
                    del names[op.name]
            elif op.flags & RENAME_EXCHANGE:
                if op.old is not None:
                    names[op.old] = op.id2
                if op.new is not None:
                    names[op.new] = op.id
            else:
                if op.old is not None and names.get(op.old) == op.id:
                    del names[op.old]
                if op.new is not None:
                    names[op.new] = op.id
        return {name: (fid, bytes(files[fid])) for name, fid in names.items()}

    def states(self, bounds):
        """Yields (cut, family, choice, kept_names) for every cut; and counts in self.counts."""
        rnd = random.Random(bounds.seed)
        self.bounded_cuts = 0
        # In a seeded order, so that a run stopped by its budget has cuts from all of it.
        cuts = list(range(len(self.ops) + 1))
        rnd.shuffle(cuts)
        for cut in cuts:
            data, names = self.pending(cut)
            options = [["keep", "lose"] + (["head", "tail"] if op.kind == "write" and page_count(op) > 1 else [])
                       for op in data]
            whole = 2 ** len(names)
            for o in options:
                whole *= len(o)
            if whole <= bounds.exhaustive:
                for combo in itertools.product(*options):
                    choice = {op.index: how for op, how in zip(data, combo) if how != "keep"}
                    for kept in self.subsets(names, len(names)):
                        yield cut, "whole", choice, kept
                continue
            self.bounded_cuts += 1
            lose_all = {op.index: "lose" for op in data}
            choices = [("all kept", {}), ("all lost", lose_all)]
            for op, opts in zip(data, options):
                for how in opts[1:]:
                    choices.append((ALONE[how], {op.index: how}))
            for j in range(1, len(data)):
                choices.append(("in order", {op.index: "lose" for op in data[j:]}))
            for j in range(len(data) - 1):
                reordered = {op.index: "lose" for op in data[j + 2:]}
                reordered[data[j].index] = "lose"
                choices.append(("reordered", reordered))
            name_sets = list(self.subsets(names, 3))
            for family, choice in choices:
                for kept in name_sets if family in ("all kept", "all lost") else name_sets[:2]:
                    yield cut, family, choice, kept
            for _ in range(bounds.random):
                choice = {}
                for op, opts in zip(data, options):
                    how = rnd.choice(opts)
                    if how != "keep":
                        choice[op.index] = how
                yield cut, "random", choice, frozenset(op.index for op in names if rnd.random() < 0.5)

    @staticmethod
    def subsets(names, limit):
        """All kept, none kept, then each alone lost; every subset when at most limit."""
        every = frozenset(op.index for op in names)
        yield every
        if not names:
            return
        yield frozenset()
        if len(names) <= limit:
            for size in range(1, len(names)):
                for part in itertools.combinations(names, size):
                    yield frozenset(op.index for op in part)
        else:
            for op in names:
                yield every - {op.index}


def state_key(state):
    return tuple(sorted((name, fid, hashlib.sha1(data).hexdigest()) for name, (fid, data) in state.items()))


def materialise(state, folder, keepers=None):
    """Writes state into folder. A file with a keeper (a link of its own inode kept
    outside the folder) is written into that inode and moved in, since an engine may
    know a file by its inode; returns {file id: path} of those moved in."""
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.remove(path)
    first, moved = {}, {}
    for name, (fid, data) in sorted(state.items()):
        path = os.path.join(folder, name)
        if fid in first:
            os.link(first[fid], path)
            continue
        if keepers and fid in keepers:
            with open(keepers[fid], "r+b") as f:
                f.truncate(0)
                f.write(data)
            os.rename(keepers[fid], path)
            moved[fid] = path
        else:
            with open(path, "wb") as f:
                f.write(data)
        first[fid] = path
    return moved


def restore(moved, keepers, inodes):
    """Moves the kept inodes back out; one the next run replaced is lost for later states."""
    for fid, path in moved.items():
        try:
            same = os.stat(path).st_ino == inodes[fid]
        except FileNotFoundError:
            same = False
        if same:
            os.rename(path, keepers[fid])
        else:
            del keepers[fid]


def keep_inodes(replay, folder, keep):
    """After the run: each file that was in folder before it and still is there moves to
    keep (same file system), so that the states can be written into the same inodes."""
    keepers, inodes = {}, {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            continue
        ino = os.stat(path).st_ino
        fid = replay.initial_ids.get(ino)
        if fid is not None and fid not in keepers:
            keepers[fid] = os.path.join(keep, "%d" % ino)
            inodes[fid] = ino
            os.rename(path, keepers[fid])
    return keepers, inodes


def listing(path):
    """What Python's zipfile reads at path (or in a file object): {name: (CRC, data)}, or
    None when it refuses."""
    try:
        with zipfile.ZipFile(path) as z:
            if z.testzip() is not None:
                return None
            return {i.filename: (i.CRC, z.read(i)) for i in z.infolist()}
    except Exception:  # noqa: BLE001 - any refusal is a refusal
        return None


class Finding:
    def __init__(self, cut, family, what, op):
        self.cut, self.family, self.what, self.op = cut, family, what, op

    def __str__(self):
        return "after %s [%s]: %s" % (self.op, self.family, self.what)


class Explorer:
    """Checks the states of one recorded run.

    archive: its name in the folder; old, new: the two archives a state may end as;
    next_run(folder, path): runs the tools' next run on the state and returns
    (ok, text); reads_only: that run writes nothing (a test), so states with the same
    archive are checked once; keep: names beside the archive that are no leftovers;
    keepers: keep_inodes() of the run's folder, for states written into the same inodes."""

    def __init__(self, replay, archive, old, new, next_run, scratch, keep=(), bounds=None, reads_only=False,
                 keepers=None):
        self.replay, self.archive, self.next_run, self.scratch = replay, archive, next_run, scratch
        self.old, self.new = old, new
        self.references = {"old": listing(io.BytesIO(old)), "new": listing(io.BytesIO(new))}
        self.keep = set(keep) | {archive}
        self.reads_only = reads_only
        self.keepers, self.inodes = keepers if keepers else ({}, {})
        self.bounds = bounds or Bounds()
        self.generated = self.distinct = self.cuts_visited = self.built_bytes = 0
        self.stopped = False
        self.findings, self.leftovers = [], []
        self.endings = {"old": 0, "new": 0}

    def run(self):
        checked, by_archive = set(), {}
        cuts = set()
        for cut, family, choice, kept in self.replay.states(self.bounds):
            if (self.generated >= self.bounds.states or self.distinct >= self.bounds.budget
                    or self.built_bytes >= self.bounds.bytes):
                self.stopped = True
                break
            self.generated += 1
            cuts.add(cut)
            self.cuts_visited = len(cuts)
            state = self.replay.build(cut, choice, kept)
            self.built_bytes += sum(len(data) for _, data in state.values())
            key = state_key(state)
            if key in checked:
                continue
            checked.add(key)
            self.distinct += 1
            if self.reads_only:
                # A next run that writes nothing sees only the archive: one check for each.
                archive = state.get(self.archive, (None, None))[1]
                digest = None if archive is None else hashlib.sha1(archive).hexdigest()
                if digest not in by_archive:
                    moved = materialise({self.archive: state[self.archive]} if archive is not None else {},
                                        self.scratch, self.keepers)
                    try:
                        by_archive[digest] = self.check()
                    finally:
                        restore(moved, self.keepers, self.inodes)
                problems, ending = by_archive[digest]
                left = sorted((n, data) for n, (_, data) in state.items() if n not in self.keep)
            else:
                moved = materialise(state, self.scratch, self.keepers)
                try:
                    problems, ending = self.check()
                    left = [(n, read(self.scratch, n)) for n in sorted(set(os.listdir(self.scratch)) - self.keep)]
                finally:
                    restore(moved, self.keepers, self.inodes)
            if ending:
                self.endings[ending] += 1
            if left:
                self.leftovers.append(", ".join("%s (%d bytes%s)" % (n, len(data) if data is not None else -1,
                                                                    ", the whole new archive" if data == self.new
                                                                    else "") for n, data in left))
            where = self.replay.ops[cut - 1].describe() if cut else "the start"
            for what in problems:
                self.findings.append(Finding(cut, family, what, where))
        return self

    def check(self):
        """What is wrong with the state in the scratch folder, as texts, and how it ended
        ("old", "new" or None)."""
        path = os.path.join(self.scratch, self.archive)
        if not os.path.exists(path):
            return ["no archive at its path"], None
        problems = []
        with open(path, "rb") as f:
            before = f.read()
        unzip_ok = subprocess.run(["unzip", "-tqq", path], capture_output=True).returncode == 0
        seen = listing(path)
        if before in (self.old, self.new):
            which = "old" if before == self.old else "new"
            if not unzip_ok:
                problems.append("unzip -t refuses the %s archive" % which)
            if seen is None:
                problems.append("Python's zipfile refuses the %s archive" % which)
        elif seen is not None and seen not in self.references.values():
            problems.append("Python's zipfile reads an archive that is neither the old nor the new one")
        elif unzip_ok and seen is None:
            problems.append("unzip -t passes an archive that is neither the old nor the new one")
        ok, text = self.next_run(self.scratch, path)
        if not ok:
            problems.append("the next run failed: %s" % text)
        if not os.path.exists(path):
            return problems + ["no archive at its path after the next run"], None
        with open(path, "rb") as f:
            after = f.read()
        if after in (self.old, self.new):
            return problems, "old" if after == self.old else "new"
        return problems + ["ends neither as the old nor as the new archive (%d bytes)" % len(after)], None

    def summary(self):
        partial = sum(1 for s in self.leftovers if "the whole new archive" not in s)
        return ("%d calls, %d cuts (%d visited%s, %d bounded), %d states built, %d distinct checked; ended as "
                "old %d, as new %d; %d with leftovers (%d not a whole new archive); %d findings"
                % (len(self.replay.ops), len(self.replay.ops) + 1, self.cuts_visited,
                   ", stopped by the budget" if self.stopped else "", self.replay.bounded_cuts, self.generated,
                   self.distinct, self.endings["old"], self.endings["new"], len(self.leftovers), partial,
                   len(self.findings)))


def read(folder, name):
    path = os.path.join(folder, name)
    if not os.path.isfile(path):
        return None
    with open(path, "rb") as f:
        return f.read()


