"""Running a command and measuring it: wall time and peak memory.

A measured step is either a program or a flush of a result file to disk (fsync
of the file and of its directory). A program is timed from spawn to reap; its peak
resident size comes from GNU time, which covers the children it waited for. (The
harness's own wait4 would not do: a child's peak counts the image it had before
exec, and that is this Python process.) Each run may have an untimed preparation, such as a fresh copy of
the archive to delete from.
"""

import os
import shutil
import signal
import tempfile
import threading
import time

GNU_TIME = "/usr/bin/time"


class Failed(Exception):
    """A step that did not do its work; the row reports it instead of a time."""


class Program:
    def __init__(self, argv, env=None):
        self.argv = [str(a) for a in argv]
        self.env = env

    def run(self, timeout):
        path = shutil.which(self.argv[0])
        if path is None:
            raise Failed("%s not found" % self.argv[0])
        env = dict(os.environ, **(self.env or {}))
        with tempfile.NamedTemporaryFile() as peak, tempfile.TemporaryFile() as err:
            argv = [GNU_TIME, "-f", "%M", "-o", peak.name, path, *self.argv[1:]]
            start = time.perf_counter()
            pid = os.posix_spawn(GNU_TIME, argv, env, setpgroup=0, file_actions=[
                (os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
                (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
                (os.POSIX_SPAWN_DUP2, err.fileno(), 2)])
            status = _reap(pid, timeout)
            seconds = time.perf_counter() - start
            err.seek(0)
            message = err.read(2000).decode(errors="replace").strip()
            kib = _peak_kib(peak)
        code = os.waitstatus_to_exitcode(status)
        if code != 0 or kib is None:
            detail = message.splitlines()[0] if message else ""
            raise Failed(("exit %d %s" % (code, detail)).strip())
        return seconds, kib / 1024.0

    def __str__(self):
        return " ".join(os.path.basename(a) if i == 0 else a for i, a in enumerate(self.argv))


def _peak_kib(peak):
    """The last line GNU time wrote; lines before it say how the command ended."""
    lines = peak.read().decode(errors="replace").split()
    return int(lines[-1]) if lines and lines[-1].isdigit() else None


def _reap(pid, timeout):
    """Waits for PID; past the timeout its process group (made for this run) is
    killed, so a hung program cannot stall the benchmark."""
    timer = threading.Timer(timeout, lambda: _kill_group(pid))
    timer.start()
    try:
        _, status = os.waitpid(pid, 0)
    finally:
        timer.cancel()
    return status


def _kill_group(pid):
    try:
        os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


class Flush:
    """Makes a result durable as a careful program would: fsync of the file, then
    of the directory that holds its name."""

    def __init__(self, path):
        self.path = path

    def run(self, timeout):
        start = time.perf_counter()
        fsync_path(self.path)
        fsync_path(os.path.dirname(os.path.abspath(self.path)))
        return time.perf_counter() - start, 0.0

    def __str__(self):
        return "fsync"


def fsync_path(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


class Case:
    """One tool on one piece of work: prepare (untimed), the timed steps, a check
    of the result when asked (untimed), clean up."""

    def __init__(self, steps, prepare=None, check=None, cleanup=None):
        self.steps = steps
        self.prepare = prepare
        self.check = check
        self.cleanup = cleanup

    def run_once(self, timeout, check):
        """Returns (seconds, peak MiB) of one run; raises Failed."""
        if self.prepare:
            self.prepare()
        try:
            total, peak = 0.0, 0.0
            for step in self.steps():
                seconds, mib = step.run(timeout)
                total += seconds
                peak = max(peak, mib)
            if check and self.check:
                self.check()
            return total, peak
        finally:
            if self.cleanup:
                self.cleanup()
