#!/usr/bin/python3
"""Runs the benchmark with --quick and checks its table: every row there once,
each measured or skipped for a reason that holds on this machine, none failed,
and the ratios worked out against the right best peer.

  bench_test.py BENCH_PY BUILD_DIR WORK_DIR
"""

import os
import re
import shutil
import subprocess
import sys

TEST_PEERS = ["unzip -tqq", "7z t", "7z t -mmt=1", "zip -T", "Python zipfile testzip"]
DELETE_PEERS = ["zip -d", "zip -d + fsync", "7z d", "7z d + fsync"]
DURABLE_PEERS = ["zip -d + fsync", "7z d + fsync"]
DEFLATE64_PEERS = ["unzip -tqq", "7z t", "7z t -mmt=1"]
PROGRAM = {"unzip -tqq": "unzip", "7z t": "7z", "7z t -mmt=1": "7z", "zip -T": "zip",
           "Python zipfile testzip": "python3", "zip -d": "zip", "zip -d + fsync": "zip",
           "7z d": "7z", "7z d + fsync": "7z", "igzip -d (ISA-L)": "igzip",
           "gzip -d (zlib)": "gzip"}


def expected_rows(bench):
    """(work, tools, peers that set the ratio); the ×3 row's peer is checked apart."""
    rows = []
    for name in ("mixed", "many", "big"):
        rows.append(("test " + name, ["engine (kzbench test)"] + TEST_PEERS, TEST_PEERS))
    if shutil.which("7z"):  # which writes its archive
        rows.append(("test deflate64", ["qzip test (whole tool)", "engine (kzbench test)"] + DEFLATE64_PEERS,
                     DEFLATE64_PEERS))
    rows.append(("test mixed ×3", ["qzip test (whole tool)", "engine (kzbench test)"], None))
    for name in ("mixed", "many"):
        for what in ("10 spread", "first", "last"):
            rows.append(("delete %s from %s" % (what, name),
                         ["engine (kzbench delete)"] + DELETE_PEERS
                         + ["cp", "cp + fsync", "cp + fsync + rename over"],
                         DURABLE_PEERS))
    for name in ("mixed", "many"):
        rows.append(("delete 10 spread from %s ×5" % name,
                     ["qzip delete (whole tool)", "engine (kzbench delete)", "zip -d + fsync",
                      "cp + fsync + rename over"],
                     ["zip -d + fsync"]))
    rows.append(("test tiny", ["qzip test (whole tool)", "engine (kzbench test)", "unzip -tqq"],
                 ["unzip -tqq"]))
    for count in bench.scale_counts(bench.corpus.QUICK["tiny"]["files"]):
        rows.append((bench.scale_work(count),
                     ["qzip delete (whole tool)", "engine (kzbench delete)", "7z d", "7z d + fsync"],
                     ["7z d + fsync"]))
    quick = bench.corpus.QUICK
    rows.append(("test one entry", ["qzip test (whole tool)", "engine (kzbench test)", "unzip -tqq"],
                 ["unzip -tqq"]))
    for count in quick["empty"]["counts"]:
        rows.append((bench.empty_work("test", count),
                     ["qzip test (whole tool)", "engine (kzbench test)", "unzip -tqq"], ["unzip -tqq"]))
        rows.append((bench.empty_work("delete 10 spread from", count),
                     ["qzip delete (whole tool)", "engine (kzbench delete)", "zip -d + fsync",
                      "cp + fsync", "cp + fsync + rename over"], ["zip -d + fsync"]))
    rows.append((bench.small_work(quick["small"]["archives"]),
                 ["qzip test (whole tool)", "engine (kzbench test)", "7z t", "unzip -tqq"],
                 ["7z t", "unzip -tqq"]))
    ours = ["qzip delete (whole tool)", "engine (kzbench delete)"]
    for what in ("the last", "entry 16"):
        rows.append(("delete %s of 32 stored" % what, ours + ["zip -d + fsync", "cp + fsync + rename over"],
                     ["zip -d + fsync"]))
    # On a tmpfs, which the test may mount as root only; elsewhere the rows are left out.
    if os.geteuid() == 0:
        rows.append(("delete entry 16 of 32 stored, in place (tmpfs)", ours + ["cp + fsync + rename over"], None))
        rows.append(("space-short delete (36 MiB, 12 MiB free)", ours, ()))  # nothing else completes it
    rows.append(("inflate big's stream",
                 ["engine (kzbench test)", "igzip -d (ISA-L)", "gzip -d (zlib)"],
                 ["igzip -d (ISA-L)", "gzip -d (zlib)"]))
    return rows


