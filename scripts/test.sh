#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: first the normal
# build, then the unit tests again under AddressSanitizer and UBSan.
# VL_TEST_SANITIZE=0 skips the sanitizer pass.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"

jobs="$(nproc)"
"$root/scripts/build.sh" "$root/build" -DVL_BUILD_TESTS=ON
(cd "$root/build" && ctest --output-on-failure -j "$jobs")

if [ "${VL_TEST_SANITIZE:-1}" != "0" ]; then
  "$root/scripts/build.sh" "$root/build-asan" -DVL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
  (cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
     ctest --output-on-failure -j "$jobs" -LE "fuzz")
fi
