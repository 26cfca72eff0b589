#!/usr/bin/env bash
# Takes the README's pictures of both windows: each tool runs on a real X display
# (Xvfb with a window manager) over a job long enough to be caught at work.
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$(realpath "${BUILD_DIR:-build}")/bin"
out="$(pwd)/docs"
python3 - "$bin" "$out" <<'PY'
import os, subprocess, sys, tempfile, time, zipfile
sys.path.insert(0, "tests/windows")
from xsession import XSession
bin_dir, out = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
work = tempfile.mkdtemp(prefix="qzip-shots-")
archives = []
for i in range(6):
    path = os.path.join(work, f"reports/2026/quarter-{i}/monthly-statements.zip")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for k in range(12):
            z.writestr(f"statements/branch-{k:02d}/ledger-{k:02d}.dat", os.urandom(3 << 20))
    archives.append(path)
with XSession("800x600x24") as x:
    for tool, title, args in (("delete", "Quillane Zip Delete", sum(([a, "statements/branch-01/*", "+"] for a in archives), [])[:-1]),
                              ("test", "Quillane Zip Test", archives * 3)):
        proc = subprocess.Popen([os.path.join(bin_dir, "qzip"), tool, *args], env=x.env)
        window = x.find_window(title)
        time.sleep(1.5)
        x.screenshot(window, os.path.join(out, f"{title.replace(' ', '')}.png"))
        proc.terminate()
        proc.wait(30)
PY
ls -l "$out"
