#!/usr/bin/python3
"""Measures the engine and the whole tools against the archivers a user might
pick instead, side by side on one corpus, and prints a Markdown table.

  bench/bench.py [--build build] [--corpus build/bench-corpus] [--runs 5]
                 [--big-runs 3] [--out FILE] [--only REGEX] [--quick]

Every time is the median of the runs, warm cache; peak memory is the largest
resident size any run of the command reached. The ratio is to the best peer of
the same work: for tests the fastest other archiver, for deletes the fastest
durable one (its result flushed to disk), since the engine's delete always is.
"""

import argparse
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus  # noqa: E402
from measure import GNU_TIME, Case, Failed, Flush, Program, fsync_path  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
TESTZIP = ("import sys, zipfile\n"
           "with zipfile.ZipFile(sys.argv[1]) as z:\n"
           "    sys.exit(1 if z.testzip() is not None else 0)\n")

OURS, PEER, REFERENCE = "ours", "peer", "reference"


class Row:
    def __init__(self, work, tool, role, case=None, note=None, durable=False):
        self.work, self.tool, self.role = work, tool, role
        self.case, self.note, self.durable = case, note, durable
        self.median = self.peak = None
        self.failed = False


def log(text):
    print(text, file=sys.stderr, flush=True)


# ---- what is installed and built ---------------------------------------------

class Setup:
    def __init__(self, args, archives):
        self.args = args
        self.archives = archives
        self.bin = os.path.join(os.path.abspath(args.build), "bin")
        self.work_dir = os.path.join(args.corpus_dir, "work")
        os.makedirs(self.work_dir, exist_ok=True)
        self.names = {k: _names(a) for k, a in archives.items() if a.endswith(".zip")}
        self.empty_counts = sorted(int(k.split("-")[1]) for k in archives if k.startswith("empty-"))

    def path(self, name):
        return os.path.join(self.bin, name)

    def engine_missing(self, library):
        if not os.access(self.path("kzbench"), os.X_OK):
            return "skipped: kzbench not built yet (%s)" % self.path("kzbench")
        if not os.path.exists(self.path(library)):
            return "skipped: engine not built yet (%s)" % self.path(library)
        return None

    def tool_missing(self, tool):
        for name in ("qzip", tool):
            if not os.access(self.path(name), os.X_OK):
                return "skipped: not built yet (%s)" % self.path(name)
        return self.engine_missing("libkzip.so" if tool == "qZipDelete" else "libkunzip.so")

    def tool_env(self):
        # With no display the tools would pick Qt's offscreen platform themselves;
        # naming it overrides a platform plugin the caller's environment may ask for.
        if os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"):
            return None
        return {"QT_QPA_PLATFORM": "offscreen"}


def _names(archive):
    with zipfile.ZipFile(archive) as z:
        return z.namelist()


def _missing_program(name):
    return None if shutil.which(name) else "skipped: %s not installed" % name


# ---- test ----------------------------------------------------------------------

def test_peers():
    """(label, program needed, steps for a list of archives) of every peer."""
    return [
        ("unzip -tqq", "unzip", lambda arcs: [Program(["unzip", "-tqq", a]) for a in arcs]),
        ("7z t", "7z", lambda arcs: [Program(["7z", "t", "-bd", a]) for a in arcs]),
        ("7z t -mmt=1", "7z", lambda arcs: [Program(["7z", "t", "-bd", "-mmt=1", a]) for a in arcs]),
        ("zip -T", "zip", lambda arcs: [Program(["zip", "-T", "-q", a]) for a in arcs]),
        ("Python zipfile testzip", PYTHON,
         lambda arcs: [Program([PYTHON, "-c", TESTZIP, a]) for a in arcs]),
    ]


def test_rows(setup, work, archives, peers):
    rows = [_engine_test_row(setup, work, archives)]
    for label, program, steps in peers:
        note = _missing_program(program)
        case = None if note else Case(lambda s=steps: s(archives))
        rows.append(Row(work, label, PEER, case, note))
    return rows


