"""The launcher as a command-line tool: its exit codes, the result channel the tools
report failed archives through, @LISTFILE, and the places where real systems differ
(a stale DISPLAY, a program folder whose name is not UTF-8, an installed layout,
SIGINT and SIGTERM). Archives are made by Info-ZIP zip and Python's zipfile."""
import os
import resource
import shutil
import signal
import struct
import subprocess
import time
import unittest
import zipfile

from toolrun import BIN, TOKEN, Workdir, headless_env, make_zip, messages, names, qzip, run, sha, tool, unzip_ok

TEST_TITLE = "Quillane Zip Test"
DELETE_TITLE = "Quillane Zip Delete"
RUNTIME = ["qzip", "qZipTest", "qZipDelete", "libkzip.so", "libkunzip.so", "test.avi"]


def make_set(work):
    """sound.zip, damaged.zip (a flipped byte in an entry's data), notzip.zip,
    crypted.zip (one entry encrypted with zip -P: it can only partly be checked), and
    empty.zip (no entries at all, written by Python's zipfile)."""
    make_zip(os.path.join(work, "sound.zip"), {"a.txt": b"hello " * 5000, "d/b.bin": os.urandom(70000)})
    with open(os.path.join(work, "sound.zip"), "rb") as f:
        data = bytearray(f.read())
    info = zipfile.ZipFile(os.path.join(work, "sound.zip")).getinfo("d/b.bin")
    name_len, extra_len = struct.unpack("<HH", data[info.header_offset + 26:info.header_offset + 30])
    data[info.header_offset + 30 + name_len + extra_len + 1000] ^= 0xFF
    with open(os.path.join(work, "damaged.zip"), "wb") as f:
        f.write(data)
    with open(os.path.join(work, "notzip.zip"), "wb") as f:
        f.write(b"plain text, no archive\n" * 40)
    stage = os.path.join(work, "stage")
    os.mkdir(stage)
    with open(os.path.join(stage, "secret.txt"), "wb") as f:
        f.write(b"secret " * 300)
    subprocess.run(["zip", "-q", "-P", "pw", os.path.join(work, "crypted.zip"), "secret.txt"], cwd=stage, check=True)
    shutil.rmtree(stage)
    zipfile.ZipFile(os.path.join(work, "empty.zip"), "w").close()


class ExitCodes(Workdir):
    def test_table(self):
        make_set(self.dir)
        p = self.path
        # (arguments, exit code, what standard error must show)
        cases = [
            (["test", p("sound.zip")], 0, []),
            (["test", p("sound.zip"), p("sound.zip")], 0, []),
            (["test", p("damaged.zip")], 1, ["damaged.zip"]),
            (["test", p("missing.zip")], 1, ["missing.zip"]),
            (["test", p("notzip.zip")], 1, ["notzip.zip"]),
            (["test", p("crypted.zip")], 0, ["crypted.zip"]),  # a warning, not a failure
            (["test", p("empty.zip")], 0, []),
            (["test", p("sound.zip"), p("crypted.zip"), p("missing.zip")], 1, ["crypted.zip", "missing.zip"]),
            (["test", p("damaged.zip"), p("sound.zip")], 1, ["damaged.zip"]),
            (["delete", p("notzip.zip"), "a.txt"], 1, ["notzip.zip"]),
            (["delete", p("missing.zip"), "a.txt"], 1, ["missing.zip"]),
            (["delete", p("sound.zip"), "nothing-like-it"], 1, ["nothing-like-it"]),
            (["delete", p("sound.zip"), "a.txt"], 0, []),
        ]
        for args, code, named in cases:
            with self.subTest(args=[os.path.basename(a) for a in args]):
                rc, _, err = qzip(*args, env=self.env())
                self.assertEqual(rc, code, err)
                texts = messages(err, TEST_TITLE if args[0] == "test" else DELETE_TITLE)
                self.assertEqual(len(texts), len(named), err)
                for text, name in zip(texts, named):
                    self.assertIn(name, text)
        self.assertEqual(names(p("sound.zip")), ["d/b.bin"])
        self.assertTrue(unzip_ok(p("sound.zip")))

    def test_usage_errors_name_the_archive(self):
        cases = [
            (["delete", "a.zip", "x", "+"], "a.zip"),
            (["delete", "a.zip", "+", "b.zip", "x"], "a.zip"),
            (["delete", "a.zip", "x", "+", "b.zip"], "b.zip"),
            (["delete", "a.zip", "@" + self.path("empty-list")], "a.zip"),
            (["delete", "a.zip", "@" + self.path("no-such-list")], "no-such-list"),
            (["delete"], "Usage"),
            (["delete", "+", "a.zip", "x"], "Usage"),
            (["test"], "Usage"),
            (["frobnicate", "a.zip"], "Usage"),
            ([], "Usage"),
        ]
        open(self.path("empty-list"), "wb").close()
        for args, named in cases:
            with self.subTest(args=args):
                rc, out, err = qzip(*args, env=self.env())
                self.assertEqual(rc, 2, err)
                self.assertEqual(out, "")
                self.assertIn(named, "\n".join(err))

    def test_version(self):
        rc, out, err = qzip("--version")
        self.assertEqual((rc, err), (0, []))
        self.assertEqual(out, "qzip %s\n" % os.environ["QZIP_VERSION"])


