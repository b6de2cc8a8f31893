#!/usr/bin/env bash
# Builds and runs the microbenchmarks (header rules, URL decoding and
# matching, the page tokenizer, pages that change on every view, page scripts,
# the reflected-value check at its bounds, the properties reader). Every
# engine routine runs beside a reference over the same input in the same
# run; the ratio is printed at the end.
#
# Usage: bench/micro.sh [extra Google Benchmark flags, e.g. --benchmark_filter=Url]
# Environment:
#   BENCH_MIN_TIME  seconds per benchmark and repetition (default 0.5)
#   BENCH_REPS      repetitions; the median is reported (default 3)
#   BENCH_CORE      core to pin the programs to (default 0; "" for none)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench"
min_time="${BENCH_MIN_TIME:-0.5}"
reps="${BENCH_REPS:-3}"
core="${BENCH_CORE-0}"

"$root/scripts/deps.sh" >&2

echo "[micro.sh] building into $build" >&2
timeout 1800 "$root/scripts/build.sh" "$build" -DVL_BUILD_TESTS=OFF -DVL_BUILD_BENCH=ON >/dev/null

pin=()
if [ -n "$core" ] && command -v taskset >/dev/null 2>&1; then pin=(taskset -c "$core"); fi

out="$(mktemp /tmp/vl-micro.XXXXXX)"
trap 'rm -f "$out"' EXIT
for prog in "$build"/bench/*_bench; do
    [ -x "$prog" ] || continue
    echo "== $(basename "$prog")"
    timeout 600 "${pin[@]}" "$prog" --benchmark_min_time="$min_time" \
        --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true "$@" | tee -a "$out"
    echo
done

# Ratios: each benchmark against its _Reference twin (same arguments where
# the twin takes them), by median CPU time per iteration; both sides of a pair
# do the same work per iteration.
echo "== engine / reference (time per unit of work; 1.00 means as fast as the reference)"
awk '
function unit_ns(v, u) { return u == "ns" ? v : u == "us" ? v * 1e3 : u == "ms" ? v * 1e6 : v * 1e9 }
/^BM_/ {
    name = $1
    if (name ~ /_(mean|stddev|cv)$/) next
    sub(/_median$/, "", name)
    t[name] = unit_ns($4, $5)
}
END {
    for (n in t) {
        if (n ~ /_Reference/) continue
        base = n; sub(/\/.*/, "", base)
        rest = n; if (!sub(/^[^\/]*/, "", rest)) rest = ""
        ref = ""
        if ((base "_Reference" rest) in t) ref = base "_Reference" rest
        else {
            pages = rest; sub(/\/learn.*/, "", pages)
            if ((base "_Reference" pages) in t) ref = base "_Reference" pages
            else if ((base "_Reference") in t) ref = base "_Reference"
        }
        if (ref != "") printf "%-44s %8.2f\n", n, t[n] / t[ref]
    }
}' "$out" | sort
