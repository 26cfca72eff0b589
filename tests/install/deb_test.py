"""The Debian package made by cpack -G DEB from the build: its file list, its Depends
(worked out by dpkg-shlibdeps, checked here against the libraries the binaries need and
the packages dpkg says own them), lintian's verdict, and its programs running where the
package was unpacked."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

from installed import BUILD, EXPECTED_FILES, damage, headless_env, make_zip, text_files

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def run(*args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=600, **kw)


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="qzip-deb-")
        out = run("cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", cls.top)
        if out.returncode != 0:
            raise AssertionError("cpack failed:\n" + out.stdout + out.stderr)
        debs = [n for n in os.listdir(cls.top) if n.endswith(".deb")]
        if len(debs) != 1:
            raise AssertionError(f"cpack made {debs}")
        cls.deb = os.path.join(cls.top, debs[0])
        cls.root = os.path.join(cls.top, "unpacked")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top, ignore_errors=True)

    def field(self, name):
        return run("dpkg-deb", "-f", self.deb, name).stdout.strip()

    def test_control(self):
        self.assertEqual(self.field("Package"), "quillane-zip")
        self.assertEqual(self.field("Architecture"), run("dpkg", "--print-architecture").stdout.strip())
        self.assertTrue(self.field("Version").startswith(os.environ.get("QZIP_VERSION", "1.0")))
        self.assertTrue(self.field("Maintainer"))
        self.assertTrue(self.field("Description"))
        self.assertEqual(os.path.basename(self.deb),
                         f"quillane-zip_{self.field('Version')}_{self.field('Architecture')}.deb")

    def test_file_list(self):
        listing = run("dpkg-deb", "-c", self.deb).stdout.splitlines()
        files = set()
        for line in listing:
            mode, path = line.split()[0], line.split()[-1]
            if not mode.startswith("d"):
                files.add(path)
        self.assertEqual(files, {"./usr/" + f for f in EXPECTED_FILES})
        for line in listing:
            self.assertRegex(line, r"^\S+ root/root ", "every file belongs to root")

    @staticmethod
    def owner(path):
        """The package dpkg records for a library, whichever of its merged-/usr names it knows."""
        real = os.path.realpath(path)
        for name in (path, real, re.sub(r"^/usr/lib/", "/lib/", real), re.sub(r"^/lib/", "/usr/lib/", real)):
            out = run("dpkg", "-S", name)
            if out.returncode == 0:
                return out.stdout.split(":")[0]
        return ""

    def needed_packages(self):
        """The packages that own the libraries the package's ELF files need, by dpkg's database."""
        owners = {}
        cache = run("ldconfig", "-p").stdout
        for root, _, names in os.walk(self.root):
            for name in names:
                path = os.path.join(root, name)
                if run("file", "-b", path).stdout.startswith("ELF"):
                    dynamic = run("readelf", "-d", path).stdout
                    for lib in re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", dynamic):
                        where = re.search(r"^\s*" + re.escape(lib) + r" \(.*?x86-64.*?\) => (\S+)$", cache, re.M)
                        self.assertIsNotNone(where, f"{name} needs {lib}, which is not installed")
                        owner = self.owner(where.group(1))
                        self.assertTrue(owner, f"no package owns {lib}")
                        owners.setdefault(owner, set()).add(name)
        return owners

    def test_depends_from_the_binaries(self):
        depends = {re.split(r"[ (]", d.strip())[0] for d in self.field("Depends").split(",") if d.strip()}
        owners = self.needed_packages()
        for must in ("libc6", "libqt6widgets6", "libdeflate0"):
            self.assertIn(must, owners, "the binaries were expected to need it")
        # libzip is the tests' second reader only: nothing installed links it.
        self.assertNotIn("libzip4", owners)
        self.assertNotIn("libzip4", depends)
        for package, users in owners.items():
            self.assertIn(package, depends, f"needed by {sorted(users)} but not in Depends")
        # A plugin Qt loads by itself, which no binary names: a Wayland session without
        # XWayland needs it.
        self.assertIn("qt6-wayland", depends)

    def test_lintian(self):
        """Debian's own checker finds no error and no warning."""
        out = run("lintian", "--fail-on", "error,warning", "--tag-display-limit", "0", self.deb)
        tags = [line for line in out.stdout.splitlines() if re.match(r"^[EWIPXOC]: ", line)]
        self.assertEqual([t for t in tags if t[0] in "EW"], [], out.stdout + out.stderr)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)

    def validate_metainfo(self, path):
        """AppStream's own validator, offline: no error and no warning."""
        out = run("appstreamcli", "validate", "--no-net", path)
        tags = [line for line in out.stdout.splitlines() if re.match(r"^[EW]: ", line)]
        self.assertEqual(tags, [], out.stdout + out.stderr)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        return ET.parse(path).getroot()

    def test_appstream_metainfo(self):
        """The software centre's page passes AppStream's checks, as packaged (no web address)
        and as a build that names one writes it (a link and the screenshots there)."""
        packaged = self.validate_metainfo(
            os.path.join(self.root, "usr", "share", "metainfo", "org.quillane.qzip.metainfo.xml"))
        # The desktop entries are hidden from menus: the component is the command.
        self.assertEqual(packaged.get("type"), "console-application")
        binaries = [b.text for b in packaged.iter("binary")]
        self.assertEqual(binaries, ["qzip"])
        self.assertTrue(os.path.isfile(os.path.join(self.root, "usr", "bin", binaries[0])))
        self.assertEqual(packaged.find("releases/release").get("version"), self.field("Version").split("-")[0])
        self.assertIsNone(packaged.find("screenshots"))
        self.assertIsNone(packaged.find("url"))

        # The install script alone, as a build with QZIP_HOMEPAGE set runs it.
        home = "https://zip.quillane.example/tools"
        prefix = os.path.join(self.top, "homepage")
        settings = {"QZIP_VERSION": "1.0", "QZIP_MAINTAINER": "A <a@quillane.example>", "QZIP_HOMEPAGE": home,
                    "QZIP_DIST_DIR": os.path.join(SOURCE, "dist"), "QZIP_BINDIR": "bin",
                    "QZIP_PRIVATE_DIR": "libexec/quillane-zip", "QZIP_MANDIR": "share/man",
                    "QZIP_DATADIR": "share", "QZIP_DOCDIR": "share/doc/quillane-zip",
                    "QZIP_WORK_DIR": os.path.join(self.top, "work"), "CMAKE_INSTALL_PREFIX": prefix}
        out = run("cmake", *[f"-D{k}={v}" for k, v in settings.items()], "-P",
                  os.path.join(SOURCE, "cmake", "InstallDist.cmake"))
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        linked = self.validate_metainfo(os.path.join(prefix, "share", "metainfo", "org.quillane.qzip.metainfo.xml"))
        self.assertEqual(linked.find("url").text, home)
        shots = linked.findall("screenshots/screenshot")
        self.assertEqual([s.find("image").text for s in shots],
                         [f"{home}/docs/QuillaneZipTest.png", f"{home}/docs/QuillaneZipDelete.png"])
        self.assertEqual([s.get("type") for s in shots], ["default", None])
        for shot in shots:  # the pictures the links name are the project's own
            self.assertTrue(os.path.isfile(os.path.join(SOURCE, shot.find("image").text[len(home) + 1:])))

    def test_unpacked_package_runs(self):
        work = tempfile.mkdtemp(prefix="qzip-deb-work-", dir=self.top)
        good, bad = os.path.join(work, "good.zip"), os.path.join(work, "bad.zip")
        make_zip(good, text_files())
        make_zip(bad, text_files())
        damage(bad)
        env = headless_env(TMPDIR=work, PATH="/usr/bin:/bin")
        for archives, code in (([good], 0), ([good, bad], 1)):
            out = subprocess.run([os.path.join(self.root, "usr", "bin", "qzip"), "test", *archives],
                                 capture_output=True, text=True, env=env, timeout=120)
            self.assertEqual(out.returncode, code, out.stderr)

    def test_entries_name_the_packaged_paths(self):
        apps = os.path.join(self.root, "usr", "share", "applications")
        with open(os.path.join(apps, "quillane-zip-test.desktop")) as f:
            self.assertIn('Exec="/usr/bin/qzip" test %F', f.read())
        with open(os.path.join(apps, "quillane-zip-delete.desktop")) as f:
            self.assertIn('Exec="/usr/libexec/quillane-zip/qZipDeleteDialog" %f', f.read())


if __name__ == "__main__":
    unittest.main()
