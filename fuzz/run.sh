#!/usr/bin/env bash
# Builds the fuzz targets when needed and runs each of them for SECONDS
# (default 20) on a copy of its seed corpus, several at a time. Prints one
# line per target and exits non-zero when any target found a crash, a leak,
# a sanitizer report or a time-out; the input that did it is kept under
# $VL_FUZZ_BUILD/artifacts and the end of the report goes to stderr.
#
#   fuzz/run.sh [SECONDS] [TARGET...]
#
# VL_FUZZ_BUILD: build folder (default build-fuzz at the top of the tree).
# VL_FUZZ_JOBS: targets run at once (default: the number of processors).
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
top="$(dirname "$here")"
seconds="${1:-20}"
shift || true
build="${VL_FUZZ_BUILD:-$top/build-fuzz}"
jobs="${VL_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}"

case "$seconds" in
  ''|*[!0-9]*) echo "usage: fuzz/run.sh [SECONDS] [TARGET...]" >&2; exit 2 ;;
esac

cxx="$(command -v clang++-14 || command -v clang++ || true)"
cc="$(command -v clang-14 || command -v clang || true)"
if [ -z "$cxx" ] || [ -z "$cc" ]; then
  echo "fuzz: clang is not installed (scripts/deps.sh installs it)" >&2
  exit 2
fi

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    >"$build.configure.log" 2>&1 || { cat "$build.configure.log" >&2; echo "fuzz: configure failed" >&2; exit 2; }
  rm -f "$build.configure.log"
fi
if ! cmake --build "$build" >"$build/build.log" 2>&1; then
  tail -n 60 "$build/build.log" >&2
  echo "fuzz: build failed" >&2
  exit 2
fi

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for dir in "$here"/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

# Runs stay out of the tree: corpus copies, logs and the engine's state go to
# a scratch folder (in memory when there is one); findings are kept.
scratch_base=/tmp
if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch_base=/dev/shm; fi
scratch="$(mktemp -d "$scratch_base/vl-fuzz-run.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
artifacts="$build/artifacts"
symbolizer="$(command -v llvm-symbolizer-14 || command -v llvm-symbolizer || true)"
mkdir -p "$artifacts"

run_one() {
  local name="$1" exe="$build/fuzz_$1" work="$scratch/$1"
  mkdir -p "$work/corpus" "$work/tmp"
  if [ ! -x "$exe" ]; then
    echo "no executable $exe" >"$work/log"
    echo 127 >"$work/rc"
    return
  fi
  cp -R "$here/corpus/$name/." "$work/corpus/" 2>/dev/null
  # A target's dictionary (fuzz/<name>.dict) gives the mutations its words.
  local dict=()
  if [ -f "$here/$name.dict" ]; then dict=(-dict="$here/$name.dict"); fi
  local rc=0
  # Undefined behaviour and leaks end the run like a crash does.
  TMPDIR="$work/tmp" ASAN_SYMBOLIZER_PATH="$symbolizer" \
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:symbolize=1:${ASAN_OPTIONS:-}" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}" \
    "$exe" "$work/corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=8192 -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "${dict[@]}" \
      >"$work/log" 2>&1 || rc=$?
  echo "$rc" >"$work/rc"
}

running=0
for name in "${targets[@]}"; do
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n 2>/dev/null || true
    running=$((running - 1))
  fi
done
wait

failed=0
for name in "${targets[@]}"; do
  log="$scratch/$name/log"
  rc="$(cat "$scratch/$name/rc" 2>/dev/null || echo 1)"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  if [ "$rc" = 0 ] && ! grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|FUZZ_CHECK failed' "$log"; then
    printf 'fuzz: %-16s ok      %s runs in %ss\n' "$name" "${runs:-?}" "$seconds"
  else
    failed=1
    found="$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)"
    printf 'fuzz: %-16s FAILED  exit %s%s\n' "$name" "$rc" "${found:+, input kept in $found}"
    {
      echo "---- fuzz_$name: end of its report ----"
      grep -vE '^#[0-9]+\s+(NEW|REDUCE|pulse|INITED|RELOAD)' "$log" | tail -n 60
    } >&2
  fi
done
exit "$failed"
