"""Where the tools load code from, which file a directive path opens, and what the
launcher's directive file looks like while it exists.

    python3 security_test.py BINDIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import toolrun  # noqa: E402  (reads BINDIR from the command line)
from toolrun import BIN, TOKEN, headless_env, make_zip, messages, names  # noqa: E402

TITLE = "Quillane Zip Delete"
NO_LIBRARY = "Warning: Could not load libkzip.so!"


def run(args, env=None, cwd=None):
    proc = subprocess.run(args, capture_output=True, timeout=120, env=env or headless_env(), cwd=cwd)
    return proc.returncode, proc.stderr.decode("utf-8", "replace").splitlines()


def sanitized(program):
    out = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
    return "libasan" in out or "libclang_rt.asan" in out


def planted_library(path, marker):
    """A libkzip.so that, once loaded, leaves a marker file and exports a kzip entry."""
    source = path + ".c"
    with open(source, "w") as f:
        f.write(textwrap.dedent("""
            #include <fcntl.h>
            #include <unistd.h>
            __attribute__((constructor)) static void planted(void)
            {
                int fd = open("%s", O_WRONLY | O_CREAT, 0644);
                if (fd >= 0)
                    close(fd);
            }
            int kzip(const void *cmd) { (void)cmd; return 0; }
            """ % marker))
    subprocess.run(["cc", "-shared", "-fPIC", "-o", path, source], check=True)
    os.remove(source)


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="hardening-security-")
        self.tmp = tempfile.mkdtemp(prefix="hardening-security-tmp-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)
        left = os.listdir(self.tmp)
        shutil.rmtree(self.tmp, ignore_errors=True)
        self.assertEqual(left, [])

    def path(self, *parts):
        return os.path.join(self.dir, *parts)


class EngineBinding(Case):
    """The engine comes from the program's own directory or the install directory only."""

    def setUp(self):
        super().setUp()
        self.marker = self.path("planted-library-ran")
        self.evil = self.path("evil")
        os.mkdir(self.evil)
        planted_library(os.path.join(self.evil, "libkzip.so"), self.marker)
        self.directive = self.path("directive")
        make_zip(self.path("a.zip"), {"a": b"a", "b": b"b"})
        with open(self.directive, "wb") as f:
            f.write(self.path("a.zip").encode() + b"\r\na")

    def installed(self):
        from_build = os.path.join("/usr/local/lib", "libkzip.so")
        return os.path.exists(from_build)

    def test_not_from_working_directory_or_environment(self):
        if self.installed():
            self.skipTest("an installed libkzip.so would be found")
        lonely = self.path("lonely")
        os.mkdir(lonely)
        shutil.copy(os.path.join(BIN, "qZipDelete"), lonely)
        env = headless_env(LD_LIBRARY_PATH=self.evil, LD_RUN_PATH=self.evil, PATH=self.evil + ":" + os.environ["PATH"])
        cases = [("working directory", self.evil), ("program directory's parent", self.dir)]
        for what, cwd in cases:
            with self.subTest(what=what):
                rc, err = run([os.path.join(lonely, "qZipDelete"), TOKEN, self.directive], env=env, cwd=cwd)
                self.assertEqual((rc, err), (1, [NO_LIBRARY]))
                self.assertFalse(os.path.exists(self.marker), "a library was loaded from " + what)
        # Started through a symbolic link that sits beside the planted library: the
        # program's own directory is where the program file really is.
        os.symlink(os.path.join(lonely, "qZipDelete"), os.path.join(self.evil, "qZipDelete"))
        rc, err = run([os.path.join(self.evil, "qZipDelete"), TOKEN, self.directive], env=env, cwd=self.evil)
        self.assertEqual((rc, err), (1, [NO_LIBRARY]))
        self.assertFalse(os.path.exists(self.marker))
        self.assertEqual(names(self.path("a.zip")), ["a", "b"])
        # The planted library does leave its marker once it sits beside the program.
        shutil.copy(os.path.join(self.evil, "libkzip.so"), lonely)
        rc, err = run([os.path.join(lonely, "qZipDelete"), TOKEN, self.directive], env=env, cwd=self.dir)
        self.assertEqual(rc, 0, err)
        self.assertTrue(os.path.exists(self.marker))

    def test_own_directory_wins_over_everything_else(self):
        env = headless_env(LD_LIBRARY_PATH=self.evil, TMPDIR=self.tmp)
        rc, err = run([os.path.join(BIN, "qzip"), "delete", self.path("a.zip"), "a"], env=env, cwd=self.evil)
        self.assertEqual((rc, err), (0, []))
        self.assertFalse(os.path.exists(self.marker))
        self.assertEqual(names(self.path("a.zip")), ["b"])