class ListFile(Workdir):
    COUNT = 120000
    DELETED = 100000

    def test_hundred_thousand_items_from_a_file(self):
        archive = self.path("many.zip")
        all_names = [f"d{i // 1000:03d}/f{i:06d}.txt" for i in range(self.COUNT)]
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            for name in all_names:
                z.writestr(name, name.encode())
        gone = all_names[1::6] + all_names[0::6] + all_names[2::6] + all_names[3::6] + all_names[4::6]
        gone = gone[: self.DELETED]
        listfile = self.path("items.txt")
        with open(listfile, "w") as f:
            # CRLF and LF line ends alike, and an empty line that carries no item.
            f.write("\r\n".join(gone[:10]) + "\r\n\n" + "\n".join(gone[10:]) + "\n")
        rc, _, err = qzip("delete", archive, "@" + listfile, env=self.env())
        self.assertEqual((rc, err), (0, []))
        kept = sorted(set(all_names) - set(gone))
        self.assertEqual(len(kept), self.COUNT - self.DELETED)
        self.assertEqual(names(archive), kept)
        self.assertTrue(unzip_ok(archive))
        with zipfile.ZipFile(archive) as z:
            self.assertIsNone(z.testzip())
            self.assertEqual(z.read(kept[-1]), kept[-1].encode())

    def test_list_file_beside_items_and_blocks(self):
        make_zip(self.path("a.zip"), {"x.txt": b"x", "y.txt": b"y", "z.txt": b"z"})
        make_zip(self.path("b.zip"), {"p.txt": b"p", "q.txt": b"q"})
        with open(self.path("list"), "wb") as f:
            f.write(b"y.txt\n")
        rc, _, err = qzip("delete", self.path("a.zip"), "x.txt", "@" + self.path("list"), "+",
                          self.path("b.zip"), "@" + self.path("list"), "q.txt", env=self.env())
        # y.txt is not in b.zip: reported, and the run ends with 1; q.txt went all the same.
        self.assertEqual(rc, 1, err)
        self.assertEqual(len(messages(err, DELETE_TITLE)), 1, err)
        self.assertEqual(names(self.path("a.zip")), ["z.txt"])
        self.assertEqual(names(self.path("b.zip")), ["p.txt"])

    def test_lines_of_a_list_file_are_taken_as_they_stand(self):
        make_zip(self.path("a.zip"), {"@at.txt": b"a", "+": b"p", "b.txt": b"b"})
        with open(self.path("list"), "wb") as f:
            f.write(b"@at.txt\n+\n")  # neither another list file nor a new block
        rc, _, err = qzip("delete", self.path("a.zip"), "@" + self.path("list"), env=self.env())
        self.assertEqual((rc, err), (0, []))
        self.assertEqual(names(self.path("a.zip")), ["b.txt"])

    def test_a_byte_order_mark_is_no_part_of_the_first_item(self):
        # As Windows editors save UTF-8; only a mark at the very start is one.
        for content, left in [(b"\xef\xbb\xbfa.txt\r\nb.txt\r\n", ["\ufeffc.txt"]),
                              (b"\xef\xbb\xbf\xef\xbb\xbfc.txt\n", ["a.txt", "b.txt"]),
                              (b"a.txt\n\xef\xbb\xbfc.txt\n", ["b.txt"])]:
            with self.subTest(content=content):
                path = self.path("a.zip")
                if os.path.exists(path):
                    os.remove(path)
                make_zip(path, {"a.txt": b"a", "b.txt": b"b", "\ufeffc.txt": b"c"})
                with open(self.path("list"), "wb") as f:
                    f.write(content)
                rc, _, err = qzip("delete", path, "@" + self.path("list"), env=self.env())
                self.assertEqual((rc, err), (0, []))
                with zipfile.ZipFile(path, metadata_encoding="utf-8") as z:  # zip stores UTF-8 unflagged
                    self.assertEqual(sorted(z.namelist()), left)

    def test_an_empty_archive_name_touches_nothing(self):
        # A script's empty variable: no "./.zip", no other archive of the command.
        make_zip(self.path("a.zip"), {"x": b"x", "y": b"y"})
        make_zip(self.path(".zip"), {"x": b"x"})
        before = {n: sha(self.path(n)) for n in ("a.zip", ".zip")}
        for args in (["delete", "", "a.zip", "x"], ["delete", "a.zip", "y", "+", "", "x"], ["test", "a.zip", ""]):
            with self.subTest(args=args):
                rc, out, err = qzip(*args, env=self.env(), cwd=self.dir)
                self.assertEqual((rc, out), (2, ""))
                self.assertEqual(err, ["qzip: an archive name is empty; nothing was done"])
                self.assertEqual({n: sha(self.path(n)) for n in before}, before)
        # An empty item keeps its own message from the tool.
        rc, _, err = qzip("delete", self.path("a.zip"), "", env=self.env())
        self.assertEqual(rc, 1)
        self.assertIn("an empty item", "\n".join(messages(err, DELETE_TITLE)))

    def test_refused_lines_in_a_list_file(self):
        make_zip(self.path("a.zip"), {"x.txt": b"x"})
        before = sha(self.path("a.zip"))
        for content in (b'x.txt\na"b\n', b"x.txt\n$\n", b"x.txt\nab\x1acd\n"):
            with self.subTest(content=content):
                with open(self.path("list"), "wb") as f:
                    f.write(content)
                rc, _, err = qzip("delete", self.path("a.zip"), "@" + self.path("list"), env=self.env())
                self.assertEqual(rc, 2)
                self.assertTrue(err and err[0].startswith("qzip: "), err)
                self.assertEqual(sha(self.path("a.zip")), before)


