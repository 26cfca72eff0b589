"""The tools without a display on a real pseudo-terminal (Python's pty, its size set), as a
shell with job control runs them: the progress line drawn in place within the width, a
width change while a job runs, names that hold escape sequences and carriage returns, a
message over the line, Ctrl-C, a background job on a terminal that stops writers
(tostop), and qzip's summary line. A pipe or a file gets exactly the message lines."""
import fcntl
import os
import re
import signal
import struct
import subprocess
import termios
import threading
import time
import unicodedata
import unittest
import zlib

from toolrun import BIN, Workdir, make_zip

TITLE = b"Quillane Zip Test: "
ERASE = b"\x1b[K"
HOSTILE = "a\x1b[2J\x1b]0;owned\x07\rb"  # clears the screen, retitles, rewrites the row
HOSTILE_SHOWN = "a\\x1b[2J\\x1b]0;owned\\x07\\rb"  # as the messages show it


def zeros_zip(path, names, megabytes):
    """A small archive whose entries each inflate to MEGABYTES MiB of zeros: one deflate
    block that resets its dictionary, repeated, so that testing it takes a while."""
    mib = bytes(1 << 20)
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    block = c.compress(mib) + c.flush(zlib.Z_FULL_FLUSH)
    end = zlib.compressobj(9, zlib.DEFLATED, -15).flush()
    crc = 0
    for _ in range(megabytes):
        crc = zlib.crc32(mib, crc)
    csize, usize = len(block) * megabytes + len(end), megabytes << 20
    central = b""
    with open(path, "wb") as f:
        for name in names:
            raw = name.encode()
            offset = f.tell()
            f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0x800, 8, 0, 0x21, crc, csize, usize, len(raw), 0))
            f.write(raw)
            for _ in range(megabytes):
                f.write(block)
            f.write(end)
            central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0x800, 8, 0, 0x21, crc, csize, usize,
                                   len(raw), 0, 0, 0, 0, 0, offset) + raw
        start = f.tell()
        f.write(central)
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(names), len(names), len(central), start, 0))


def columns(text):
    """Display columns, by the Unicode database (wide and full-width characters take two)."""
    return sum(0 if unicodedata.combining(ch) else 2 if unicodedata.east_asian_width(ch) in "WF" else 1
               for ch in text)


def render(data):
    """The rows a terminal shows after DATA: carriage return, line feed, erase to the end
    of the row, and text; any other control or escape sequence is returned apart."""
    rows, row, col, strange = [], [], 0, []
    text = data.decode("utf-8", "replace")
    i = 0
    while i < len(text):
        ch = text[i]
        if text.startswith("\x1b[K", i):
            del row[col:]
            i += 3
            continue
        if ch == "\r":
            col = 0
        elif ch == "\n":
            rows.append("".join(row))
            row, col = [], 0
        elif ch < " " or ch == "\x7f":
            strange.append(repr(text[i:i + 8]))
        else:
            if col < len(row):
                row[col] = ch
            else:
                row.append(ch)
            col += 1
        i += 1
    rows.append("".join(row))
    return rows, strange