def _engine_test_row(setup, work, archives):
    note = setup.engine_missing("libkunzip.so")
    case = None if note else Case(lambda: [Program([setup.path("kzbench"), "test", *archives])])
    return Row(work, "engine (kzbench test)", OURS, case, note)


def whole_tool_test_rows(setup, work, archives, best_peer, peers=None):
    """qzip test beside the engine and the peers (those of test_peers() unless
    given), or the best peer alone when it is named."""
    note = setup.tool_missing("qZipTest")
    qzip = Program([setup.path("qzip"), "test", *archives], setup.tool_env())
    rows = [Row(work, "qzip test (whole tool)", OURS, None if note else Case(lambda: [qzip]), note)]
    peers = [p for p in (peers or test_peers()) if best_peer is None or p[0] == best_peer]
    return rows + test_rows(setup, work, archives, peers)


# The peers that read Deflate64: zip -T hands the work to unzip, Python's zipfile has no decoder for it.
DEFLATE64_PEERS = ("unzip -tqq", "7z t", "7z t -mmt=1")


# ---- delete --------------------------------------------------------------------

def spread_items(names, count=10):
    """COUNT entries spread evenly over the archive, the first and last not among them."""
    step = len(names) / count
    return [names[int(step * i + step / 2)] for i in range(count)]


class Copies:
    """Fresh copies of an archive for one run each; the copy is not timed. For a
    durable measure the copy is flushed first, so that only the result is."""

    def __init__(self, setup, source, count, flush, folder=None):
        self.source, self.flush = source, flush
        base = os.path.splitext(os.path.basename(source))[0]
        self.paths = [os.path.join(folder or setup.work_dir, "%s-%d.zip" % (base, i)) for i in range(count)]

    def make(self):
        for path in self.paths:
            shutil.copyfile(self.source, path)
            if self.flush:
                fsync_path(path)

    def remove(self):
        for path in self.paths:
            if os.path.exists(path):
                os.remove(path)


def each(steps_for):
    """Steps that run a per-archive command once for every archive."""
    return lambda paths: [s for p in paths for s in steps_for(p)]


def _delete_case(copies, steps, expected):
    def check():
        for path in copies.paths:
            names = _names(path)
            if names != expected:
                raise Failed("wrong result: %d entries left in %s, %d expected"
                             % (len(names), os.path.basename(path), len(expected)))
    return Case(lambda: steps(copies.paths), prepare=copies.make, check=check,
                cleanup=copies.remove)


def delete_peers(items):
    return [
        ("zip -d", "zip", False, each(lambda p: [Program(["zip", "-q", "-d", p, *items])])),
        ("zip -d + fsync", "zip", True,
         each(lambda p: [Program(["zip", "-q", "-d", p, *items]), Flush(p)])),
        ("7z d", "7z", False, each(lambda p: [Program(["7z", "d", "-bd", p, *items])])),
        ("7z d + fsync", "7z", True,
         each(lambda p: [Program(["7z", "d", "-bd", p, *items]), Flush(p)])),
    ]


def qzip_delete(setup, paths, items):
    """One run of the tool for every archive: "+" starts the next archive's block."""
    args = []
    for path in paths:
        args += (["+"] if args else []) + [path, *items]
    return Program([setup.path("qzip"), "delete", *args], setup.tool_env())


def list_file(setup, work, items):
    """ITEMS one per line in a file, as "@FILE" for qzip: thousands of names need not
    pass through one command line."""
    path = os.path.join(setup.work_dir, re.sub(r"[^A-Za-z0-9]+", "-", work) + ".list")
    with open(path, "w") as f:
        f.write("".join(item + "\n" for item in items))
    return "@" + path


