"""Every damaged archive of damage.py through the engine's test and delete, each run
bounded in time and memory.

    python3 engine_damage_test.py DRIVER LIBDIR

Test: never a crash; a sound answer, or one message that names the archive and the
problem; an archive the engine passes must read back cleanly in Python's zipfile or
Info-ZIP unzip. Delete: either it works (checked with zipfile and unzip) or the file
is left byte for byte as it was, with a message; never a temporary file left behind.
"""
import collections
import concurrent.futures
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "engine"))
import damage  # noqa: E402
import kztest  # noqa: E402
from kztest import OK, OPEN, NOT_ZIP, DAMAGED, BAD_ENTRIES, UNCHECKED, NO_MATCH, MSG_ERROR, MSG_WARNING  # noqa: E402

DRIVER = LIBDIR = None
TIME_LIMIT = 60          # seconds of wall time for one engine run: a hang, not a slow run
MEMORY_LIMIT = 1 << 30   # address space of one engine run, when it runs without AddressSanitizer
RSS_LIMIT = 256 << 20    # resident memory one engine run may reach (four times that under ASan)
TEST_ANSWERS = {OK, OPEN, NOT_ZIP, DAMAGED, BAD_ENTRIES, UNCHECKED}


def sanitized():
    """Whether the driver was built with AddressSanitizer, which needs a vast address space."""
    out = subprocess.run(["ldd", DRIVER], capture_output=True, text=True).stdout
    return "libasan" in out or "libclang_rt.asan" in out


class Run:
    """One bounded engine run: its parsed output and the most memory it held."""

    def __init__(self, args, address_limit):
        # prlimit sets the bounds and becomes the driver, so wait4 sees the driver's own use.
        bounds = ["prlimit", "--core=0"] + (["--as=%d" % address_limit] if address_limit else []) + ["--"]
        env = kztest.faultenv.environ("")
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            start = time.monotonic()
            proc = subprocess.Popen(bounds + [DRIVER, LIBDIR, *args], stdout=out, stderr=err, env=env)
            self.timed_out = False
            while True:
                pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
                if pid:
                    break
                if time.monotonic() - start > TIME_LIMIT:
                    self.timed_out = True
                    proc.kill()
                    _, status, usage = os.wait4(proc.pid, 0)
                    break
                time.sleep(0.002)
            proc.returncode = os.waitstatus_to_exitcode(status)
            self.seconds = time.monotonic() - start
            self.max_rss = usage.ru_maxrss * 1024
            out.seek(0)
            err.seek(0)
            proc.stdout, proc.stderr = out.read(), err.read()
        self.result = kztest.Result(proc)


def run_driver(args, address_limit):
    return Run([str(a) for a in args], address_limit)


def python_reads(data):
    """What Python's zipfile makes of an archive: {name: bytes or the error's type}, or
    None when it cannot open it."""
    try:
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            out = {}
            for info in z.infolist():
                if info.file_size > (64 << 20) or info.compress_size > len(data):
                    out[info.filename] = "too large"
                    continue
                try:
                    out[info.filename] = z.read(info)
                except Exception as e:  # any failure is an answer to compare
                    out[info.filename] = type(e).__name__
            return out
    except Exception:
        return None


def python_refuses(data):
    """Whether zipfile finds the archive damaged; a feature it lacks (a newer version,
    another method) is no verdict on the archive."""
    try:
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            for info in z.infolist():
                if info.file_size > (64 << 20) or info.compress_size > len(data):
                    continue
                try:
                    z.read(info)
                except NotImplementedError:
                    pass
                except Exception:
                    return True
        return False
    except NotImplementedError:
        return False
    except Exception:
        return True


def unzip_sound(path):
    return subprocess.run(["unzip", "-tqq", path], capture_output=True, timeout=120).returncode == 0


def in_ppmd_flush(case):
    """Whether a flipped byte is among the four a PPMd stream ends with: the range coder's
    flushed state, which 7-Zip checks and libarchive does not read; no data depends on them."""
    match = re.search(r"-data(\d+)@(\d+)-flipped$", case.name)
    if not match:
        return False
    lay = damage.Layout(case.data)
    i, at = int(match.group(1)), int(match.group(2))
    end = lay.data_start(i) + lay.compressed_size(i)
    return end - 4 <= at < end


def sevenzip_sound(path):
    return subprocess.run(["7z", "t", path], capture_output=True, timeout=120).returncode == 0


