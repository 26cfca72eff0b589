#!/usr/bin/python3
"""The benchmark's corpus: the same bytes each time it is made, reused while
sound, remade when damaged, and what it claims to be when read back by Python's
zipfile and Info-ZIP unzip.

  corpus_test.py BENCH_DIR WORK_DIR
"""

import filecmp
import os
import shutil
import subprocess
import sys
import zipfile

ZIPS = ("mixed", "many", "big", "tiny", "one", "stored32")
# Written by 7-Zip, and left out where it is missing.
OTHER_WRITERS = ("deflate64",) if shutil.which("7z") else ()


def names(corpus):
    return (ZIPS + OTHER_WRITERS + ("bigstream", "small")
            + tuple(corpus.empty_name(c) for c in corpus.QUICK["empty"]["counts"]))


def make(corpus, directory):
    made = []
    archives = corpus.ensure(directory, True, lambda line: line.startswith("making") and made.append(line))
    return archives, made


def check_determinism(corpus, work):
    a, made_a = make(corpus, os.path.join(work, "a"))
    b, _ = make(corpus, os.path.join(work, "b"))
    failures = []
    if len(made_a) != len(names(corpus)):
        failures.append("a fresh corpus made %d archives, not %d" % (len(made_a), len(names(corpus))))
    for name in names(corpus):
        if name == "small":
            pairs = zip(corpus.small_archives(a[name]), corpus.small_archives(b[name]))
            same = all(filecmp.cmp(x, y, shallow=False) for x, y in pairs)
        else:
            same = filecmp.cmp(a[name], b[name], shallow=False)
        if not same:
            failures.append("%s differs between two makings" % name)
    return failures, a, b


def check_reuse(corpus, work, a, b):
    failures = []
    stamps = {n: os.stat(a[n]).st_mtime_ns for n in names(corpus)}
    _, made = make(corpus, os.path.join(work, "a"))
    if made or any(os.stat(a[n]).st_mtime_ns != stamps[n] for n in names(corpus)):
        failures.append("a sound corpus was made again: %r" % made)
    with open(a["many"], "r+b") as f:
        f.truncate(1000)
    _, made = make(corpus, os.path.join(work, "a"))
    if len(made) != 1 or "many" not in made[0]:
        failures.append("a damaged archive was not the only one remade: %r" % made)
    if not filecmp.cmp(a["many"], b["many"], shallow=False):
        failures.append("the remade archive differs from the first making")
    return failures


def check_contents(corpus, archives):
    failures = []
    p = corpus.QUICK
    infos = {}
    empties = [corpus.empty_name(c) for c in p["empty"]["counts"]]
    for name in ZIPS + OTHER_WRITERS + tuple(empties):
        if subprocess.run(["unzip", "-tqq", archives[name]]).returncode != 0:
            failures.append("unzip finds %s unsound" % name)
        with zipfile.ZipFile(archives[name]) as z:
            infos[name] = z.infolist()
    small = corpus.small_archives(archives["small"])
    if subprocess.run(["unzip", "-tqq", os.path.join(archives["small"], "*.zip")]).returncode != 0:
        failures.append("unzip finds an archive of small unsound")
    small_infos = []
    for path in small:
        with zipfile.ZipFile(path) as z:
            small_infos.append(z.infolist())
    mixed, many, big, tiny = infos["mixed"], infos["many"], infos["big"], infos["tiny"]
    # gzip itself must find big.gz sound and holding exactly big's entry.
    unpacked = subprocess.run(["gzip", "-dc", archives["bigstream"]], capture_output=True)
    with zipfile.ZipFile(archives["big"]) as z:
        big_data = z.read(big[0])
    expect = [
        ("mixed entries", len(mixed) == p["mixed"]["files"]),
        ("no directory entries", not any(i.is_dir() for i in mixed + many)),
        ("mixed data near its total",
         abs(sum(i.file_size for i in mixed) - p["mixed"]["total"]) < p["mixed"]["total"] * 0.05),
        ("mixed has deflated and stored (random) entries",
         {i.compress_type for i in mixed} == {zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED}),
        ("mixed compresses partly",
         0.3 < sum(i.compress_size for i in mixed) / sum(i.file_size for i in mixed) < 0.8),
        ("many entries", len(many) == p["many"]["files"]),
        ("many sizes within 1-8 KiB", all(1024 <= i.file_size <= 8192 for i in many)),
        ("one big entry of the stated size", [i.file_size for i in big] == [p["big"]["size"]]),
        ("one time stamp for all", len({i.date_time for i in mixed + many + big + tiny}) == 1),
        ("tiny entries", len(tiny) == p["tiny"]["files"]),
        ("tiny entries stored, 16 bytes each",
         all(i.compress_type == zipfile.ZIP_STORED and i.file_size == 16 for i in tiny)),
        ("big.gz is big's entry", unpacked.returncode == 0 and unpacked.stdout == big_data),
        ("big.gz holds big's deflate data",
         os.path.getsize(archives["bigstream"]) == big[0].compress_size + 18),
        ("one: a single stored entry", [(i.file_size, i.compress_type) for i in infos["one"]]
         == [(p["one"]["size"], zipfile.ZIP_STORED)]),
        ("empty archives of the stated counts, every entry empty",
         [len(infos[n]) for n in empties] == p["empty"]["counts"]
         and all(i.file_size == 0 for n in empties for i in infos[n])),
        ("small: archives of five deflated entries of 1-8 KiB",
         len(small) == p["small"]["archives"]
         and all(len(s) == p["small"]["entries"] and all(i.compress_type == zipfile.ZIP_DEFLATED
                                                        and 1024 <= i.file_size <= 8192 for i in s)
                 for s in small_infos)),
        ("deflate64: one Deflate64 entry of the stated size, sound to 7-Zip",
         not OTHER_WRITERS or ([(i.file_size, i.compress_type) for i in infos["deflate64"]]
                               == [(p["deflate64"]["size"], 9)]
                               and subprocess.run(["7z", "t", "-bd", archives["deflate64"]],
                                                  capture_output=True).returncode == 0)),
        ("names in sorted order", [i.filename for i in many] == sorted(i.filename for i in many)),
        ("full corpus as stated", (corpus.FULL["mixed"]["files"], corpus.FULL["many"]["files"],
                                   corpus.FULL["big"]["size"], corpus.FULL["tiny"]["files"],
                                   corpus.FULL["tiny"]["size"]) == (3000, 50_000, 1 << 30,
                                                                    200_000, 16)),
        ("full scale as stated", (corpus.FULL["empty"]["counts"], corpus.FULL["small"]["archives"])
         == ([100_000, 200_000, 500_000, 1_000_000], 2000)),
    ]
    return failures + ["contents: %s" % what for what, ok in expect if not ok]


def main(bench_dir, work):
    sys.path.insert(0, bench_dir)
    import corpus
    shutil.rmtree(work, ignore_errors=True)
    failures, a, b = check_determinism(corpus, work)
    failures += check_contents(corpus, a)
    failures += check_reuse(corpus, work, a, b)
    for f in failures:
        print("FAIL", f)
    print("%d failures" % len(failures))
    shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
