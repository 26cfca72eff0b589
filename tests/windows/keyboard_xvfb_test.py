"""The delete tool's window worked from the keyboard alone on a real X display: real key
presses (XTEST, through xdotool) and what a screen reader reads back through AT-SPI:
the window's role and name, which button has the focus, the buttons' names and whether
they are enabled. Two of the archives are held locked by the test, so that the job waits
for as long as the test needs; the archives are checked afterwards with Python's zipfile
and unzip."""
import fcntl
import json
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from toolrun import BIN, ManyArchives, names, unzip_ok  # noqa: E402
from wayland_e2e_test import SYSTEM_PYTHON, AccessibilityBus  # noqa: E402
from xsession import XSession  # noqa: E402

APP = "Quillane Zip Delete"


class FromTheKeyboard(ManyArchives):
    ENTRY = 1 << 16

    def read(self, bus):
        """What a screen reader finds in the tool now."""
        out = subprocess.run([SYSTEM_PYTHON, os.path.join(HERE, "atspi_driver.py"), APP, "describe"], env=bus.env,
                             capture_output=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr.decode())
        seen = json.loads(out.stdout)
        buttons = {b["name"]: b for b in seen["buttons"]}
        focused = [b["name"] for b in seen["buttons"] if b["focused"]]
        return seen["windows"], buttons, focused

    def expect(self, bus, focused, pause_name, cancel_enabled, timeout=20):
        """Waits until the reader sees the focus on FOCUSED (None: on no button), the second
        button named PAUSE_NAME and Cancel enabled or not."""
        deadline = time.time() + timeout
        while True:
            _, buttons, on = self.read(bus)
            state = (on, sorted(buttons), buttons.get("Cancel", {}).get("enabled"))
            want = ([focused] if focused else [], sorted(["Cancel", pause_name]), cancel_enabled)
            if state == want:
                return
            if time.time() > deadline:
                self.assertEqual(state, want)
            time.sleep(0.2)

    def lock(self, archive):
        """Holds the lock every delete takes, as another delete of the archive would."""
        fd = os.open(archive, os.O_RDONLY)
        fcntl.flock(fd, fcntl.LOCK_EX)
        return fd

    def test_tab_space_and_return(self):
        with XSession() as x, AccessibilityBus(x.runtime) as bus:
            env = dict(x.env, TMPDIR=self.tmp, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                       DBUS_SESSION_BUS_ADDRESS=bus.env["DBUS_SESSION_BUS_ADDRESS"])
            args = [os.path.join(BIN, "qzip"), "delete"]
            for archive in self.archives:
                args += [archive, "e01.bin", "+"]
            held = {0: self.lock(self.archives[0]), 5: self.lock(self.archives[5])}
            proc = subprocess.Popen(args[:-1], env=env, stderr=subprocess.PIPE)
            try:
                window = x.find_window(APP)

                def key(*names):
                    x.xdotool("windowactivate", "--sync", window, "key", "--clearmodifiers", *names)

                # The top-level object is a window named as the window is, not a filler.
                windows, _, _ = self.read(bus)
                self.assertEqual(windows, [{"role": "frame", "name": APP}])
                # No button has the focus before the first Tab: a stray Space presses nothing.
                self.expect(bus, None, "Pause", True)
                key("space")
                self.expect(bus, None, "Pause", True)
                key("Tab")
                self.expect(bus, "Cancel", "Pause", True)
                key("Tab")
                self.expect(bus, "Pause", "Pause", True)
                key("space")
                self.expect(bus, "Resume", "Resume", False)  # the focus stays on the button
                os.close(held.pop(0))  # the archive is free, but the job is held
                time.sleep(2.0)
                self.assertEqual(self.done(), 0, "the worker went on while paused")
                key("Return")
                self.expect(bus, "Pause", "Pause", True)
                # On until the second locked archive, where it waits again.
                self.assertTrue(self.wait_for(lambda: self.done() == 5), "Resume did not release the worker")
                key("shift+Tab")
                self.expect(bus, "Cancel", "Pause", True)
                key("Return")
                _, err = proc.communicate(timeout=60)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.communicate()
                for fd in held.values():
                    os.close(fd)
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(self.done(), 5, "Cancel did not end the wait for the locked archive")
        for archive in self.archives:
            self.assertTrue(unzip_ok(archive), archive)
        for archive in self.archives[:5]:
            self.assertNotIn("e01.bin", names(archive))
        for archive in self.archives:
            self.assertIn(len(names(archive)), (23, 24), archive)
        self.assertNoTemporaryFiles()


if __name__ == "__main__":
    unittest.main(verbosity=2)
