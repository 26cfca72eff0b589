"""Both tools and the "Delete entries…" dialog natively on Wayland: weston on its headless
backend, no X server and no DISPLAY. The tools' results are read back with Python's
zipfile and Info-ZIP; that Wayland was the platform used is read from the protocol each
program spoke (WAYLAND_DEBUG=client), with the app id of its desktop entry. No keyboard
can be simulated there, so the dialog is worked through AT-SPI, as a screen reader
would: an entry selected, Delete pressed."""
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from toolrun import BIN, Workdir, make_zip, names, sha, unzip_ok  # noqa: E402
from wlsession import WaylandSession, app_ids, without_trace  # noqa: E402

SYSTEM_PYTHON = "/usr/bin/python3"  # the one with the Atspi bindings


class AccessibilityBus:
    """A session bus and the AT-SPI bus beside the compositor, stopped in all cases."""

    def __init__(self, runtime):
        self.runtime = runtime

    def __enter__(self):
        self.procs = []
        address = "unix:path=" + os.path.join(self.runtime, "bus")
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, DBUS_SESSION_BUS_ADDRESS=address)
        self.env.pop("DISPLAY", None)
        try:
            self.start(["dbus-daemon", "--session", "--nofork", "--address=" + address])
            self.wait_for(os.path.join(self.runtime, "bus"))
            self.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        except BaseException:
            self.__exit__()
            raise
        return self

    def start(self, args):
        # A group of its own: the bus launcher starts the accessibility bus and registry.
        self.procs.append(subprocess.Popen(args, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                           start_new_session=True))

    def wait_for(self, path, timeout=20):
        deadline = time.time() + timeout
        while not os.path.exists(path):
            if time.time() > deadline:
                raise RuntimeError(f"{path} never appeared")
            time.sleep(0.05)

    def __exit__(self, *exc):
        for proc in reversed(self.procs):
            try:
                os.killpg(proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()


class OnWayland(Workdir):
    def setUp(self):
        super().setUp()
        stage = {"logs/a.log": b"a" * 4000, "logs/b.log": b"b" * 4000, "readme.txt": b"read me\n" * 50}
        make_zip(self.path("backup.zip"), stage)

    def run_traced(self, wl, args, timeout=120):
        env = dict(wl.env, TMPDIR=self.tmp, WAYLAND_DEBUG="client")
        proc = subprocess.run(args, env=env, capture_output=True, timeout=timeout)
        return proc.returncode, proc.stderr.decode("utf-8", "replace").splitlines()

    def test_both_tools(self):
        with WaylandSession() as wl:
            self.assertNotIn("DISPLAY", wl.env)
            rc, err = self.run_traced(wl, [os.path.join(BIN, "qzip"), "test", self.path("backup.zip")])
            self.assertEqual((rc, without_trace(err)), (0, []))
            self.assertEqual(app_ids(err), ["quillane-zip-test"])
            rc, err = self.run_traced(wl, [os.path.join(BIN, "qzip"), "delete", self.path("backup.zip"), "logs"])
            self.assertEqual((rc, without_trace(err)), (0, []))
            self.assertEqual(app_ids(err), ["quillane-zip-delete"])
        self.assertEqual(names(self.path("backup.zip")), ["readme.txt"])
        self.assertTrue(unzip_ok(self.path("backup.zip")))

    @unittest.skipUnless(os.path.exists(SYSTEM_PYTHON), "no system Python with the Atspi bindings")
    def test_dialog_through_atspi(self):
        before = sha(self.path("backup.zip"))
        with WaylandSession() as wl, AccessibilityBus(wl.runtime) as bus:
            env = dict(wl.env, TMPDIR=self.tmp, WAYLAND_DEBUG="client", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                       DBUS_SESSION_BUS_ADDRESS=bus.env["DBUS_SESSION_BUS_ADDRESS"])
            # Under LeakSanitizer (the asan build), leaks inside the D-Bus library and Qt's
            # Wayland client are not ours.
            supp = os.path.join(HERE, "..", "install", "lsan.supp")
            env["LSAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("LSAN_OPTIONS"), f"suppressions={supp}",
                                                         "fast_unwind_on_malloc=0", "print_suppressions=0"]))
            with tempfile.TemporaryFile() as log:
                dialog = subprocess.Popen([os.path.join(BIN, "qZipDeleteDialog"), self.path("backup.zip")], env=env,
                                          stderr=log)
                try:
                    driver = subprocess.run([SYSTEM_PYTHON, os.path.join(HERE, "atspi_driver.py"),
                                             "Quillane Zip Delete", "select-and-press", "Entries", "readme.txt",
                                             "Delete"], env=bus.env, capture_output=True, timeout=120)
                    self.assertEqual(driver.returncode, 0, driver.stderr.decode())
                    dialog.wait(120)
                finally:
                    if dialog.poll() is None:
                        dialog.kill()
                        dialog.wait()
                log.seek(0)
                err = log.read().decode("utf-8", "replace").splitlines()
        self.assertEqual((dialog.returncode, without_trace(err)), (0, []), "\n".join(err[-60:]))
        # The dialog's window, then the delete tool's progress window, both on the compositor.
        self.assertEqual(app_ids(err), ["quillane-zip-delete", "quillane-zip-delete"])
        self.assertNotEqual(sha(self.path("backup.zip")), before)
        self.assertEqual(names(self.path("backup.zip")), ["logs/a.log", "logs/b.log"])
        self.assertTrue(unzip_ok(self.path("backup.zip")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