class Checker:
    def __init__(self, workdir, address_limit, rss_limit):
        self.workdir = workdir
        self.address_limit = address_limit
        self.rss_limit = rss_limit

    def bounded(self, run, what):
        problems = []
        if run.timed_out:
            problems.append("%s ran past %d s" % (what, TIME_LIMIT))
        if run.max_rss > self.rss_limit:
            problems.append("%s held %d MiB" % (what, run.max_rss >> 20))
        if run.result.exit != 0 or run.result.code is None:
            problems.append("%s ended abnormally (exit %s): %s" % (what, run.result.exit, run.result.stderr[-2000:]))
        return problems

    def message_problems(self, r, path, what):
        if len(r.messages) != 1:
            return ["%s: %d messages for result %s" % (what, len(r.messages), r.code)]
        msg_id, _, _, text = r.messages[0]
        if msg_id not in (MSG_ERROR, MSG_WARNING) or not text.startswith(("Kitezip error: ", "Kitezip warning: ")):
            return ["%s: message %d %r" % (what, msg_id, text)]
        if path not in text:
            return ["%s: the message does not name the archive: %r" % (what, text)]
        if len(text.replace(path, "")) < len("Kitezip error: ") + 12:
            return ["%s: the message does not say what is wrong: %r" % (what, text)]
        return []

    def check_test(self, case, path):
        run = run_driver(["unzip", path, "--quiet"], self.address_limit)
        problems = self.bounded(run, "test")
        r = run.result
        if problems:
            return problems, None
        if r.code not in TEST_ANSWERS:
            return ["test answered %s" % r.code], r.code
        if r.code == OK:
            # A sound archive says nothing, or warns of what the format allows
            # (bytes after the end record, repeated names) without calling it damage.
            if any(m[0] != MSG_WARNING or "is sound, but" not in m[3] for m in r.messages) or len(r.messages) > 1:
                problems.append("test: a sound archive gave a message other than one warning")
            if case.expect == damage.DAMAGED:
                problems.append("test passed an archive that cannot be sound")
            elif python_refuses(case.data) and not unzip_sound(path):
                problems.append("test passed an archive that both zipfile and unzip refuse")
            elif case.name.startswith("deflate64") and not unzip_sound(path):
                problems.append("test passed a Deflate64 archive that unzip refuses")
            elif case.name.startswith("ppmd") and not sevenzip_sound(path) and not in_ppmd_flush(case):
                problems.append("test passed a PPMd archive that 7-Zip refuses")
        else:
            problems += self.message_problems(r, path, "test")
        return problems, r.code

    def check_delete(self, case, path, directory, test_code):
        before_python = python_reads(case.data)
        before_unzip = unzip_sound(path) if before_python is not None else False
        run = run_driver(["zip", path, '"%s"' % case.item, "--quiet"], self.address_limit)
        problems = self.bounded(run, "delete")
        r = run.result
        left = sorted(set(os.listdir(directory)) - {"a.zip"})
        if left:
            problems.append("delete left %s" % left)
        if problems:
            return problems, None
        with open(path, "rb") as f:
            after = f.read()
        if r.code != OK:
            if after != case.data:
                problems.append("delete answered %s but changed the archive" % r.code)
            problems += self.message_problems(r, path, "delete")
            return problems, r.code
        if case.expect == damage.DAMAGED:
            problems.append("delete went ahead on an archive that cannot be sound")
        if r.messages:
            problems.append("delete: a quiet delete that did all it was asked gave a message")
        if before_python is None:
            # zipfile cannot judge this one; the archive made must test no worse than the original.
            again = run_driver(["unzip", path, "--quiet"], self.address_limit).result
            if test_code == OK and again.code != OK:
                problems.append("the archive the delete made tests as %s, the original as sound" % again.code)
            return problems, r.code
        after_python = python_reads(after)
        if after_python is None:
            return problems + ["zipfile cannot read the archive the delete made"], r.code
        if case.item in after_python:
            problems.append("the deleted entry is still there")
        if before_python is not None:
            kept = {n: v for n, v in before_python.items() if n != case.item}
            if after_python != kept:
                problems.append("the entries kept differ: %s" % sorted(set(kept) ^ set(after_python)))
            if before_unzip and not unzip_sound(path):
                problems.append("unzip -t refuses the archive the delete made")
        return problems, r.code

    def check(self, case):
        directory = tempfile.mkdtemp(prefix="case-", dir=self.workdir)
        try:
            path = os.path.join(directory, "a.zip")
            with open(path, "wb") as f:
                f.write(case.data)
            test_problems, test_code = self.check_test(case, path)
            with open(path, "rb") as f:
                if f.read() != case.data:
                    test_problems.append("the test changed the archive")
            delete_problems, delete_code = self.check_delete(case, path, directory, test_code)
            return test_problems + delete_problems, test_code, delete_code
        finally:
            shutil.rmtree(directory, ignore_errors=True)


def family(name):
    for key in ("truncated", "flipped", "zip64-", "bomb", "duplicate", "garbage", "noise", "sound"):
        if key in name:
            return key.rstrip("-")
    return "structure"


class DamagedArchives(unittest.TestCase):
    def test_every_damaged_archive(self):
        work = tempfile.mkdtemp(prefix="hardening-damage-")
        try:
            asan = sanitized()
            checker = Checker(work, None if asan else MEMORY_LIMIT, RSS_LIMIT * (4 if asan else 1))
            cases = list(damage.cases(work))
            tally = collections.Counter()
            answers = collections.Counter()
            failures = []
            with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
                for case, (problems, test_code, delete_code) in zip(cases, pool.map(checker.check, cases)):
                    tally[family(case.name)] += 1
                    answers[(test_code, delete_code)] += 1
                    failures += ["%s: %s" % (case.name, p) for p in problems]
            print("\n%d damaged archives tried, by family: %s" % (len(cases), dict(sorted(tally.items()))))
            print("(test result, delete result): count: %s" % dict(sorted(answers.items(), key=str)))
            self.assertGreater(len(cases), 1000)
            self.assertEqual(failures, [], "\n".join(failures[:80]))
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    DRIVER, LIBDIR = sys.argv[1], sys.argv[2]
    kztest.DRIVER, kztest.LIBDIR = DRIVER, LIBDIR
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
