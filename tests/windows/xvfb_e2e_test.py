"""The delete tool on a real X display: Pause, Resume and Cancel clicked with the mouse,
and Alt+F4 mid-job; the archives are checked afterwards with Python's zipfile and unzip."""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
from toolrun import BIN, ManyArchives, names, unzip_ok  # noqa: E402
from xsession import XSession  # noqa: E402

CANCEL = (288 + 36, 77 + 11)  # centres of the buttons in the client area
PAUSE = (288 + 36, 101 + 11)


class OnADisplay(ManyArchives):
    def start(self, session):
        args = [os.path.join(BIN, "qzip"), "delete"]
        for archive in self.archives:
            args += [archive, "e01.bin", "+"]
        env = dict(session.env, TMPDIR=self.tmp)
        proc = subprocess.Popen(args[:-1], env=env, stderr=subprocess.PIPE)
        return proc, session.find_window("Quillane Zip Delete")

    def check_archives(self):
        for archive in self.archives:
            self.assertTrue(unzip_ok(archive), archive)
            self.assertIn(len(names(archive)), (23, 24), archive)
        self.assertNoTemporaryFiles()

    def test_pause_resume_cancel_with_the_mouse(self):
        with XSession() as x:
            proc, window = self.start(x)
            self.assertTrue(self.wait_for(lambda: self.done() >= 1), "no archive was done")
            x.click(window, *PAUSE)
            time.sleep(1.0)  # the worker reaches its next hold point
            held = self.done()
            time.sleep(2.0)
            self.assertEqual(self.done(), held, "the worker went on while paused")
            self.assertIsNone(proc.poll(), "the tool ended while paused")
            x.click(window, *CANCEL)  # disabled while paused
            x.click(window, *PAUSE)   # Resume
            self.assertTrue(self.wait_for(lambda: self.done() > held), "Resume did not release the worker")
            x.click(window, *CANCEL)
            _, err = proc.communicate(timeout=60)
            self.assertEqual(proc.returncode, 0, err)
            self.assertLess(self.done(), self.COUNT, "Cancel stopped nothing")
            self.check_archives()

    def test_alt_f4_mid_job_ends_at_once(self):
        with XSession() as x:
            proc, window = self.start(x)
            self.assertTrue(self.wait_for(lambda: self.done() >= 1), "no archive was done")
            x.xdotool("windowactivate", "--sync", window, "key", "--clearmodifiers", "alt+F4")
            _, err = proc.communicate(timeout=30)
            self.assertEqual(proc.returncode, 0, err)
            self.assertLess(self.done(), self.COUNT, "the run was not cut off")
            self.check_archives()

    def test_escape_is_a_click_on_cancel(self):
        """Real key presses (XTEST): Escape while paused does nothing, as a click on the
        disabled Cancel does; after Resume it cancels the run."""
        with XSession() as x:
            proc, window = self.start(x)
            self.assertTrue(self.wait_for(lambda: self.done() >= 1), "no archive was done")
            x.click(window, *PAUSE)
            time.sleep(1.0)  # the worker reaches its next hold point
            held = self.done()
            x.xdotool("windowactivate", "--sync", window, "key", "--clearmodifiers", "Escape")
            x.click(window, *PAUSE)  # Resume
            # A cancel asked while paused would stop the run at the next archive.
            self.assertTrue(self.wait_for(lambda: self.done() >= held + 2), "Escape cancelled a paused run")
            self.assertIsNone(proc.poll())
            x.xdotool("windowactivate", "--sync", window, "key", "--clearmodifiers", "Escape")
            _, err = proc.communicate(timeout=60)
            self.assertEqual(proc.returncode, 0, err)
            self.assertLess(self.done(), self.COUNT, "Escape stopped nothing")
            self.check_archives()


if __name__ == "__main__":
    unittest.main(verbosity=2)
