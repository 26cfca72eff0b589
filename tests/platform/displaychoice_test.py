"""The display choice of every program of the project, against a real X server (Xvfb
with openbox) and a real Wayland compositor (weston, headless backend): DISPLAY and
WAYLAND_DISPLAY each unset, stale or working. A Wayland display counts when its socket
accepts a connection, then an X display when its server answers, else the programs run
headless; none ends in Qt's platform abort. Which platform a program took is read from
what it did: the Wayland protocol it spoke (WAYLAND_DEBUG), the box it showed on X, or
the box line it wrote to standard error."""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
sys.path.insert(0, os.path.join(HERE, "..", "windows"))
from toolrun import BIN, TOKEN, Workdir, make_zip, names, sha, unzip_ok  # noqa: E402
from wlsession import WaylandSession, app_ids, without_trace  # noqa: E402
from xsession import XSession  # noqa: E402

NO_DISPLAY = ("qZipDeleteDialog: no display can be opened (DISPLAY, WAYLAND_DISPLAY), and the dialog needs one; "
              "without a display, use qzip delete ARCHIVE ITEM...")


def startup_wm_class(entry):
    """The X window class a desktop entry of the project claims its windows by."""
    with open(os.path.join(HERE, "..", "..", "dist", entry + ".desktop.in"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("StartupWMClass="):
                return line.split("=", 1)[1].strip()
    return None


def lsan_options():
    """Under LeakSanitizer (the asan build), a leak inside the D-Bus library is not ours."""
    supp = os.path.join(HERE, "..", "install", "lsan.supp")
    return ":".join(filter(None, [os.environ.get("LSAN_OPTIONS"), f"suppressions={supp}", "print_suppressions=0"]))


def dead_x_display():
    number = 93
    while os.path.exists("/tmp/.X11-unix/X%d" % number) or os.path.exists("/tmp/.X%d-lock" % number):
        number += 1
    return ":%d" % number


class DisplayChoice(Workdir):
    def setUp(self):
        super().setUp()
        make_zip(self.path("sound.zip"), {"a.txt": b"hello " * 5000, "d/b.bin": os.urandom(70000)})

    def run_program(self, args, env, timeout=60):
        proc = subprocess.run(args, env=env, capture_output=True, timeout=timeout)
        return proc.returncode, proc.stderr.decode("utf-8", "replace").splitlines()

    def check_runs(self, env, expected, x):
        """qzip test, qzip delete, a tool's start-up box and the dialog, on one environment."""
        trace = dict(env, WAYLAND_DEBUG="client")
        rc, err = self.run_program([os.path.join(BIN, "qzip"), "test", self.path("sound.zip")], trace)
        self.assertEqual((rc, without_trace(err)), (0, []))
        self.assertEqual(app_ids(err), ["quillane-zip-test"] if expected == "wayland" else [])

        copy = self.path("copy.zip")
        with open(self.path("sound.zip"), "rb") as src, open(copy, "wb") as dst:
            dst.write(src.read())
        rc, err = self.run_program([os.path.join(BIN, "qzip"), "delete", copy, "a.txt"], trace)
        self.assertEqual((rc, without_trace(err)), (0, []))
        self.assertEqual(app_ids(err), ["quillane-zip-delete"] if expected == "wayland" else [])
        self.assertEqual(names(copy), ["d/b.bin"])
        self.assertTrue(unzip_ok(copy))
        os.unlink(copy)

        if expected == "offscreen":
            rc, err = self.run_program([os.path.join(BIN, "qZipTest"), "wrong", self.path("jobs")], env)
            self.assertEqual((rc, err), (0, ["Error: For internal use only."]))
            before = sha(self.path("sound.zip"))
            rc, err = self.run_program([os.path.join(BIN, "qZipDeleteDialog"), self.path("sound.zip")], env)
            self.assertEqual((rc, err), (2, [NO_DISPLAY]))
            self.assertEqual(sha(self.path("sound.zip")), before)
        elif expected == "xcb":
            # The box is a window on the X display, answered with its default button. The
            # tools' windows above came and went within moments: each program here gets a
            # window manager that never saw them.
            x.restart_wm()
            proc = subprocess.Popen([os.path.join(BIN, "qZipTest"), "wrong", self.path("jobs")], env=env,
                                    stderr=subprocess.PIPE)
            self.answer_on_x(x, proc, "Return", "quillane-zip-test")
            _, err = proc.communicate(timeout=30)
            self.assertEqual((proc.returncode, err), (0, b""))
            # The dialog keeps its own keys: Escape cancels it, and nothing changes.
            before = sha(self.path("sound.zip"))
            x.restart_wm()
            proc = subprocess.Popen([os.path.join(BIN, "qZipDeleteDialog"), self.path("sound.zip")], env=env,
                                    stderr=subprocess.PIPE)
            self.answer_on_x(x, proc, "Escape", "quillane-zip-delete")
            _, err = proc.communicate(timeout=30)
            self.assertEqual((proc.returncode, err), (1, b""))
            self.assertEqual(sha(self.path("sound.zip")), before)
        else:
            # The dialog opens its window on the compositor under its desktop entry's name.
            with open(self.path("dialog.err"), "w+b") as log:
                proc = subprocess.Popen([os.path.join(BIN, "qZipDeleteDialog"), self.path("sound.zip")],
                                        env=trace, stderr=log)
                try:
                    deadline = time.time() + 30
                    while time.time() < deadline and proc.poll() is None:
                        log.seek(0)
                        if b'set_app_id("quillane-zip-delete")' in log.read():
                            break
                        time.sleep(0.05)
                    self.assertIsNone(proc.poll(), "the dialog ended by itself")
                    log.seek(0)
                    self.assertIn(b'set_title("Delete entries from sound.zip")', log.read())
                finally:
                    proc.terminate()
                    proc.wait(30)
                self.assertEqual(proc.returncode, -signal.SIGTERM)
            os.unlink(self.path("dialog.err"))

    def answer_on_x(self, x, proc, key, entry):
        """Presses key in the program's window once it shows; again until the program
        ends, as a key that comes before the window takes input is lost. The window is
        found by its class, which must be the one the program's desktop entry names."""
        wm_class = startup_wm_class(entry)
        self.assertTrue(wm_class)
        deadline = time.time() + 30
        shown = False
        while time.time() < deadline and proc.poll() is None:
            ids = x.xdotool("search", "--onlyvisible", "--pid", str(proc.pid), "--class", f"^{wm_class}$").split()
            if ids:
                shown = True
                x.xdotool("windowactivate", "--sync", ids[0])
                x.xdotool("key", key)
                try:
                    proc.wait(1)
                except subprocess.TimeoutExpired:
                    pass
            else:
                time.sleep(0.1)
        if proc.poll() is None:
            proc.kill()
        if not shown:
            _, err = proc.communicate(timeout=30)
            tree = subprocess.run(["xwininfo", "-root", "-tree"], env=x.env, capture_output=True, text=True,
                                  timeout=30).stdout
            self.fail(f"no window of class {wm_class} on X; the program ended with {proc.returncode}: {err!r}; "
                      f"windows:\n{tree}")

    def test_every_combination(self):
        with XSession() as x, WaylandSession() as wl:
            stale = os.path.join(wl.runtime, "wayland-stale")
            with socket.socket(socket.AF_UNIX) as s:
                s.bind(stale)  # a socket file nobody listens on: the compositor is gone
            displays = {"unset": None, "stale": dead_x_display(), "working": x.display}
            waylands = {"unset": None, "missing": "wayland-gone", "stale": "wayland-stale",
                        "stale absolute": stale, "working": wl.SOCKET, "working absolute": wl.socket}
            base = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
            base.update(XDG_RUNTIME_DIR=wl.runtime, TMPDIR=self.tmp, LSAN_OPTIONS=lsan_options())
            for dname, display in displays.items():
                for wname, wayland in waylands.items():
                    env = dict(base)
                    if display:
                        env["DISPLAY"] = display
                    if wayland:
                        env["WAYLAND_DISPLAY"] = wayland
                    expected = ("wayland" if wname.startswith("working") else
                                "xcb" if dname == "working" else "offscreen")
                    with self.subTest(DISPLAY=dname, WAYLAND_DISPLAY=wname, expected=expected):
                        self.check_runs(env, expected, x)

    def test_a_platform_qt_cannot_open(self):
        """A platform Qt fails to open ends on offscreen, never in Qt's abort."""
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(QT_QPA_PLATFORM="nosuchplatform", TMPDIR=self.tmp)
        with tempfile.TemporaryDirectory() as runtime:
            env["XDG_RUNTIME_DIR"] = runtime
            rc, err = self.run_program([os.path.join(BIN, "qZipTest"), "wrong", self.path("jobs")], env)
            self.assertEqual((rc, err), (0, ["Error: For internal use only."]))
            rc, err = self.run_program([os.path.join(BIN, "qZipDeleteDialog"), self.path("sound.zip")], env)
            self.assertEqual(rc, 2, err)
            self.assertEqual(err[-1:], [NO_DISPLAY])

    def test_wayland_without_a_runtime_directory(self):
        """A relative WAYLAND_DISPLAY means nothing without XDG_RUNTIME_DIR: headless."""
        with WaylandSession() as wl:
            env = dict(wl.env, TMPDIR=self.path())  # where Qt makes a runtime directory of its own
            del env["XDG_RUNTIME_DIR"]
            rc, err = self.run_program([os.path.join(BIN, "qZipTest"), "wrong", self.path("jobs")], env)
            self.assertEqual((rc, err), (0, ["Error: For internal use only."]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