def scale_counts(entries):
    """How many items the two scale deletes name: a twentieth and a two-thousandth
    of the entries (10,000 and 100 of 200,000)."""
    return max(1, entries // 2000), max(1, entries // 20)


def scale_work(count):
    return "delete {:,} named from tiny".format(count)


COPY_ROWS = ("cp", "cp + fsync", "cp + fsync + rename over")


def delete_rows(setup, work, source, items, count=1, peer_filter=None, whole_tool=False,
                tool_items=None, copies=COPY_ROWS, folder=None):
    names = setup.names[os.path.splitext(os.path.basename(source))[0]]
    gone = set(items)
    expected = [n for n in names if n not in gone]
    rows = []
    if whole_tool:
        note = setup.tool_missing("qZipDelete")
        given = tool_items or items
        case = None if note else _delete_case(Copies(setup, source, count, True, folder),
                                                  lambda paths: [qzip_delete(setup, paths, given)],
                                                  expected)
        rows.append(Row(work, "qzip delete (whole tool)", OURS, case, note, durable=True))
    note = setup.engine_missing("libkzip.so")
    engine = each(lambda p: [Program([setup.path("kzbench"), "delete", p, *items])])
    case = None if note else _delete_case(Copies(setup, source, count, True, folder), engine, expected)
    rows.append(Row(work, "engine (kzbench delete)", OURS, case, note, durable=True))
    for label, program, durable, steps in delete_peers(items):
        if peer_filter is not None and label not in peer_filter:
            continue
        note = _missing_program(program)
        case = None if note else _delete_case(Copies(setup, source, count, durable, folder), steps, expected)
        rows.append(Row(work, label, PEER, case, note, durable))
    return rows + [r for r in _copy_rows(setup, work, source, count, folder) if r.tool in copies]


class Tmpfs:
    """A tmpfs of a given size under the work folder, for the rows where the room
    on the file system is the point. Mounting needs root: without it, the rows say so."""

    def __init__(self, setup, name, size):
        self.path = os.path.join(setup.work_dir, name)
        self.size = size

    def __enter__(self):
        os.makedirs(self.path, exist_ok=True)
        if os.geteuid() != 0 or subprocess.run(
                ["mount", "-t", "tmpfs", "-o", "size=%d" % self.size, "tmpfs", self.path],
                capture_output=True).returncode != 0:
            return None
        return self.path

    def __exit__(self, *exc):
        subprocess.run(["umount", self.path], capture_output=True)
        os.rmdir(self.path)


def in_place_rows(setup, run):
    """Deletes that work inside the archive: near its end (a new central directory is
    all that moves), in its middle (the copy, under the tenth rule), the same forced in
    place on a tmpfs with no room for the copy, and a delete with a third of the
    archive free. Each beside the replacing copy of the archive it works on."""
    source = setup.archives["stored32"]
    names = setup.names["stored32"]
    size = os.path.getsize(source)
    floor = ("cp + fsync + rename over",)
    for what, items in (("the last", names[-1:]), ("entry 16", names[15:16])):
        work = "delete %s of 32 stored" % what
        run(work, lambda w=work, i=items: delete_rows(setup, w, source, i, peer_filter={"zip -d + fsync"},
                                                      whole_tool=True, copies=floor), [source])
    work = "delete entry 16 of 32 stored, in place (tmpfs)"
    if selected(setup.args, work):
        # Room for the move's journal and batch, not for a second archive.
        with Tmpfs(setup, "tmpfs-tight", size + min(40 << 20, size // 4)) as tight, \
                Tmpfs(setup, "tmpfs-roomy", 2 * size + (64 << 20)) as roomy:
            if tight and roomy:
                run(work, lambda: delete_rows(setup, work, source, names[15:16], peer_filter=set(),
                                              whole_tool=True, copies=(), folder=tight)
                    + [r for r in _copy_rows(setup, work, source, 1, roomy) if r.tool in floor], [source])
            else:
                log("  %s: skipped, mounting a tmpfs needs root" % work)
    # A third of the archive free: the copy cannot fit, the delete completes in place.
    work = "space-short delete (36 MiB, 12 MiB free)"
    if selected(setup.args, work):
        short = os.path.join(setup.work_dir, "short.zip")
        if not os.path.exists(short):
            rng = random.Random(0x3612)
            with zipfile.ZipFile(short, "w") as z:
                for i in range(12):
                    z.writestr(corpus._fixed_info("part%02d.bin" % i, zipfile.ZIP_STORED), rng.randbytes(3 << 20))
        setup.names["short"] = _names(short)
        with Tmpfs(setup, "tmpfs-short", os.path.getsize(short) + (12 << 20)) as mnt:
            if mnt:
                run(work, lambda: delete_rows(setup, work, short, ["part02.bin", "part07.bin"], peer_filter=set(),
                                              whole_tool=True, copies=(), folder=mnt), [short])
            else:
                log("  %s: skipped, mounting a tmpfs needs root" % work)


def _copy_rows(setup, work, source, count=1, folder=None):
    """cp of the same archive (count times): what just moving the bytes costs. And
    the floor of any rewrite that keeps the archive whole: a copy beside it,
    flushed, renamed over the original (whose blocks and cached pages the system
    then frees), the folder flushed."""
    targets = [os.path.join(folder or setup.work_dir, "cp-target-%d.zip" % i) for i in range(count)]

    def remove():
        for target in targets:
            if os.path.exists(target):
                os.remove(target)

    cp = lambda: [Program(["cp", source, target]) for target in targets]
    original = Copies(setup, source, count, True, folder)

    def replace():
        return [step for path, target in zip(original.paths, targets)
                for step in (Program(["cp", path, target]), Flush(target), Program(["mv", "-f", target, path]),
                             Flush(path))]

    def prepare_replace():
        remove()
        original.make()

    def cleanup_replace():
        remove()
        original.remove()

    return [Row(work, "cp", REFERENCE, Case(cp, prepare=remove, cleanup=remove)),
            Row(work, "cp + fsync", REFERENCE,
                Case(lambda: [step for c, t in zip(cp(), targets) for step in (c, Flush(t))],
                     prepare=remove, cleanup=remove), durable=True),
            Row(work, "cp + fsync + rename over", REFERENCE,
                Case(replace, prepare=prepare_replace, cleanup=cleanup_replace), durable=True)]


def floor_table(rows):
    """The engine's delete against the disk's floor: the copy alone, and the copy
    that replaces the archive as every delete must."""
    timed = {(r.work, r.tool): r.median for r in rows if r.median is not None}
    lines = []
    for work in dict.fromkeys(r.work for r in rows if r.tool == "cp + fsync + rename over"):
        ours = timed.get((work, "engine (kzbench delete)"))
        cp, over = timed.get((work, "cp + fsync")), timed.get((work, "cp + fsync + rename over"))
        if ours and over:
            plain = ("%.3f" % cp, "%.2f" % (ours / cp)) if cp else ("—", "—")
            lines.append("| %s | %.3f | %s | %s | %.3f | %.2f |" % (work, ours, *plain, over, ours / over))
    if not lines:
        return ""
    head = ["| work | engine s | cp + fsync s | × | cp + fsync + rename over s | × |",
            "|---|---:|---:|---:|---:|---:|"]
    return "\n".join(head + lines)


# ---- the run ---------------------------------------------------------------------

def copies_of(setup, source, count):
    """Separate copies, so that testing several archives reads separate files."""
    base = os.path.splitext(os.path.basename(source))[0]
    paths = []
    for i in range(1, count + 1):
        path = os.path.join(setup.args.corpus_dir, "%s-copy%d.zip" % (base, i))
        if not os.path.exists(path) or os.path.getsize(path) != os.path.getsize(source):
            shutil.copyfile(source, path)
        paths.append(path)
    return paths


def warm(paths):
    for path in paths:
        with open(path, "rb") as f:
            while f.read(8 << 20):
                pass


def measure_rows(rows, runs, timeout):
    """Runs the tools of one work in turn, RUNS rounds, so that a change in the
    machine's load falls on all of them alike rather than on one."""
    times = {id(row): [] for row in rows}
    for round_ in range(runs):
        for row in rows:
            if row.case is None or row.failed:
                continue
            try:
                seconds, peak = row.case.run_once(timeout, check=round_ == 0)
                times[id(row)].append(seconds)
                row.peak = max(row.peak or 0.0, peak)
            except Failed as e:
                row.failed, row.note = True, "FAILED: %s" % e
    for row in rows:
        if row.case is not None and not row.failed:
            row.median = statistics.median(times[id(row)])
            log("  %-30s %-26s %8.3f s %8.1f MiB" % (row.work, row.tool, row.median, row.peak))
        elif row.failed:
            row.peak = None
            log("  %-30s %-26s %s" % (row.work, row.tool, row.note))


def selected(args, work):
    return args.only is None or re.search(args.only, work)


def run_all(setup):
    args, arcs = setup.args, setup.archives
    all_rows = []

    def do(work, rows_fn, paths, runs=None):
        if not selected(args, work):
            return []
        warm(paths)
        rows = rows_fn()
        measure_rows(rows, runs or args.runs, args.timeout)
        all_rows.extend(rows)
        return rows

    peers_on = {}
    for name, runs in (("mixed", None), ("many", None), ("big", args.big_runs)):
        rows = do("test " + name, lambda n=name: test_rows(setup, "test " + n, [arcs[n]], test_peers()),
                  [arcs[name]], runs)
        peers_on[name] = [r for r in rows if r.role == PEER]
    # The engine's own Deflate64 decoder on one large entry, as 7-Zip wrote it.
    if "deflate64" in arcs:
        d64 = [arcs["deflate64"]]
        peers = [p for p in test_peers() if p[0] in DEFLATE64_PEERS]
        do("test deflate64", lambda: whole_tool_test_rows(setup, "test deflate64", d64, None, peers), d64)
    elif selected(args, "test deflate64"):
        log("  test deflate64: skipped, 7z is needed to write its archive")
    # The whole tool on three archives is set against the best peer on one.
    three = copies_of(setup, arcs["mixed"], 3) if selected(args, "test mixed ×3") else []
    best = best_of(peers_on["mixed"])
    do("test mixed ×3", lambda: whole_tool_test_rows(setup, "test mixed ×3", three,
                                                     best.tool if best else None), three)

    for name in ("mixed", "many"):
        names = setup.names[name]
        for what, items in (("10 spread", spread_items(names)), ("first", names[:1]),
                            ("last", names[-1:])):
            work = "delete %s from %s" % (what, name)
            do(work, lambda w=work, i=items, n=name: delete_rows(setup, w, arcs[n], i), [arcs[name]])
    for name in ("mixed", "many"):
        work = "delete 10 spread from %s ×5" % name
        items = spread_items(setup.names[name])
        do(work, lambda w=work, i=items, n=name: delete_rows(
            setup, w, arcs[n], i, count=5, peer_filter={"zip -d + fsync"}, whole_tool=True,
            copies=("cp + fsync + rename over",)), [arcs[name]])

    # Scale: per-entry and per-item cost, where moving bytes costs next to nothing.
    tiny = [arcs["tiny"]]
    do("test tiny", lambda: whole_tool_test_rows(setup, "test tiny", tiny, "unzip -tqq"), tiny)
    for count in scale_counts(len(setup.names["tiny"])):
        work = scale_work(count)
        items = spread_items(setup.names["tiny"], count)
        do(work, lambda w=work, i=items: delete_rows(
            setup, w, arcs["tiny"], i, peer_filter={"7z d", "7z d + fsync"}, whole_tool=True,
            tool_items=[list_file(setup, w, i)], copies=()), tiny)

    # What a test costs before its first entry, and then per entry where the
    # entries are all there is: empty archives of growing size, tested and deleted
    # from, with peak memory; the copy that replaces the archive is the delete's floor.
    one = [arcs["one"]]
    do("test one entry", lambda: whole_tool_test_rows(setup, "test one entry", one, "unzip -tqq"), one)
    for count in setup.empty_counts:
        name = corpus.empty_name(count)
        work = empty_work("test", count)
        do(work, lambda w=work, n=name: whole_tool_test_rows(setup, w, [arcs[n]], "unzip -tqq"),
           [arcs[name]])
        work = empty_work("delete 10 spread from", count)
        do(work, lambda w=work, n=name: delete_rows(
            setup, w, arcs[n], spread_items(setup.names[n]), peer_filter={"zip -d + fsync"},
            whole_tool=True, copies=("cp + fsync", "cp + fsync + rename over")), [arcs[name]])

    in_place_rows(setup, do)

    # Many small archives in one run: the cost of each archive's opening.
    small = corpus.small_archives(arcs["small"])
    work = small_work(len(small))
    do(work, lambda: small_rows(setup, work, arcs["small"], small), small)

    # The inflater's limit: one deflate stream through ISA-L's and zlib's command
    # line tools, beside the engine's test of the entry that holds that stream.
    do("inflate big's stream", lambda: inflate_rows(setup, "inflate big's stream"),
       [arcs["bigstream"]], args.big_runs)
    return all_rows


def empty_work(what, count):
    return "{} {:,} empty".format(what, count)


def small_work(count):
    return "test {:,} small archives".format(count)


def small_rows(setup, work, folder, archives):
    """The whole tool and the engine on every archive of the folder in one run,
    against the peers' own way of testing many archives in one run."""
    note = setup.tool_missing("qZipTest")
    qzip = Program([setup.path("qzip"), "test", *archives], setup.tool_env())
    rows = [Row(work, "qzip test (whole tool)", OURS, None if note else Case(lambda: [qzip]), note),
            _engine_test_row(setup, work, archives)]
    pattern = os.path.join(folder, "*.zip")
    for label, program, argv in (("7z t", "7z", ["7z", "t", "-bd", "-an", "-ai!" + pattern]),
                                 ("unzip -tqq", "unzip", ["unzip", "-tqq", pattern])):
        note = _missing_program(program)
        case = None if note else Case(lambda a=argv: [Program(a)])
        rows.append(Row(work, label, PEER, case, note))
    return rows


def inflate_rows(setup, work):
    stream = setup.archives["bigstream"]
    rows = [_engine_test_row(setup, work, [setup.archives["big"]])]
    for label, program in (("igzip -d (ISA-L)", "igzip"), ("gzip -d (zlib)", "gzip")):
        note = _missing_program(program)
        case = None if note else Case(lambda p=program: [Program([p, "-d", "-c", stream])])
        rows.append(Row(work, label, PEER, case, note))
    return rows


def best_of(rows):
    timed = [r for r in rows if r.median is not None]
    return min(timed, key=lambda r: r.median) if timed else None


# ---- the table -------------------------------------------------------------------

def ratio_base(rows):
    """The best peer of each work: for deletes only durable peers count."""
    by_work = {}
    for row in rows:
        by_work.setdefault(row.work, []).append(row)
    bases = {}
    for work, group in by_work.items():
        peers = [r for r in group if r.role == PEER and (r.durable or not work.startswith("delete"))]
        # Where no other archiver can do the work (in place on a tmpfs), the replacing copy is the measure.
        floor = [r for r in group if r.tool == "cp + fsync + rename over"]
        bases[work] = best_of(peers) or best_of(floor)
    return bases


def table(rows):
    bases = ratio_base(rows)
    lines = ["| work | tool | median s | peak MiB | × best peer |", "|---|---|---:|---:|---:|"]
    for row in rows:
        if row.median is None:
            lines.append("| %s | %s | — | — | %s |" % (row.work, row.tool, row.note))
            continue
        base = bases.get(row.work)
        if base is None or base.median <= 0:
            ratio = "no peer"
        elif base is row:
            ratio = "1.00 (best peer)" if row.role == PEER else "1.00 (floor)"
        else:
            ratio = "%.2f" % (row.median / base.median)
        peak = "%.1f" % row.peak if row.peak > 0 else "—"
        lines.append("| %s | %s | %.3f | %s | %s |" % (row.work, row.tool, row.median, peak, ratio))
    return "\n".join(lines)


def scale_table(rows, entries):
    """Each tool's cost of naming many items against naming few, from one archive."""
    few, many = (scale_work(c) for c in scale_counts(entries))
    timed = {(r.work, r.tool): r.median for r in rows if r.median is not None}
    lines = []
    for tool in dict.fromkeys(r.tool for r in rows if r.work == many):
        a, b = timed.get((many, tool)), timed.get((few, tool))
        if a is not None and b is not None and b > 0:
            lines.append("| %s | %.3f | %.3f | %.2f |" % (tool, a, b, a / b))
    if not lines:
        return ""
    head = ["| tool | %s s | %s s | × |" % (many, few), "|---|---:|---:|---:|"]
    return "\n".join(head + lines)


def beyond_one_table(rows, counts):
    """Each tool's time on many entries beyond its own time on one entry: the cost
    of the entries alone, start-up and the archive's opening taken away."""
    timed = {(r.work, r.tool): r.median for r in rows if r.median is not None}
    tools = ("qzip test (whole tool)", "engine (kzbench test)", "unzip -tqq")
    lines = []
    for work in ["test tiny"] + [empty_work("test", c) for c in counts]:
        beyond = []
        for tool in tools:
            t, t1 = timed.get((work, tool)), timed.get(("test one entry", tool))
            beyond.append(None if t is None or t1 is None else t - t1)
        if beyond[2] is None or beyond[2] <= 0:
            continue
        cells = ["%.3f" % b if b is not None else "—" for b in beyond]
        cells += ["%.2f" % (b / beyond[2]) if b is not None else "—" for b in beyond[:2]]
        lines.append("| %s | %s |" % (work, " | ".join(cells)))
    if not lines:
        return ""
    head = ["| work | qzip test s | engine s | unzip -tqq s | qzip × | engine × |",
            "|---|---:|---:|---:|---:|---:|"]
    return "\n".join(head + lines)


def empty_scale_table(rows, counts):
    """Test and delete of empty archives by size: time and peak memory of the
    whole tool and the engine, and the delete's floor."""
    got = {(r.work, r.tool): r for r in rows if r.median is not None}

    def cell(work, tool):
        r = got.get((work, tool))
        return "— | —" if r is None else "%.3f | %.1f" % (r.median, r.peak)

    lines = []
    for count in counts:
        test, delete = empty_work("test", count), empty_work("delete 10 spread from", count)
        if not any(w == test or w == delete for w, _ in got):
            continue
        floor = got.get((delete, "cp + fsync + rename over"))
        lines.append("| {:,} | {} | {} | {} | {} | {} |".format(
            count, cell(test, "qzip test (whole tool)"), cell(test, "engine (kzbench test)"),
            cell(delete, "qzip delete (whole tool)"), cell(delete, "engine (kzbench delete)"),
            "—" if floor is None else "%.3f" % floor.median))
    if not lines:
        return ""
    head = ["| entries | qzip test s | MiB | engine test s | MiB | qzip delete s | MiB "
            "| engine delete s | MiB | cp + fsync + rename over s |",
            "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    return "\n".join(head + lines)


def legend(setup, args, load_before):
    arcs = setup.archives
    parts = []
    made = ("mixed", "many", "big", "deflate64", "tiny") + tuple(corpus.empty_name(c) for c in setup.empty_counts)
    for name in (n for n in made if n in arcs):
        with zipfile.ZipFile(arcs[name]) as z:
            infos = z.infolist()
        parts.append("%s: %d entries, %.1f MB of data in a %.1f MB archive"
                     % (name, len(infos), sum(i.file_size for i in infos) / 1e6,
                        os.path.getsize(arcs[name]) / 1e6))
    # Other work on the machine slows every tool; the load says how much there was.
    load = "load average %.1f before, %.1f after" % (load_before, os.getloadavg()[0])
    parts.append("small: %d archives" % len(corpus.small_archives(arcs["small"])))
    return ("Corpus%s (%s). %d CPUs, %s; medians of %d runs (%d for big), warm cache. "
            "Deletes run on a fresh copy each time; the engine's delete always flushes its "
            "result, so its ratio is to the fastest durable peer (result fsynced with its "
            "directory). ×3 and ×5 rows run the work on three or five archives in one go; "
            "big's stream is its entry's deflate data as a gzip file."
            % (" (quick)" if args.quick else "", "; ".join(parts), os.cpu_count(), load,
               args.runs, args.big_runs))


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", default=os.path.join(ROOT, "build"),
                   help="build directory whose bin/ holds kzbench, the engine and the tools")
    p.add_argument("--corpus", dest="corpus_dir", default=None,
                   help="where the corpus is made and reused (default BUILD/bench-corpus)")
    p.add_argument("--runs", type=int, default=5, help="runs per measure (the median is shown)")
    p.add_argument("--big-runs", type=int, default=3, help="runs for the 1 GiB entry")
    p.add_argument("--out", help="also write the table to this file")
    p.add_argument("--only", help="measure only the work whose name matches this regex")
    p.add_argument("--timeout", type=float, default=600, help="seconds before a step is killed")
    p.add_argument("--quick", action="store_true", help="a tiny corpus and one run each")
    args = p.parse_args(argv)
    if args.corpus_dir is None:
        args.corpus_dir = os.path.join(args.build, "bench-corpus")
    args.corpus_dir = os.path.abspath(args.corpus_dir)
    if args.quick:
        args.corpus_dir = os.path.join(args.corpus_dir, "quick")
        args.runs = args.big_runs = 1
    if args.runs < 1 or args.big_runs < 1:
        p.error("--runs and --big-runs must be at least 1")
    return args


def main(argv):
    args = parse_args(argv)
    if shutil.which("zip") is None:
        log("bench: Info-ZIP zip is needed to make the corpus")
        return 2
    if not os.access(GNU_TIME, os.X_OK):
        log("bench: GNU time (%s, Debian package time) is needed for peak memory" % GNU_TIME)
        return 2
    start = time.time()
    archives = corpus.ensure(args.corpus_dir, args.quick, log)
    setup = Setup(args, archives)
    load_before = os.getloadavg()[0]
    rows = run_all(setup)
    text = legend(setup, args, load_before) + "\n\n" + table(rows) + "\n"
    scale = scale_table(rows, len(setup.names["tiny"]))
    if scale:
        text += "\nScale (the same tool naming many items against few):\n\n" + scale + "\n"
    floor = floor_table(rows)
    if floor:
        text += "\nDelete against the disk's floor:\n\n" + floor + "\n"
    beyond = beyond_one_table(rows, setup.empty_counts)
    if beyond:
        text += "\nBeyond one entry (each tool's time less its own on a one-entry archive):\n\n" + beyond + "\n"
    empty = empty_scale_table(rows, setup.empty_counts)
    if empty:
        text += "\nEmpty entries by count (time and peak memory):\n\n" + empty + "\n"
    print(text, end="")
    if args.out:
        with open(args.out, "w") as f:
            f.write(text)
    log("bench: done in %.0f s" % (time.time() - start))
    return 1 if any(r.failed for r in rows) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