class ResultChannel(Workdir):
    """The tools themselves: exit codes as before, and lines only into a pipe handed over
    through the variable."""

    def directive(self, *archives):
        path = self.path("jobs")
        with open(path, "wb") as f:
            f.write(b"".join(a.encode() + b"\r\n" for a in archives))
        return path

    def run_tool(self, fd_value, pass_fds=()):
        make_set(self.dir)
        jobs = self.directive(self.path("damaged.zip"), self.path("sound.zip"), self.path("crypted.zip"),
                              self.path("new\nline.zip"))
        env = self.env()
        if fd_value is not None:
            env["QZIP_RESULT_FD"] = fd_value
        proc = subprocess.run([os.path.join(BIN, "qZipTest"), TOKEN, jobs], env=env, pass_fds=pass_fds,
                              capture_output=True, timeout=120)
        return proc.returncode, proc.stderr.decode("utf-8", "replace").splitlines()

    def test_lines_into_a_pipe(self):
        read_end, write_end = os.pipe()
        rc, err = self.run_tool(str(write_end), pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end, "rb") as r:
            lines = r.read().decode().splitlines()
        self.assertEqual(rc, 0, err)  # the tool's own exit code is unchanged
        self.assertEqual(len(messages(err, TEST_TITLE)), 3, err)
        # A failed archive's line (the code and the path), and after each archive its
        # outcome, which qzip sums up on a terminal.
        self.assertEqual(lines, [
            "8 " + self.path("damaged.zip"),  # entries failed their check
            "= damaged 0",
            "= sound 0",
            "= partial 0",  # encrypted: checked only in part, not a failure
            "4 " + self.path("new\\nline.zip"),  # no such archive, line feed escaped
            "= unreadable 0",
        ])

    def test_nothing_written_where_no_pipe_was_handed_over(self):
        unrelated_path = os.path.join(self.tmp, "unrelated")
        with open(unrelated_path, "wb") as unrelated:
            read_end, write_end = os.pipe()
            cases = [
                (None, ()),
                (str(unrelated.fileno()), (unrelated.fileno(),)),  # a file, not a pipe
                (str(read_end), (read_end,)),                      # the wrong end of a pipe
                ("+%d" % write_end, (write_end,)),                 # not a plain number
                ("2", ()),                                         # standard error
            ]
            for value, fds in cases:
                with self.subTest(value=value):
                    rc, err = self.run_tool(value, pass_fds=fds)
                    self.assertEqual(rc, 0, err)
                    self.assertEqual(len(messages(err, TEST_TITLE)), 3, err)
                    self.assertEqual([line for line in err if not line.startswith(TEST_TITLE + ": ")], [])
                    shutil.rmtree(self.dir)
                    os.mkdir(self.dir)
            os.close(write_end)
            with os.fdopen(read_end, "rb") as r:
                self.assertEqual(r.read(), b"")  # every writer gone, and nothing was written
        self.assertEqual(os.path.getsize(unrelated_path), 0)
        os.unlink(unrelated_path)


