"""The test tool's start-up error boxes on a real X display: the window set-up's box (no
clip beside the program) or the directive file's box (held by a writer) stays alone on
screen through several timer ticks; only once it is answered does the worker start and
its fatal box follow, again alone. Exit code 1, and no test runs."""
import fcntl
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
from toolrun import BIN, TOKEN, Workdir, make_zip  # noqa: E402
from xsession import XSession  # noqa: E402

TITLE = "Quillane Zip Test"
WINDOW_SIZE = "368x136"
TICKS = 3.0  # seconds: more than three ticks of the window's timer


def visible(session):
    """The visible windows titled like the tool, as (id, size)."""
    found = []
    for wid in session.xdotool("search", "--onlyvisible", "--name", "^%s$" % TITLE).split():
        geometry = session.xdotool("getwindowgeometry", wid)
        size = geometry.split("Geometry:")[-1].strip() if "Geometry:" in geometry else ""
        found.append((wid, size))
    return found


def boxes(session):
    return [wid for wid, size in visible(session) if size != WINDOW_SIZE]


class StartUpBoxes(Workdir):
    def answer(self, session, box):
        session.xdotool("windowactivate", "--sync", box, "key", "--clearmodifiers", "Return")

    def walk(self, program, directive):
        with XSession() as x:
            proc = subprocess.Popen([program, TOKEN, directive], env=dict(x.env, TMPDIR=self.tmp),
                                    stderr=subprocess.PIPE)
            first = self.wait_for(lambda: boxes(x), 30, 0.1)
            self.assertEqual(len(first), 1, "no first box, or more than one")
            time.sleep(TICKS)
            self.assertEqual(boxes(x), first, "a second box opened while the first was up")
            self.assertIsNone(proc.poll())
            self.answer(x, first[0])
            # The window opens, a tick starts the worker, and its fatal box follows.
            second = self.wait_for(lambda: [b for b in boxes(x) if b not in first], 30, 0.1)
            self.assertEqual(len(second), 1, "no fatal box after the first was answered")
            self.assertEqual(boxes(x), second, "the first box is still up beside the second")
            self.assertEqual([size for _, size in visible(x)].count(WINDOW_SIZE), 1, "the window is not shown")
            time.sleep(TICKS)
            self.assertEqual(boxes(x), second)
            self.answer(x, second[0])
            _, err = proc.communicate(timeout=30)
            self.assertEqual(proc.returncode, 1, err)
            self.assertEqual(err, b"", "a box was written as a line on a real display")

    def directive(self):
        make_zip(self.path("a.zip"), {"x.txt": b"x"})
        os.chmod(self.path("a.zip"), 0o444)
        path = self.path("jobs")
        with open(path, "wb") as f:
            f.write(self.path("a.zip").encode() + b"\r\n")
        return path

    def test_no_clip(self):
        lonely = self.path("lonely")
        os.makedirs(lonely)
        for name in ("qZipTest", "libkunzip.so"):
            shutil.copy2(os.path.join(BIN, name), lonely)
        self.walk(os.path.join(lonely, "qZipTest"), self.directive())

    def test_directive_held_by_a_writer(self):
        directive = self.directive()
        with open(directive, "rb+") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            self.walk(os.path.join(BIN, "qZipTest"), directive)


if __name__ == "__main__":
    unittest.main(verbosity=2)