class DirectivePaths(Case):
    """A directive path with any bytes opens that file and nothing else."""

    NAMES = [b"plain", b"with blanks  inside", b"new\nline", b"carriage\rreturn", b"\xff\xfe not utf-8 \x80",
             b"-starts-with-dash", b"star*and?mark[1]", b"$(touch pwned)", b"`touch pwned`", b"semi;colon|pipe&amp",
             b"quote\"and'apostrophe", b"back\\slash", b"tab\there", b"ctrl-z\x1aname", b".hidden", b"~tilde",
             b"%s%n%x", b"x" * 250]

    def test_any_bytes_name_its_own_file(self):
        base = os.fsencode(self.dir)
        for i, name in enumerate(self.NAMES):
            with self.subTest(name=name):
                archive = self.path("a%d.zip" % i)
                make_zip(archive, {"keep": b"k", "gone": b"g", "decoy": b"d"})
                directive = os.path.join(base, name)
                with open(directive, "wb") as f:
                    f.write(os.fsencode(archive) + b"\r\ngone")
                # Files a reader that cut or unquoted the name would open instead.
                decoys = {os.path.join(base, part) for part in name.replace(b"\r", b"\n").split(b"\n")
                          + name.split(b" ") + [name.strip(b"\"'`"), name[:-1]]
                          if part and part != name and b"/" not in part}
                for decoy in decoys:
                    with open(decoy, "wb") as f:
                        f.write(os.fsencode(archive) + b"\r\ndecoy")
                env = headless_env(TMPDIR=self.tmp)
                proc = subprocess.run([os.path.join(BIN, "qZipDelete"), TOKEN, directive], capture_output=True,
                                      env=env, cwd=self.dir, timeout=120)
                self.assertEqual((proc.returncode, proc.stderr), (0, b""))
                self.assertEqual(names(archive), ["decoy", "keep"])
                for decoy in decoys:
                    os.remove(decoy)
                os.remove(directive)
        self.assertFalse(os.path.exists(self.path("pwned")))


class DirectiveDevices(Case):
    """A device as the directive file is refused at once, never read without end."""

    def test_devices_are_refused(self):
        for device in ("/dev/zero", "/dev/urandom", "/dev/null"):
            with self.subTest(device=device):
                # Bounded, so a reader that reads on cannot take the machine's memory; AddressSanitizer
                # reserves more address space than any bound, and goes without.
                bound = [] if sanitized(os.path.join(BIN, "qZipDelete")) else ["prlimit", "--as=%d" % (4 << 30), "--"]
                proc = subprocess.run(bound + [os.path.join(BIN, "qZipDelete"), TOKEN, device], capture_output=True,
                                      timeout=60, env=headless_env())
                lines = proc.stderr.decode("utf-8", "replace").splitlines()
                self.assertEqual(proc.returncode, 1, lines)
                self.assertEqual(lines[0], TITLE + ": File access denied.")


FAKE_TOOL = """#!/usr/bin/python3
# Stands in for a tool: writes down how it was started and what its directive file is.
import fcntl, json, os, sys
path = sys.argv[2]
st = os.stat(path)
fd = os.open(path, os.O_RDONLY)
fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)  # the launcher has let go of it
report = {"argv": [os.fsdecode(a) for a in sys.argv], "mode": st.st_mode & 0o7777, "uid": st.st_uid,
          "nlink": st.st_nlink, "regular": os.path.isfile(path), "ppid_comm": open("/proc/%d/comm" % os.getppid()).read().strip(),
          "text": open(path, "rb").read().decode("utf-8", "surrogateescape")}
with open(os.environ["FAKE_REPORT"], "w") as f:
    json.dump(report, f)
sys.exit(int(os.environ.get("FAKE_EXIT", "0")))
"""