class StaleDisplay(Workdir):
    """DISPLAY names a display where no server listens: the tools run as without one."""

    def dead_display(self):
        number = 93
        while os.path.exists("/tmp/.X11-unix/X%d" % number) or os.path.exists("/tmp/.X%d-lock" % number):
            number += 1
        return ":%d" % number

    def test_start_up_rules_and_runs(self):
        make_set(self.dir)
        env = dict(self.env(), DISPLAY=self.dead_display())
        directive = self.path("jobs")
        with open(directive, "wb") as f:
            f.write(self.path("damaged.zip").encode() + b"\r\n")
        cases = [
            (["qZipTest", "wrong", directive], 0, ["Error: For internal use only."]),
            (["qZipDelete", "wrong", directive], 0, ["Error: For internal use only."]),
            (["qZipTest", TOKEN, self.path("none")], 1, ["Error: Directive(s) not found."]),
            (["qZipDelete", TOKEN, self.path("none")], 1, ["Error: Directive(s) not found."]),
            (["qZipTest", TOKEN, directive], 0, [TEST_TITLE]),
            (["qzip", "test", self.path("sound.zip")], 0, []),
            (["qzip", "test", self.path("sound.zip"), self.path("damaged.zip")], 1, [TEST_TITLE]),
            (["qzip", "delete", self.path("sound.zip"), "a.txt"], 0, []),
        ]
        for args, code, lines in cases:
            with self.subTest(args=args[:2]):
                rc, _, err = run([os.path.join(BIN, args[0]), *args[1:]], env=env)
                self.assertEqual(rc, code, err)
                self.assertEqual(len(err), len(lines), err)
                for line, start in zip(err, lines):
                    self.assertTrue(line.startswith(start), err)
        self.assertEqual(names(self.path("sound.zip")), ["d/b.bin"])


class ProgramFolders(Workdir):
    def copy_runtime(self, target, tools_target=None):
        os.makedirs(target, exist_ok=True)
        tools_target = tools_target or target
        os.makedirs(tools_target, exist_ok=True)
        for name in RUNTIME:
            shutil.copy2(os.path.join(BIN, name), os.path.join(target if name == "qzip" else tools_target, name))

    def runs(self, qzip_path):
        make_set(self.dir)
        rc, _, err = run([qzip_path, "test", self.path("sound.zip")], env=self.env())
        self.assertEqual((rc, err), (0, []))
        rc, _, err = run([qzip_path, "test", self.path("sound.zip"), self.path("damaged.zip")], env=self.env())
        self.assertEqual(rc, 1, err)
        self.assertEqual(len(messages(err, TEST_TITLE)), 1, err)
        self.assertIn("damaged.zip", err[0])

    def test_folder_name_not_utf8(self):
        # Bytes that are not UTF-8 in the folder's name (held in a str by surrogate escapes).
        folder = os.fsdecode(os.path.join(self.dir.encode(), b"bin-\xff\xfe"))
        self.copy_runtime(folder)
        self.runs(os.path.join(folder, "qzip"))

    def test_installed_layout_finds_the_tools(self):
        prefix = self.path("prefix")
        self.copy_runtime(os.path.join(prefix, "bin"), os.path.join(prefix, "libexec", "quillane-zip"))
        self.runs(os.path.join(prefix, "bin", "qzip"))

    def test_no_tool_anywhere(self):
        folder = self.path("alone")
        os.makedirs(folder)
        shutil.copy2(os.path.join(BIN, "qzip"), folder)
        # A tool in the working directory is never taken.
        shutil.copy2(os.path.join(BIN, "qZipTest"), self.dir)
        rc, _, err = run([os.path.join(folder, "qzip"), "test", "x.zip"], env=self.env(), cwd=self.dir)
        self.assertEqual(rc, 1)
        self.assertEqual(len(err), 1, err)
        self.assertIn("qZipTest", err[0])