def check_scale(text, table, bench):
    """The scale table: each tool timed in both deletes, with its time for many
    items over its time for few."""
    few, many = (bench.scale_work(c) for c in bench.scale_counts(bench.corpus.QUICK["tiny"]["files"]))
    if few == many:
        return ["the two scale deletes name the same number of items: %r" % few]
    found = {}
    for line in text.split("Scale (", 1)[-1].split("\nDelete against", 1)[0].splitlines():
        m = re.fullmatch(r"\| (.+) \| ([0-9.]+) \| ([0-9.]+) \| ([0-9.]+) \|", line.strip())
        if m:
            found[m.group(1)] = [float(m.group(i)) for i in (2, 3, 4)]
    failures = []
    for (work, tool), cells in table.items():
        if work != many or cells[0][0] == "—" or table.get((few, tool), [["—"]])[0][0] == "—":
            continue
        a, b = float(cells[0][0]), float(table[(few, tool)][0][0])
        got = found.pop(tool, None)
        if got is None or got[:2] != [a, b] or abs(got[2] - a / b) > 0.005 + got[2] * 0.001 / b:
            failures.append("scale / %s: %r, expected %.3f, %.3f and their ratio" % (tool, got, a, b))
    failures += ["scale: unexpected tool %s" % tool for tool in found]
    return failures


def section(text, heading):
    """The table lines under HEADING, up to the next blank line after them."""
    part = text.split(heading, 1)
    if len(part) < 2:
        return []
    return [l for l in part[1].split("\n\n")[1].splitlines() if l.startswith("|")]


def check_beyond(text, table):
    """Each tool's time beyond its own one-entry run, and its ratio to unzip's. The
    main table shows times to the millisecond, the lines come from the unrounded
    medians: times must agree to rounding, ratios where unzip's time beyond is
    large enough for rounding not to swamp it."""
    failures = []
    tools = ("qzip test (whole tool)", "engine (kzbench test)", "unzip -tqq")
    one = {t: table.get(("test one entry", t), [["—"]])[0][0] for t in tools}
    lines = {}
    for line in section(text, "Beyond one entry")[2:]:
        cells = [c.strip() for c in line.strip("|").split("|")]
        lines[cells[0]] = cells[1:6]
    for work, cells in lines.items():
        try:
            want = [float(table[(work, t)][0][0]) - float(one[t]) for t in tools]
            got = [float(c) for c in cells]
        except (KeyError, ValueError):
            failures.append("beyond / %s: %r, no times to take it from" % (work, cells))
            continue
        if any(abs(g - w) > 0.0015 for g, w in zip(got[:3], want)):
            failures.append("beyond / %s: times %r, expected %r" % (work, got[:3], want))
        elif want[2] >= 0.02 and any(abs(got[3 + i] - want[i] / want[2]) > 0.01 + 0.002 / want[2] * (1 + abs(got[3 + i]))
                                     for i in (0, 1)):
            failures.append("beyond / %s: ratios %r, expected %r over %r" % (work, got[3:], want[:2], want[2]))
    # Every work whose unzip run took clearly longer than on one entry has its line.
    if one["unzip -tqq"] != "—":
        for (work, tool), cells in table.items():
            if tool != "unzip -tqq" or not (work == "test tiny" or work.endswith(" empty")) or cells[0][0] == "—":
                continue
            if float(cells[0][0]) - float(one[tool]) > 0.0015 and work not in lines:
                failures.append("beyond: no line for %s" % work)
    return failures