class Launcher(Case):
    """The directive file is private while it exists and gone afterwards; no shell runs."""

    def setUp(self):
        super().setUp()
        self.bindir = self.path("bin")
        os.mkdir(self.bindir)
        shutil.copy(os.path.join(BIN, "qzip"), self.bindir)
        for tool in ("qZipDelete", "qZipTest"):
            fake = os.path.join(self.bindir, tool)
            with open(fake, "w") as f:
                f.write(FAKE_TOOL)
            os.chmod(fake, 0o755)
        self.report = self.path("report.json")

    def launch(self, *args, umask=0, exit_code=0):
        import json
        env = headless_env(TMPDIR=self.tmp, FAKE_REPORT=self.report, FAKE_EXIT=str(exit_code))
        old = os.umask(umask)
        try:
            proc = subprocess.run([os.path.join(self.bindir, "qzip"), *args], capture_output=True, env=env,
                                  timeout=60)
        finally:
            os.umask(old)
        with open(self.report) as f:
            return proc.returncode, json.load(f)

    def test_directive_file_private_and_removed(self):
        items = ["$(touch pwned)", "`id`", "a b", "semi;colon", "apostrophe's", "*", "-rf", "back\\slash"]
        for umask in (0, 0o22, 0o77):
            for exit_code in (0, 1, 3):
                with self.subTest(umask=oct(umask), exit=exit_code):
                    rc, report = self.launch("delete", "/x/a.zip", *items, "+", "/x/b", "c", umask=umask,
                                             exit_code=exit_code)
                    self.assertEqual(rc, exit_code)
                    self.assertEqual(report["mode"], 0o600)
                    self.assertEqual(report["uid"], os.geteuid())
                    self.assertTrue(report["regular"])
                    self.assertEqual(report["nlink"], 1)
                    # Exactly the program, the token and the file: no shell in between.
                    argv = report["argv"]
                    self.assertEqual(len(argv), 3)
                    self.assertEqual(argv[0], os.path.join(self.bindir, "qZipDelete"))
                    self.assertEqual(argv[1], TOKEN)
                    self.assertTrue(argv[2].startswith(self.tmp + "/"))
                    self.assertEqual(report["ppid_comm"], "qzip")
                    self.assertEqual(report["text"], "\r\n".join(["/x/a.zip", *items, "$", "/x/b", "c"]) + "\r\n")
                    self.assertEqual(os.listdir(self.tmp), [])
        self.assertFalse(os.path.exists("pwned") or os.path.exists(self.path("pwned")))

    def test_test_tool_gets_the_same_care(self):
        rc, report = self.launch("test", "/x/one.zip", "/y/$(two).zip")
        self.assertEqual(rc, 0)
        self.assertEqual(report["mode"], 0o600)
        self.assertEqual(report["argv"][0], os.path.join(self.bindir, "qZipTest"))
        self.assertEqual(report["text"], "/x/one.zip\r\n/y/$(two).zip\r\n")
        self.assertEqual(os.listdir(self.tmp), [])

    def test_item_with_a_double_quote_is_refused(self):
        """The engine's item list cannot carry a quote: "odd\" \"*" would read as "odd" and "*"."""
        archive = self.path("q.zip")
        make_zip(archive, {"keep1": b"1", "keep2": b"2"})
        with open(archive, "rb") as f:
            before = f.read()
        for item in ('odd" "*', '"', 'a"b'):
            with self.subTest(item=item):
                rc, err = run([os.path.join(BIN, "qzip"), "delete", archive, item], env=headless_env(TMPDIR=self.tmp))
                self.assertEqual(rc, 2)
                self.assertTrue(err and err[0].startswith("qzip: ") and "double quote" in err[0], err)
                with open(archive, "rb") as f:
                    self.assertEqual(f.read(), before)
        # An archive path may hold one: it never goes into the item list.
        quoted = self.path('with "quotes".zip')
        shutil.copy(archive, quoted)
        rc, err = run([os.path.join(BIN, "qzip"), "delete", quoted, "keep1"], env=headless_env(TMPDIR=self.tmp))
        self.assertEqual((rc, err), (0, []))
        self.assertEqual(names(quoted), ["keep2"])

    def test_launcher_without_proc_runs_nothing_from_the_working_directory(self):
        """Without /proc the launcher cannot find its own directory; it must not fall back to ".". """
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            self.skipTest("needs root and unshare for a mount namespace")
        cwd = self.path("cwd")
        os.mkdir(cwd)
        marker = self.path("ran-from-cwd")
        fake = os.path.join(cwd, "qZipDelete")
        with open(fake, "w") as f:
            f.write("#!/usr/bin/python3\nopen(%r, 'w').close()\n" % marker)
        os.chmod(fake, 0o755)
        hide_proc = 'mount -t tmpfs none /proc && exec "$0" "$@"'
        proc = subprocess.run(["unshare", "--mount", "--propagation", "private", "--", "bash", "-c", hide_proc,
                               os.path.join(self.bindir, "qzip"), "delete", "/x/a.zip", "item"],
                              capture_output=True, cwd=cwd, timeout=60, env=headless_env(TMPDIR=self.tmp))
        if b"mount:" in proc.stderr:
            self.skipTest("cannot mount here: %s" % proc.stderr.decode(errors="replace"))
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertIn(b"qzip: cannot find the directory it was started from", proc.stderr)
        self.assertFalse(os.path.exists(marker))

    def test_real_tools_take_shell_characters_literally(self):
        directory = self.path("real")
        os.mkdir(directory)
        archive = os.path.join(directory, "$(touch pwned);x.zip")
        make_zip(archive, {"`touch pwned2`": b"1", "keep": b"2"})
        env = headless_env(TMPDIR=self.tmp)
        rc, err = run([os.path.join(BIN, "qzip"), "delete", archive, "`touch pwned2`"], env=env, cwd=directory)
        self.assertEqual((rc, err), (0, []))
        self.assertEqual(names(archive), ["keep"])
        self.assertEqual(sorted(os.listdir(directory)), ["$(touch pwned);x.zip"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
