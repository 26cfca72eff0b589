"""An install of the build into a temporary prefix, then moved away from where it was
installed, so that nothing in it can lean on the build tree or on its first place."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

# The build folder comes first on the command line; taken before toolrun looks there.
BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.abspath("build")
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
sys.argv.insert(1, os.path.join(BUILD, "bin"))
from toolrun import headless_env, make_zip  # noqa: E402,F401
PRIVATE = os.path.join("libexec", "quillane-zip")


class Installed:
    """cmake --install into TOP/staged, then renamed to TOP/moved; .prefix is the latter."""

    def __init__(self):
        self.top = tempfile.mkdtemp(prefix="qzip-install-")
        staged = os.path.join(self.top, "staged")
        out = subprocess.run(["cmake", "--install", BUILD, "--prefix", staged], capture_output=True, text=True,
                             timeout=300)
        if out.returncode != 0:
            raise AssertionError("cmake --install failed:\n" + out.stdout + out.stderr)
        self.install_log = out.stdout
        self.staged = staged
        self.prefix = os.path.join(self.top, "moved")
        os.rename(staged, self.prefix)

    def path(self, *parts):
        return os.path.join(self.prefix, *parts)

    def files(self):
        """Every file and link below the prefix, relative to it."""
        found = set()
        for root, dirs, names in os.walk(self.prefix):
            for name in names + [d for d in dirs if os.path.islink(os.path.join(root, d))]:
                found.add(os.path.relpath(os.path.join(root, name), self.prefix))
        return found

    def cleanup(self):
        shutil.rmtree(self.top, ignore_errors=True)


# What an install holds, relative to its prefix.
EXPECTED_FILES = {
    "bin/qzip",
    f"{PRIVATE}/qZipDelete",
    f"{PRIVATE}/qZipTest",
    f"{PRIVATE}/qZipDeleteDialog",
    f"{PRIVATE}/libkzip.so",
    f"{PRIVATE}/libkunzip.so",
    f"{PRIVATE}/test.avi",
    "share/man/man1/qzip.1.gz",
    "share/applications/quillane-zip-test.desktop",
    "share/applications/quillane-zip-delete.desktop",
    "share/kio/servicemenus/quillane-zip-test.desktop",
    "share/metainfo/org.quillane.qzip.metainfo.xml",
    "share/icons/hicolor/scalable/apps/quillane-zip.svg",
    "share/icons/hicolor/32x32/apps/quillane-zip.png",
    "share/bash-completion/completions/qzip",
    "share/doc/quillane-zip/copyright",
    "share/doc/quillane-zip/changelog.gz",
}


def damage(path):
    """Flips a byte in the middle of the first entry's compressed data."""
    with zipfile.ZipFile(path) as z:
        info = z.infolist()[0]
    with open(path, "r+b") as f:
        f.seek(info.header_offset + 26)
        name_len, extra_len = struct.unpack("<HH", f.read(4))
        where = info.header_offset + 30 + name_len + extra_len + info.compress_size // 2
        f.seek(where)
        byte = f.read(1)[0]
        f.seek(where)
        f.write(bytes([byte ^ 0x55]))


def text_files(count=3, size=20000):
    """Compressible but not trivial contents, so a flipped byte is always damage."""
    return {f"docs/notes{i}.txt": (" ".join(f"line {k} of note {i}" for k in range(size // 16))).encode()
            for i in range(count)}
