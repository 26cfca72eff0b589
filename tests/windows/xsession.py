"""A real X display for a test: Xvfb on a free display number with the openbox window
manager, so windows get frames, focus and Alt+F4 as on a desktop."""
import os
import subprocess
import tempfile
import time


class XSession:
    def __init__(self, size="1024x768x24"):
        self.size = size

    def __enter__(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", self.size, "-nolisten",
                                      "tcp"], pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as r:
            number = r.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        self.runtime = tempfile.mkdtemp(prefix="qzip-xdg-")
        self.env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        self.env.update(DISPLAY=self.display, XDG_RUNTIME_DIR=self.runtime)
        self.start_wm()
        return self

    def __exit__(self, *exc):
        for proc in (self.wm, self.xvfb):
            proc.terminate()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def start_wm(self, replacing=None):
        """Starts openbox and waits until it has taken the display: its check window,
        named on the root window, exists. With REPLACING, the openbox running, the new one
        takes over from it, so the display never lacks a client and the server does not
        reset between the two."""
        before = self.wm_check_window() if replacing else None
        self.wm = subprocess.Popen(["openbox", "--sm-disable"] + (["--replace"] if replacing else []), env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 30
        while True:
            window = self.wm_check_window()
            if window is not None and window != before and (replacing is None or replacing.poll() is not None):
                return
            if self.wm.poll() is not None:
                raise RuntimeError("openbox ended with %d before it took the display" % self.wm.returncode)
            if time.time() > deadline:
                raise RuntimeError("openbox did not take the display")
            time.sleep(0.05)

    def restart_wm(self):
        """A fresh openbox. Openbox can keep a client for a window that was destroyed
        while it was still managing it (a window shown and closed within moments); a
        later window that gets the same id is then taken for that client and never
        mapped. A window manager started afresh has no such clients."""
        self.start_wm(replacing=self.wm)

    def wm_check_window(self):
        out = subprocess.run(["xprop", "-root", "-notype", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                             capture_output=True, text=True, timeout=30).stdout
        if "window id #" not in out:
            return None
        window = out.split()[-1]
        # The property outlives a window manager that ended; its window does not.
        alive = subprocess.run(["xprop", "-id", window, "_NET_WM_NAME"], env=self.env, capture_output=True,
                               timeout=30).returncode == 0
        return window if alive else None

    def xdotool(self, *args):
        out = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, timeout=60)
        return out.stdout.decode().strip()

    def find_window(self, title, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            ids = self.xdotool("search", "--onlyvisible", "--name", title).split()
            if ids:
                return ids[0]
            time.sleep(0.1)
        raise AssertionError(f"no window titled {title}")

    def click(self, window, x, y):
        """A left click at (x, y) of the window's client area, as the mouse does it."""
        self.xdotool("mousemove", "--window", window, str(x), str(y), "click", "1")

    def screenshot(self, window, path):
        subprocess.run(["import", "-window", window, path], env=self.env, check=True, timeout=60)
