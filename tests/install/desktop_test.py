"""What the desktop reads from an install: the desktop entries and the service menu
(desktop-file-validate), the manual page (groff, no warnings) and the icon."""
import configparser
import gzip
import os
import shlex
import struct
import subprocess
import unittest
import xml.etree.ElementTree as ET

from installed import PRIVATE, Installed

ZIP_ONLY = {"application/zip"}
ZIP_FAMILY = {
    "application/zip", "application/x-java-archive",
    "application/vnd.oasis.opendocument.text", "application/vnd.oasis.opendocument.spreadsheet",
    "application/vnd.oasis.opendocument.presentation", "application/vnd.oasis.opendocument.graphics",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
    "application/vnd.openxmlformats-officedocument.presentationml.presentation",
}


def read_entry(path):
    parser = configparser.RawConfigParser(interpolation=None, delimiters=("=",))
    parser.optionxform = str
    with open(path, encoding="utf-8") as f:
        parser.read_file(f)
    return parser


class DesktopFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.inst = Installed()

    @classmethod
    def tearDownClass(cls):
        cls.inst.cleanup()

    def exec_argv(self, entry, group="Desktop Entry"):
        argv = shlex.split(entry[group]["Exec"])
        # Written for the prefix installed to; the install was moved afterwards.
        return [a.replace(self.inst.staged, self.inst.prefix) for a in argv]

    def test_application_entries(self):
        cases = [
            ("quillane-zip-test.desktop", "Test zip archives", ["bin/qzip", "test", "%F"], ZIP_FAMILY),
            ("quillane-zip-delete.desktop", "Delete entries…", [f"{PRIVATE}/qZipDeleteDialog", "%f"], ZIP_ONLY),
        ]
        for name, title, exec_line, types in cases:
            with self.subTest(name):
                path = self.inst.path("share", "applications", name)
                out = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
                self.assertEqual((out.returncode, out.stdout + out.stderr), (0, ""))
                entry = read_entry(path)["Desktop Entry"]
                self.assertEqual(entry["Type"], "Application")
                self.assertEqual(entry["Name"], title)
                self.assertEqual(entry["Icon"], "quillane-zip")
                self.assertEqual(set(filter(None, entry["MimeType"].split(";"))), types)
                argv = self.exec_argv(read_entry(path))
                # An absolute program path: the private folder is not on PATH.
                self.assertEqual(argv, [self.inst.path(exec_line[0])] + exec_line[1:])
                self.assertTrue(os.access(argv[0], os.X_OK))

    def test_service_menu(self):
        path = self.inst.path("share", "kio", "servicemenus", "quillane-zip-test.desktop")
        menu = read_entry(path)
        self.assertEqual(menu["Desktop Entry"]["Type"], "Service")
        self.assertEqual(set(filter(None, menu["Desktop Entry"]["MimeType"].split(";"))),
                         {"application/zip", "application/x-java-archive"})
        action = menu["Desktop Action testArchives"]
        self.assertEqual(action["Name"], "Test archives")
        self.assertEqual(self.exec_argv(menu, "Desktop Action testArchives"), [self.inst.path("bin", "qzip"), "test", "%F"])
        # Dolphin's service menus use KDE's own type, Service, which desktop-file-validate
        # knows only to reject the keys that belong to applications; anything else is a fault.
        out = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
        complaints = [line for line in (out.stdout + out.stderr).splitlines() if line.strip()]
        allowed = [f'{path}: error: key "{key}" is present in group "Desktop Entry", but the type is "Service" while '
                   f'this key is only valid for type "Application"' for key in ("MimeType", "Actions")]
        self.assertEqual(sorted(complaints), sorted(allowed))

    def test_manual_page(self):
        with gzip.open(self.inst.path("share", "man", "man1", "qzip.1.gz")) as f:
            source = f.read()
        out = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z"], input=source, capture_output=True)
        self.assertEqual((out.returncode, out.stderr.decode()), (0, ""))
        text = subprocess.run(["groff", "-man", "-Tutf8", "-P", "-cbou"], input=source, capture_output=True,
                              check=True).stdout.decode()
        flat = " ".join(text.split())
        for section in ("NAME", "SYNOPSIS", "ITEMS AND PATTERNS", "WHAT IS KEPT", "WITHOUT A DISPLAY", "EXIT STATUS",
                        "EXAMPLES"):
            self.assertIn("\n" + section + "\n", text)
        for words in ("qzip delete ARCHIVE @LISTFILE", "qzip --version", "130, 143", "+"):
            self.assertIn(words, flat)
        self.assertIn(self.inst.staged + "/" + PRIVATE + "/", flat.replace("‐", "-"))

    def test_icon(self):
        svg = ET.parse(self.inst.path("share", "icons", "hicolor", "scalable", "apps", "quillane-zip.svg")).getroot()
        self.assertEqual(svg.tag, "{http://www.w3.org/2000/svg}svg")
        self.assertEqual(svg.get("viewBox"), "0 0 48 48")
        self.assertGreater(len(list(svg.iter())), 5)
        with open(self.inst.path("share", "icons", "hicolor", "32x32", "apps", "quillane-zip.png"), "rb") as f:
            head = f.read(24)
        self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", head[16:24]), (32, 32))


if __name__ == "__main__":
    unittest.main()