def check_empty_scale(text, table, bench):
    """The empty-entries scale: one line per count, from the main table's cells."""
    failures = []
    lines = section(text, "Empty entries by count")
    counts = bench.corpus.QUICK["empty"]["counts"]
    if len(lines) != 2 + len(counts):
        return ["empty scale: %d lines for %d counts" % (len(lines) - 2, len(counts))]
    for count, line in zip(counts, lines[2:]):
        cells = [c.strip() for c in line.strip("|").split("|")]
        test, delete = bench.empty_work("test", count), bench.empty_work("delete 10 spread from", count)
        want = []
        for work, tool in ((test, "qzip test (whole tool)"), (test, "engine (kzbench test)"),
                           (delete, "qzip delete (whole tool)"), (delete, "engine (kzbench delete)")):
            want += table.get((work, tool), [["—", "—"]])[0][:2]
        want.append(table.get((delete, "cp + fsync + rename over"), [["—"]])[0][0])
        if cells[0] != "{:,}".format(count) or cells[1:] != want:
            failures.append("empty scale / %d: %r, expected %r" % (count, cells[1:], want))
    return failures


def ratio_fits(ratio, seconds, base):
    """Times are shown to the millisecond and ratios, taken from the unrounded times, to
    the hundredth: the ratio lies between what the rounded times allow at either end."""
    half = 0.0005
    low = max(seconds - half, 0.0) / (base + half)
    high = (seconds + half) / max(base - half, 1e-9)
    return low - 0.005 - 1e-9 <= ratio <= high + 0.005 + 1e-9


def check_floor(text, table):
    """The floor table: the engine's delete over cp + fsync (where that row was
    measured; "—" where not) and over the copy that replaces the archive, from the
    same medians as the main table."""
    found = {}
    number = r"([0-9.]+|—)"
    for line in section(text, "Delete against the disk's floor:"):
        m = re.fullmatch(r"\| (.+?) \| " + r" \| ".join([number] * 5) + r" \|", line.strip())
        if m:
            found[m.group(1)] = [None if m.group(i) == "—" else float(m.group(i)) for i in range(2, 7)]
    failures = []
    for (work, tool), cells in table.items():
        if tool != "cp + fsync + rename over" or cells[0][0] == "—":
            continue
        ours, cp = table.get((work, "engine (kzbench delete)")), table.get((work, "cp + fsync"))
        if not ours or ours[0][0] == "—" or (cp and cp[0][0] == "—"):
            continue
        a, c = float(ours[0][0]), float(cells[0][0])
        b = float(cp[0][0]) if cp else None
        got = found.pop(work, None)
        plain_ok = got is not None and (got[1:3] == [None, None] if b is None else
                                        got[1] == b and got[2] is not None and ratio_fits(got[2], a, b))
        if got is None or not plain_ok or [got[0], got[3]] != [a, c] or not ratio_fits(got[4], a, c):
            failures.append("floor / %s: %r, expected %.3f, %s, %.3f and their ratios" % (work, got, a, b, c))
    failures += ["floor: unexpected work %s" % work for work in found]
    return failures


def parse(text):
    table = {}
    for line in text.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 5 or cells[0] in ("work", "---") or cells[0].startswith("---"):
            continue
        key = (cells[0], cells[1])
        table.setdefault(key, []).append(cells[2:])
    return table


def allowed_skip(tool, note, build):
    """Whether NOTE, a skipped row's text, is true here."""
    bin_dir = os.path.join(build, "bin")
    if tool.startswith("engine"):
        lib = "libkunzip.so" if "test" in tool else "libkzip.so"
        return "not built yet" in note and not os.path.exists(os.path.join(bin_dir, lib))
    if tool.startswith("qzip"):
        program = "qZipTest" if "test" in tool else "qZipDelete"
        missing = [p for p in ("qzip", program) if not os.path.exists(os.path.join(bin_dir, p))]
        return "not built yet" in note and bool(missing)
    return "not installed" in note and shutil.which(PROGRAM[tool]) is None


