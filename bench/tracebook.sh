#!/usr/bin/env bash
# Builds and runs the activity-log viewer's benchmark: the real control
# opening a large log (default 100 MB), with every figure set against a
# reference measured in the same run.
#
# Usage: bench/tracebook.sh [megabytes]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench"

"$root/scripts/deps.sh" >&2

echo "[tracebook.sh] building into $build" >&2
cmake -S "$root" -B "$build" -G Ninja -DVL_BUILD_TESTS=OFF -DVL_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target tracebook_bench >/dev/null
timeout 600 "$build/bench/tracebook_bench" "$@"
