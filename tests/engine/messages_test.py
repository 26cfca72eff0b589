"""Messages: one shape, the host's title, buffers never overrun, records and actions checked."""
import os
import zipfile

import kztest
from kztest import EngineCase, delete, test, OK, BAD_RECORD, BAD_ACTION, NO_ARCHIVE, OPEN, BAD_ENTRIES


class Messages(EngineCase):
    def test_every_action_asks_for_the_host_name_first(self):
        archive = self.sample_archive()
        for r in (delete(archive, '"tail.txt"'), test(archive), test(self.path("none.zip"))):
            self.assertEqual(r.questions, [142])

    def test_title_is_the_host_name_or_kitezip(self):
        missing = self.path("missing.zip")
        cases = [(None, "Kitezip"), ("qZipTest", "qZipTest"), ("", "Kitezip")]
        for host, title in cases:
            with self.subTest(host=host):
                args = ["--host-name", host] if host is not None else []
                for r in (test(missing, *args), delete(missing, '"x"', *args)):
                    self.assertEqual(len(r.messages), 1)
                    self.assertEqual(r.messages[0][2], title)

    def test_long_host_name_is_cut_on_a_character(self):
        host = "\u00e9" * 300  # 600 bytes of two-byte characters
        r = test(self.path("missing.zip"), "--host-name", host)
        title = r.messages[0][2]
        self.assertFalse(r.overrun)
        self.assertLessEqual(len(title.encode()), 255)
        self.assertNotIn("\ufffd", title)  # no character cut in half
        self.assertTrue(host.startswith(title.rstrip(".")))

    def test_texts_read_as_sentences_once_the_engine_name_is_cut(self):
        archive = self.sample_archive()
        trailing = self.path("trailing.zip")
        with open(archive, "rb") as f, open(trailing, "wb") as g:
            g.write(f.read() + b"\0" * 100)
        runs = [test(self.path("missing.zip")), test(""), test(self.dir), delete(archive, '"nope"'),
                delete(archive, '"x"', "--action", 1), test(archive), test(trailing, "--quiet"),
                delete(archive, '"tail.txt"')]
        for r in runs:
            self.assertEqual(len(r.messages), 1, r.stdout)
            self.assertCleanMessages(r)
            text = r.messages[0][3]
            cut = text.split("Kitezip", 1)[1][1:]  # what a host keeps
            self.assertRegex(cut, r"^(error|warning|info): \S")
            self.assertTrue(cut.endswith("."), cut)

    def test_long_paths_and_names_fit_their_buffers(self):
        deep = self.dir
        while len(deep) < 3500:
            deep = os.path.join(deep, "d" * 200)
        r = test(os.path.join(deep, "missing.zip"))
        self.assertIn(r.code, (NO_ARCHIVE, OPEN))
        self.assertCleanMessages(r)
        archive = self.path("long.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
            for i in range(12):
                z.writestr(("n%02d-" % i) + "\u20ac" * 3000, b"payload" * 40)
        with open(archive, "r+b") as f:
            blob = f.read()
            pos = 0
            while True:
                pos = blob.find(b"payload", pos)
                if pos < 0:
                    break
                f.seek(pos)
                f.write(b"P")
                pos = blob.find(b"PK\x03\x04", pos)
                if pos < 0:
                    break
        r = test(archive, "--quiet")
        self.assertEqual(r.code, BAD_ENTRIES)
        self.assertCleanMessages(r)
        self.assertNotIn("\ufffd", r.messages[0][3])

    def test_bad_records_and_actions(self):
        archive = self.sample_archive()
        for side in ("zip", "unzip"):
            items = ['"x"'] if side == "zip" else []
            with self.subTest(side=side):
                self.assertEqual(kztest.run(side, archive, *items, "--null-record").code, BAD_RECORD)
                self.assertEqual(kztest.run(side, archive, *items, "--cbsize", 8).code, BAD_RECORD)
                self.assertEqual(kztest.run(side, archive, *items, "--cbsize", 100000).code, BAD_RECORD)
        for action in (0, 1, 3, 7, 8, 9, 10, 4000000000):
            with self.subTest(zip_action=action):
                r = delete(archive, '"tail.txt"', "--action", action)
                self.assertEqual(r.code, BAD_ACTION)
                self.assertEqual(len(r.messages), 1)
        for action in (0, 1, 2, 9, 10):
            with self.subTest(unzip_action=action):
                r = test(archive, "--action", action)
                self.assertEqual(r.code, BAD_ACTION)
                self.assertEqual(len(r.messages), 1)
        self.assertIn("tail.txt", kztest.names(archive))


class Concurrency(EngineCase):
    def test_calls_from_several_threads_at_once(self):
        archive = self.sample_archive()
        with open(archive, "rb") as f:
            blob = f.read()
        for i in range(4):
            with open("%s.%d" % (archive, i), "wb") as f:
                f.write(blob if i != 2 else blob[: len(blob) // 2])
        r = kztest.run("unzip", archive, "--quiet", "--parallel", 4)
        self.assertEqual(r.exit, 0, r.stderr)
        self.assertEqual(sorted(r.stdout.decode().split("\n")[:-1]),
                         ["result 0 0", "result 1 0", "result 2 %d" % kztest.DAMAGED, "result 3 0"])
        r = kztest.run("zip", archive, '"tail.txt" "readme.txt"', "--quiet", "--parallel", 4)
        self.assertEqual(r.exit, 0, r.stderr)
        self.assertEqual(sorted(r.stdout.decode().split("\n")[:-1]),
                         ["result 0 0", "result 1 0", "result 2 %d" % kztest.DAMAGED, "result 3 0"])
        for i in (0, 1, 3):
            self.assertEqual(set(kztest.names("%s.%d" % (archive, i))),
                             set(kztest.names(archive)) - {"tail.txt", "readme.txt"})
            self.assertEqual(kztest.unzip_t("%s.%d" % (archive, i)), 0)


if __name__ == "__main__":
    kztest.main()
