"""Times stay as they stand: entries stamped in the skipped and the repeated hour survive a delete
byte for byte, with TZ=Europe/Berlin and with TZ unset."""
import os
import struct
import zipfile

import kztest
from kztest import EngineCase, delete, test, OK

STAMPS = {
    "skipped.txt": (2024, 3, 31, 2, 30, 0),     # 02:00-03:00 does not exist in Berlin that night
    "repeated.txt": (2024, 10, 27, 2, 30, 0),   # 02:00-03:00 happens twice
    "odd-second.txt": (2023, 3, 26, 2, 59, 58),
    "plain.txt": (2020, 1, 1, 12, 0, 0),
    "goes.txt": (2024, 3, 31, 2, 0, 0),
}


def central_records(path):
    """{name: central record bytes with the local header offset blanked}."""
    with open(path, "rb") as f:
        blob = f.read()
    eocd = blob.rfind(b"PK\x05\x06")
    count, _, pos = struct.unpack("<HII", blob[eocd + 10:eocd + 20])
    out = {}
    for _ in range(count):
        n, e, c = struct.unpack("<HHH", blob[pos + 28:pos + 34])
        record = bytearray(blob[pos:pos + 46 + n + e + c])
        record[42:46] = b"\0\0\0\0"
        out[bytes(record[46:46 + n]).decode()] = bytes(record)
        pos += 46 + n + e + c
    return out


class TimeZones(EngineCase):
    def make(self, name):
        archive = self.path(name)
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            for entry, stamp in STAMPS.items():
                z.writestr(zipfile.ZipInfo(entry, stamp), (entry + " ") * 200)
        return archive

    def test_delete_and_test_keep_times(self):
        for tz in ("Europe/Berlin", None, "America/New_York"):
            with self.subTest(tz=tz):
                archive = self.make("t-%s.zip" % str(tz).replace("/", "-"))
                env = {"TZ": tz}
                before_local = kztest.entry_bytes(archive)
                before_central = central_records(archive)
                r = test(archive, "--quiet", env=env)
                self.assertEqual((r.code, r.messages), (OK, []))
                r = delete(archive, '"goes.txt"', "--quiet", env=env)
                self.assertEqual(r.code, OK, r.stdout)
                after_local = kztest.entry_bytes(archive)
                after_central = central_records(archive)
                self.assertEqual(set(after_local), set(STAMPS) - {"goes.txt"})
                for name in after_local:
                    self.assertEqual(after_local[name], before_local[name], name)
                    self.assertEqual(after_central[name], before_central[name], name)
                with zipfile.ZipFile(archive) as z:
                    for info in z.infolist():
                        self.assertEqual(info.date_time, STAMPS[info.filename])
                self.assertEqual(kztest.unzip_t(archive), 0)


if __name__ == "__main__":
    kztest.main()