def check_row(work, tool, cells, build, peerless=False):
    """peerless: a work no peer can do, whose ratio may be "no peer"."""
    median, peak, ratio = cells
    if median == "—":
        if ratio.startswith("skipped") and allowed_skip(tool, ratio, build):
            return []
        return ["%s / %s: %s" % (work, tool, ratio)]
    try:
        if float(median) <= 0 or float(peak) <= 0:
            return ["%s / %s: time %s, peak %s" % (work, tool, median, peak)]
        if not (peerless and ratio == "no peer"):
            float(ratio.split()[0])
    except ValueError:
        return ["%s / %s: cells %r do not read as numbers" % (work, tool, cells)]
    return []


def check_ratios(work, table, peers):
    """The best peer is the fastest of PEERS, and every ratio is time / its time."""
    first = {key: cells[0] for key, cells in table.items() if key[0] == work}
    timed = {t: float(c[0]) for (_, t), c in first.items() if c[0] != "—"}
    best = [t for (_, t), c in first.items() if "(best peer)" in c[2]]
    candidates = [t for t in peers if t in timed]
    if not candidates:
        return [] if not best else ["%s: a best peer with no peer measured" % work]
    fastest = min(timed[t] for t in candidates)
    if len(best) != 1 or best[0] not in candidates or timed[best[0]] != fastest:
        return ["%s: best peer %r, the fastest of %r takes %.3f s" % (work, best, candidates, fastest)]
    failures = []
    for tool, seconds in timed.items():
        ratio = float(first[(work, tool)][2].split()[0])
        if not ratio_fits(ratio, seconds, fastest):
            failures.append("%s / %s: ratio %.2f, %.3f / %.3f expected" % (work, tool, ratio,
                                                                            seconds, fastest))
    return failures


def check_table(table, build, bench):
    failures = []
    wanted = set()
    for work, tools, peers in expected_rows(bench):
        for tool in tools:
            wanted.add((work, tool))
            cells = table.get((work, tool))
            if cells is None or len(cells) != 1:
                failures.append("%s / %s: %d rows" % (work, tool, 0 if cells is None else len(cells)))
                continue
            failures += check_row(work, tool, cells[0], build, peerless=peers == ())
        if peers:
            failures += check_ratios(work, table, peers)
    # The whole tool on three archives runs against the best peer on one.
    best_single = [t for (w, t), c in table.items() if w == "test mixed" and "(best peer)" in c[0][2]]
    three = [t for (w, t) in table if w == "test mixed ×3" and t in TEST_PEERS]
    if three != best_single:
        failures.append("test mixed ×3 peers %r, expected the best of test mixed %r"
                        % (three, best_single))
    wanted.update(("test mixed ×3", t) for t in three)
    failures += ["unexpected row %s / %s" % key for key in table if key not in wanted]
    if three:
        failures += check_ratios("test mixed ×3", table, three)
    return failures


def main(bench, build, work):
    out = os.path.join(work, "table.md")
    os.makedirs(work, exist_ok=True)
    if os.path.exists(out):
        os.remove(out)
    p = subprocess.run([sys.executable, bench, "--quick", "--build", build, "--corpus", work,
                        "--out", out], capture_output=True, text=True, timeout=110)
    sys.stderr.write(p.stderr)
    print(p.stdout)
    failures = [] if p.returncode == 0 else ["the benchmark exited %d" % p.returncode]
    written = open(out).read() if os.path.exists(out) else ""
    if written != p.stdout:
        failures.append("the --out file differs from the printed table")
    table = parse(p.stdout)
    if not table:
        failures.append("no table printed")
    sys.path.insert(0, os.path.dirname(os.path.abspath(bench)))
    import bench as bench_module
    failures += check_table(table, build, bench_module)
    failures += check_scale(p.stdout, table, bench_module)
    failures += check_floor(p.stdout, table)
    failures += check_beyond(p.stdout, table)
    failures += check_empty_scale(p.stdout, table, bench_module)
    for f in failures:
        print("FAIL", f)
    print("%d rows, %d failures" % (len(table), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
