#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: the launcher deleting
# entries from a demo archive, then testing a sound and a damaged archive.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build="$(realpath "${BUILD_DIR:-build}")"
bin="$build/bin"
demo="$build/demo"
rm -rf "$demo" && mkdir -p "$demo/files/docs" "$demo/files/src"
for i in 1 2 3; do seq 1 2000 | sed "s/^/line $i: /" > "$demo/files/docs/notes$i.txt"; done
printf 'int main() { return 0; }\n' > "$demo/files/src/main.c"
printf 'draft\n' > "$demo/files/draft.tmp"
(cd "$demo/files" && zip -q -r ../demo.zip .)

echo "== demo.zip before"
unzip -l "$demo/demo.zip"
echo "== qzip delete demo.zip 'docs/notes2.txt' '*.tmp'"
"$bin/qzip" delete "$demo/demo.zip" docs/notes2.txt '*.tmp'
echo "== demo.zip after (exit code $?)"
unzip -l "$demo/demo.zip"

cp "$demo/demo.zip" "$demo/damaged.zip"
python3 - "$demo/damaged.zip" <<'PY'
# Flip one byte in the middle of the largest entry's compressed data.
import struct, sys, zipfile
path = sys.argv[1]
info = max(zipfile.ZipFile(path).infolist(), key=lambda i: i.compress_size)
with open(path, "r+b") as f:
    f.seek(info.header_offset + 26)
    name_len, extra_len = struct.unpack("<HH", f.read(4))
    f.seek(info.header_offset + 30 + name_len + extra_len + info.compress_size // 2)
    byte = f.read(1)
    f.seek(-1, 1)
    f.write(bytes([byte[0] ^ 0xFF]))
PY
echo "== qzip test demo.zip damaged.zip"
set +e
"$bin/qzip" test "$demo/demo.zip" "$demo/damaged.zip"
echo "== exit code $?"