def tool_of(launcher_pid, timeout=30):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            with open("/proc/%d/task/%d/children" % (launcher_pid, launcher_pid)) as f:
                pids = f.read().split()
        except FileNotFoundError:
            return None
        if pids:
            return int(pids[0])
        time.sleep(0.02)
    return None


def has_open(pid, path, timeout=60):
    """Waits until the process has path open: the engine is at work on it."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            for fd in os.listdir("/proc/%d/fd" % pid):
                try:
                    if os.readlink("/proc/%d/fd/%s" % (pid, fd)) == path:
                        return True
                except OSError:
                    pass
        except FileNotFoundError:
            return False
        time.sleep(0.02)
    return False


class Signals(Workdir):
    """SIGINT and SIGTERM in the middle of a long test job: 128 + the signal's number, from
    the tool and through the launcher; the archive as it was, nothing left behind."""

    def test_interrupted_test_job(self):
        archive = self.path("big.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
            for k in range(8):
                z.writestr(f"e{k}.bin", os.urandom(2 << 20))
        before = sha(archive)
        for sig in (signal.SIGINT, signal.SIGTERM):
            for target in ("tool", "launcher"):
                with self.subTest(signal=sig.name, target=target):
                    launcher = subprocess.Popen([os.path.join(BIN, "qzip"), "test"] + [archive] * 5000,
                                                env=self.env(), stderr=subprocess.PIPE)
                    pid = tool_of(launcher.pid)
                    self.assertIsNotNone(pid)
                    self.assertTrue(has_open(pid, archive), "the test never got under way")
                    os.kill(pid if target == "tool" else launcher.pid, sig)
                    _, err = launcher.communicate(timeout=120)
                    self.assertEqual(launcher.returncode, 128 + sig, err)
                    self.assertEqual(err, b"")
                    self.assertEqual(sha(archive), before)
                    self.assertEqual(sorted(os.listdir(self.dir)), ["big.zip"])

    def test_tool_alone_keeps_the_signal_code(self):
        archive = self.path("big.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
            z.writestr("e.bin", os.urandom(8 << 20))
        jobs = self.path("jobs")
        with open(jobs, "wb") as f:
            f.write((archive + "\r\n").encode() * 5000)
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                proc = subprocess.Popen([os.path.join(BIN, "qZipTest"), TOKEN, jobs], env=self.env(),
                                        stderr=subprocess.PIPE)
                self.assertTrue(has_open(proc.pid, archive), "the test never got under way")
                proc.send_signal(sig)
                _, err = proc.communicate(timeout=120)
                self.assertEqual(proc.returncode, 128 + sig, err)


class AbnormalEnd(Workdir):
    """A tool that ends by a signal other than an INT or TERM the launcher passed on (an
    abort, a crash, a kill, a hangup): 1, as for a tool that could not run, and the
    tool and the signal named; the archive as it was."""

    def test_signals(self):
        archive = self.path("big.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
            for k in range(8):
                z.writestr(f"e{k}.bin", os.urandom(2 << 20))
        before = sha(archive)
        no_core = lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # noqa: E731
        for sig, target in ((signal.SIGABRT, "tool"), (signal.SIGSEGV, "tool"), (signal.SIGKILL, "tool"),
                            (signal.SIGHUP, "launcher")):
            with self.subTest(signal=sig.name, target=target):
                # Under AddressSanitizer (the asan build) its own handler would report the
                # crash and end the tool by exit; the kernel's signal is what this is about.
                env = dict(self.env())
                env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "handle_segv=0"]))
                launcher = subprocess.Popen([os.path.join(BIN, "qzip"), "test"] + [archive] * 5000,
                                            env=env, stderr=subprocess.PIPE, preexec_fn=no_core)
                pid = tool_of(launcher.pid)
                self.assertIsNotNone(pid)
                self.assertTrue(has_open(pid, archive), "the test never got under way")
                os.kill(pid if target == "tool" else launcher.pid, sig)
                _, err = launcher.communicate(timeout=120)
                self.assertEqual(launcher.returncode, 1, err)
                self.assertEqual(err.decode().splitlines(),
                                 [f"qzip: qZipTest ended abnormally: killed by {sig.name} ({signal.strsignal(sig)})"])
                self.assertEqual(sha(archive), before)
                self.assertEqual(sorted(os.listdir(self.dir)), ["big.zip"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
