#!/usr/bin/python3
"""kzbench against a stand-in engine: the record it fills, the item list it
quotes, its exit codes, what it prints, and where it loads the engine from.

  kzbench_test.py KZBENCH FAKE_DIR
FAKE_DIR holds the stand-in libkzip.so and libkunzip.so (tests/bench/fakeengine.c).
"""

import os
import shutil
import subprocess
import sys
import tempfile

# The tools' own settings: test, quiet, recurse, minor cancel; quiet, minor cancel,
# skip locked files, grow existing, include hidden, factor 5.
RECORD_TEST = ("kunzip size=1 action=8 options=13 sub=1 index=0 file=[{a}] filespec=[*.*] "
               "host=1:kzbench callbacks=111")
RECORD_DELETE = ("kzip size=1 action=2 formats=1 sub=3 options=3 factor=5 file=[{a}] "
                 "items=[{items}] host=1:kzbench callbacks=111")

# (name, arguments, exit code, records the engine saw, standard error)
# Archive names are relative to the work directory; "badN" makes the stand-in
# fail with result N and one error message.
CASES = [
    ("test one sound archive", ["test", "good.zip"], 0,
     [RECORD_TEST.format(a="good.zip")], []),
    ("test stops at nothing; the first failure is the exit code",
     ["test", "good.zip", "bad8.zip", "bad7.zip", "also.zip"], 8,
     [RECORD_TEST.format(a=a) for a in ("good.zip", "bad8.zip", "bad7.zip", "also.zip")],
     ["Kitezip Error: Kitezip error: bad8.zip is damaged.",
      "Kitezip Error: Kitezip error: bad7.zip is damaged."]),
    ("delete quotes each item, blanks kept inside",
     ["delete", "a.zip", "d/one.txt", "name with blank.txt", "*.log"], 0,
     [RECORD_DELETE.format(a="a.zip", items='"d/one.txt" "name with blank.txt" "*.log"')], []),
    ("delete reports the engine's result and message",
     ["delete", "bad11.zip", "x"], 11,
     [RECORD_DELETE.format(a="bad11.zip", items='"x"')],
     ["Kitezip Error: Kitezip error: bad11.zip is damaged."]),
    ("no arguments", [], 64, [], None),
    ("test without an archive", ["test"], 64, [], None),
    ("delete without items", ["delete", "a.zip"], 64, [], None),
    ("an action it does not know", ["extract", "a.zip", "x"], 64, [], None),
]


def run(kzbench, args, cwd, log):
    env = dict(os.environ, KZFAKE_LOG=log)
    return subprocess.run([kzbench, *args], cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=30)


def check_cases(kzbench, work):
    failures = []
    for name, args, code, records, stderr in CASES:
        log = os.path.join(work, "records.log")
        if os.path.exists(log):
            os.remove(log)
        p = run(kzbench, args, work, log)
        seen = open(log).read().splitlines() if os.path.exists(log) else []
        lines = p.stderr.splitlines()
        if p.returncode != code:
            failures.append("%s: exit %d, expected %d" % (name, p.returncode, code))
        if seen != records:
            failures.append("%s: records %r, expected %r" % (name, seen, records))
        if stderr is None and not p.stderr.startswith("usage: kzbench"):
            failures.append("%s: no usage text: %r" % (name, p.stderr))
        if stderr is not None and lines != stderr:
            failures.append("%s: standard error %r, expected %r" % (name, lines, stderr))
        if p.stdout:
            failures.append("%s: printed %r on standard output" % (name, p.stdout))
    return failures


def check_binding(kzbench, fake_dir, work):
    """Without the libraries beside it, kzbench must not take them from the
    current directory, and must say which file it missed."""
    alone = os.path.join(work, "alone")
    os.makedirs(alone)
    lone = shutil.copy(kzbench, alone)
    failures = []
    for args, library in ((["test", "a.zip"], "libkunzip.so"),
                          (["delete", "a.zip", "x"], "libkzip.so")):
        log = os.path.join(work, "binding.log")
        p = run(lone, args, fake_dir, log)
        wanted = "could not load %s" % os.path.join(alone, library)
        if p.returncode != 69 or wanted not in p.stderr or os.path.exists(log):
            failures.append("binding %s: exit %d, %r (expected 69 and %r)"
                            % (library, p.returncode, p.stderr, wanted))
    return failures


def main(kzbench, fake_dir):
    with tempfile.TemporaryDirectory() as work:
        # kzbench binds the engine beside itself, so it runs from a copy that
        # sits with the stand-in libraries.
        beside = os.path.join(work, "bin")
        os.makedirs(beside)
        for lib in ("libkzip.so", "libkunzip.so"):
            shutil.copy(os.path.join(fake_dir, lib), beside)
        copy = shutil.copy(kzbench, beside)
        failures = check_cases(copy, work) + check_binding(kzbench, fake_dir, work)
    for f in failures:
        print("FAIL", f)
    print("%d cases, %d failures" % (len(CASES) + 2, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))
