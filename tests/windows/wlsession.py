"""A real Wayland display for a test: weston on its headless backend, in a private
runtime directory (mode 0700, as the protocol wants), with no X server beside it."""
import os
import re
import shutil
import subprocess
import tempfile
import time

TRACE_LINE = re.compile(r"^\[\s*\d+\.\d+\] ")


class WaylandSession:
    SOCKET = "wayland-qzip"

    def __enter__(self):
        self.runtime = tempfile.mkdtemp(prefix="qzip-wl-")
        os.chmod(self.runtime, 0o700)
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        self.env.update(XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=self.SOCKET)
        self.log = open(os.path.join(self.runtime, "weston.log"), "w+b")
        self.weston = subprocess.Popen(["weston", "--backend=headless-backend.so", "--socket=" + self.SOCKET,
                                        "--idle-time=0", "--no-config"], env=self.env, stdout=self.log,
                                       stderr=subprocess.STDOUT)
        self.socket = os.path.join(self.runtime, self.SOCKET)
        deadline = time.time() + 20
        while not os.path.exists(self.socket):
            if self.weston.poll() is not None or time.time() > deadline:
                self.__exit__()
                raise RuntimeError("weston did not start")
            time.sleep(0.05)
        return self

    def __exit__(self, *exc):
        self.weston.terminate()
        try:
            self.weston.wait(10)
        except subprocess.TimeoutExpired:
            self.weston.kill()
            self.weston.wait()
        self.log.close()
        shutil.rmtree(self.runtime, ignore_errors=True)


def wayland_trace(stderr_lines):
    """The client side of the Wayland protocol, as WAYLAND_DEBUG=client writes it."""
    return [line for line in stderr_lines if TRACE_LINE.match(line)]


def app_ids(stderr_lines):
    """The app ids the program gave its windows."""
    ids = []
    for line in wayland_trace(stderr_lines):
        if ".set_app_id(" in line:
            ids.append(line.split(".set_app_id(", 1)[1].rstrip(")").strip('"'))
    return ids


def without_trace(stderr_lines):
    trace = set(wayland_trace(stderr_lines))
    return [line for line in stderr_lines if line not in trace]
