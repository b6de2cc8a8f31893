#!/usr/bin/env bash
# Builds and runs the console's benchmarks: the alert list with a large
# alert log (1,000,000 records unless RECORDS says otherwise), each measure
# beside a reference from the same run.
#
# Usage: bench/console.sh [RECORDS]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench"

"$root/scripts/deps.sh" >&2

echo "[console.sh] building into $build" >&2
timeout 1800 "$root/scripts/build.sh" "$build" -DVL_BUILD_TESTS=OFF -DVL_BUILD_BENCH=ON >/dev/null
prog="$build/bench/console/alert_list"
if [ ! -x "$prog" ]; then
    echo "[console.sh] CANNOT MEASURE: $prog was not built (is Qt 6 installed?)" >&2
    exit 2
fi
timeout 1200 "$prog" "$@"