class Terminal:
    """A pseudo-terminal of a given size with bash as its session leader; bash, with job
    control on, gives the terminal to the job as an interactive shell does (or, for a
    background job, keeps it)."""

    def __init__(self, args, env, cols=60, rows=24, background=False):
        self.master, slave = os.openpty()
        self.resize(cols, rows)
        script = 'set -m; stty tostop; "$@" & wait $!; echo "[exit $?]"' if background else \
            'set -m; "$@"; echo "[exit $?]"'

        def controlling():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.proc = subprocess.Popen(["bash", "--norc", "--noprofile", "-c", script, "bash", *args], stdin=slave,
                                     stdout=slave, stderr=slave, env=env, preexec_fn=controlling)
        os.close(slave)
        self.data = bytearray()
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                return
            if not chunk:
                return
            with self.lock:
                self.data += chunk

    def output(self):
        with self.lock:
            return bytes(self.data)

    def resize(self, cols, rows=24):
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))

    def type(self, data):
        os.write(self.master, data)

    def wait_for(self, condition, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if condition(self.output()):
                return True
            time.sleep(0.02)
        return False

    def finish(self, timeout=120):
        """Waits for the shell's exit marker; returns the exit code it reports."""
        found = self.wait_for(lambda d: re.search(rb"\[exit (\d+)\]", d), timeout)
        if not found:
            os.killpg(self.proc.pid, signal.SIGKILL)
        self.proc.wait(30)
        self.reader.join(10)
        os.close(self.master)
        if not found:
            raise AssertionError("the job did not end: " + repr(self.output()[-400:]))
        return int(re.search(rb"\[exit (\d+)\]", self.output()).group(1))


def drawn_lines(data):
    """Every line the tool drew: the text between a carriage return and an erase."""
    return [m.decode("utf-8", "replace") for m in re.findall(rb"\r([^\r\n]+?)\x1b\[K", data)]


class OnATerminal(Workdir):
    @classmethod
    def setUpClass(cls):
        cls.big = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"qzip-terminal-{os.getpid()}.zip")
        # About 14 GiB of zeros to inflate: a few seconds of testing on any machine here.
        zeros_zip(cls.big, [f"big/{i}{HOSTILE}.bin" for i in range(4)], 3500)

    @classmethod
    def tearDownClass(cls):
        os.unlink(cls.big)

    def setUp(self):
        super().setUp()
        self.sound = self.path("sound.zip")
        make_zip(self.sound, {"docs/a.txt": b"alpha " * 1000, "docs/b.txt": b"beta " * 1000})
        self.damaged = self.path("damaged.zip")
        make_zip(self.damaged, {"docs/notes.txt": b" ".join(b"line %d" % k for k in range(5000))})
        with open(self.damaged, "r+b") as f:  # a byte in the middle of the deflated data
            f.seek(26)
            name_len, extra_len = struct.unpack("<HH", f.read(4))
            f.seek(30 + name_len + extra_len + 200)
            byte = f.read(1)[0]
            f.seek(-1, os.SEEK_CUR)
            f.write(bytes([byte ^ 0x55]))
        self.slow = self.path("slow.zip")
        os.link(self.big, self.slow)

    def env(self, **extra):
        return dict(super().env(), **{"TERM": "xterm", **extra})

    def qzip(self, *args):
        return [os.path.join(BIN, "qzip"), *args]

    def test_line_in_place_message_over_it_and_summary(self):
        term = Terminal(self.qzip("test", self.damaged, self.slow, self.sound), self.env(), cols=160)
        started = time.time()
        # The message for the damaged archive, then the line again for the slow one.
        self.assertTrue(term.wait_for(lambda d: TITLE in d and HOSTILE_SHOWN.encode() in d.split(TITLE)[-1]))
        mid_rows, _ = render(term.output())
        code = term.finish()
        elapsed = time.time() - started
        data = term.output()
        self.assertEqual(code, 1)
        rows, strange = render(data)
        # No escape sequence but the erase; a name's own ESC, BEL and CR arrive as text.
        self.assertEqual(strange, [])
        self.assertNotIn(b"\x07", data)
        self.assertEqual(re.findall(rb"\x1b.{0,2}", data), [ERASE] * data.count(ERASE))
        lines = drawn_lines(data)
        self.assertTrue(lines)
        for line in lines:
            self.assertRegex(line, r"^\d{1,3}% ")
            self.assertLessEqual(columns(line), 159, line)
        self.assertTrue(any(HOSTILE_SHOWN in line for line in lines), lines)
        # A few redraws a second at most.
        self.assertLessEqual(len(lines), 5 * elapsed + 2, (len(lines), elapsed))
        # The message stands on a row of its own from its first column, the line was
        # drawn again on the row below it, and at the end the line is gone and the summary
        # stands in its place.
        message = [i for i, r in enumerate(mid_rows) if r.startswith(TITLE.decode())]
        self.assertEqual(len(message), 1, mid_rows)
        self.assertRegex(mid_rows[message[0]], r"^Quillane Zip Test: error: the archive \".*damaged\.zip\" has damaged")
        self.assertRegex(mid_rows[message[0] + 1], r"^\d{1,3}% .*slow\.zip: big/\d" + re.escape(HOSTILE_SHOWN))
        final = [r for r in rows if r.strip()]
        self.assertEqual(final[-2:], ["3 archives tested: 2 sound, 1 damaged", "[exit 1]"])
        self.assertTrue(final[-3].startswith(TITLE.decode()), final)

    def test_width_change_while_a_job_runs(self):
        term = Terminal(self.qzip("test", self.slow), self.env(), cols=100)
        self.assertTrue(term.wait_for(lambda d: len(drawn_lines(d)) >= 1))
        term.resize(30)
        mark = len(term.output())
        self.assertTrue(term.wait_for(lambda d: len(drawn_lines(d[mark:])) >= 1))
        term.resize(0, 0)  # a terminal that reports no width: 80 columns
        mark2 = len(term.output())
        self.assertTrue(term.wait_for(lambda d: len(drawn_lines(d[mark2:])) >= 1))
        self.assertEqual(term.finish(), 0)
        data = term.output()
        wide, narrow, unknown = drawn_lines(data[:mark]), drawn_lines(data[mark:mark2]), drawn_lines(data[mark2:])
        self.assertTrue(all(40 < columns(line) <= 99 for line in wide), wide)
        self.assertTrue(all(columns(line) <= 29 for line in narrow), narrow)
        self.assertTrue(all(29 < columns(line) <= 79 for line in unknown), unknown)
        # Shortened in the middle, the percent and the entry's end still there.
        self.assertTrue(all(re.match(r"^\d{1,3}% ", line) and "..." in line for line in narrow), narrow)
        self.assertEqual([r for r in render(data)[0] if r.strip()], ["1 archive tested: 1 sound", "[exit 0]"])

    def test_wide_characters_count_two_columns(self):
        wide = self.path("宽字符的档案名称很长很长很长很长很长很长很长.zip")
        os.link(self.big, wide)
        term = Terminal(self.qzip("test", wide), self.env(), cols=50)
        self.assertEqual(term.finish(), 0)
        lines = drawn_lines(term.output())
        self.assertTrue(lines)
        for line in lines:
            # Cut to the width, never a column short of it but for a wide character.
            self.assertIn(columns(line), (48, 49), line)
            self.assertIn("很长", line)

    def test_ctrl_c_clears_the_line(self):
        term = Terminal(self.qzip("test", self.slow, self.sound), self.env())
        self.assertTrue(term.wait_for(lambda d: len(drawn_lines(d)) >= 1))
        term.type(b"\x03")
        self.assertEqual(term.finish(), 130)
        rows, strange = render(term.output())
        self.assertEqual(strange, [])
        # The line is gone and no summary follows an interrupted run.
        # (The terminal echoes the key as "^C".)
        self.assertEqual([r for r in rows if r.replace("^C", "").strip()], ["[exit 130]"])

    def test_background_job_neither_writes_nor_stops(self):
        term = Terminal(self.qzip("test", self.slow, self.sound), self.env(), background=True)
        self.assertEqual(term.finish(), 0, term.output())
        data = term.output()
        self.assertNotIn(b"\x1b", data)
        self.assertNotIn(b"%", data)
        self.assertNotIn(b"tested", data)

    def test_delete_summary(self):
        other = self.path("other.zip")
        make_zip(other, {"x/1.txt": b"1", "x/2.txt": b"2", "keep.txt": b"k"})
        term = Terminal(self.qzip("delete", self.sound, "docs/a.txt", "+", other, "x/*", "+", self.damaged,
                                  "nothing"), self.env())
        self.assertEqual(term.finish(), 1)
        rows = [r for r in render(term.output())[0] if r.strip()]
        self.assertEqual(rows[-2:], ["3 entries deleted from 2 archives; 1 archive failed", "[exit 1]"])

    def test_not_a_terminal_gets_the_message_lines_alone(self):
        """A pipe and a file get exactly the tool's message lines; so does a terminal that
        says it is dumb, less qzip's summary."""
        args = self.qzip("test", self.damaged, self.slow, self.sound)
        piped = subprocess.run(args, env=self.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        with open(self.path("stderr.txt"), "w+b") as f:
            filed = subprocess.run(args, env=self.env(), stdout=subprocess.PIPE, stderr=f, timeout=300)
            f.seek(0)
            file_bytes = f.read()
        os.unlink(self.path("stderr.txt"))
        self.assertEqual((piped.returncode, filed.returncode), (1, 1))
        self.assertEqual(piped.stdout + filed.stdout, b"")
        lines = piped.stderr.split(b"\n")
        self.assertEqual(lines[-1], b"")
        self.assertEqual(len(lines), 2, piped.stderr)
        self.assertTrue(lines[0].startswith(TITLE + b"error: the archive "), piped.stderr)
        self.assertEqual(file_bytes, piped.stderr)
        term = Terminal(args, self.env(TERM="dumb"))
        self.assertEqual(term.finish(), 1)
        data = term.output()
        self.assertNotIn(b"\x1b", data)
        self.assertEqual(data.replace(b"\r\n", b"\n"),
                         piped.stderr + b"3 archives tested: 2 sound, 1 damaged\n[exit 1]\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
