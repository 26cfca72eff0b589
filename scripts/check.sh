#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j2 "$@"

# ---- Hardening (tests/hardening, fuzz/): sanitizers and fuzzers -----------------------
# After the ordinary run: the whole suite again under AddressSanitizer + UBSan in
# build-asan, the threaded parts (the worker thread, the engine's helper threads)
# under ThreadSanitizer in build-tsan, then each libFuzzer target for a short fixed time from its committed
# corpus, after replaying its committed regression cases. QZIP_HARDENING=0 skips this;
# it also runs only for a full check (no ctest arguments given).
if [ "${QZIP_HARDENING:-1}" != 0 ] && [ $# -eq 0 ]; then
  cmake --preset asan
  cmake --build --preset asan
  ctest --preset asan -j2
  cmake --preset tsan
  cmake --build --preset tsan
  ctest --preset tsan -j2
  cmake --preset fuzz
  cmake --build --preset fuzz
  fuzz_seconds=${QZIP_FUZZ_SECONDS:-20}
  for target in directive message archive centraldirectory deflate64; do
    fuzzer=build-fuzz/fuzz/fuzz_${target}
    regressions=(fuzz/regressions/${target}/*)
    if [ -e "${regressions[0]}" ]; then
      "$fuzzer" -runs=1 "${regressions[@]}"
    fi
    work=build-fuzz/corpus/${target}
    mkdir -p "$work"
    "$fuzzer" -max_total_time="$fuzz_seconds" -timeout=20 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 "$work" "fuzz/corpus/${target}"
  done
fi
