#!/usr/bin/env bash
# Builds the fuzz targets when needed and runs them, several at a time.
# Prints one line per target and exits non-zero when any target found a
# crash, a leak, a sanitizer report or a time-out; the input that did it is
# kept under $VL_FUZZ_BUILD/artifacts and the end of the report goes to
# stderr. Each target's last log stays in $VL_FUZZ_BUILD/logs.
#
#   fuzz/run.sh --fixed [TARGET...]     the test command's step: the same work on every run
#   fuzz/run.sh [SECONDS] [TARGET...]   exploring: SECONDS (default 20) each from a fresh random seed
#
# The fixed step first runs every input of fuzz/corpus/<target>/ once, whole
# (the seeds and every input that once found a fault), then a fixed number
# of inputs mutated from those seeds with a fixed random seed.
#
# VL_FUZZ_BUILD: build folder (default build-fuzz at the top of the tree).
# VL_FUZZ_JOBS: targets run at once (default: the processors this may use).
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
top="$(dirname "$here")"
build="${VL_FUZZ_BUILD:-$top/build-fuzz}"
jobs="${VL_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}"

# The fixed step's inputs per target, each about 20 s of one core, and the
# random seed they are mutated with.
fixed_seed=1
declare -A fixed_inputs=(
  [cookie]=45000
  [decode]=260000
  [form_data]=360000
  [form_file]=18000
  [html]=3700
  [http_header]=80000
  [page_scripts]=900
  [properties]=130000
  [resource_file]=36000
  [settings]=20000
  [url]=400000
)

usage() { echo "usage: fuzz/run.sh --fixed [TARGET...] | fuzz/run.sh [SECONDS] [TARGET...]" >&2; exit 2; }
fixed=0
seconds=20
if [ "${1:-}" = --fixed ]; then
  fixed=1
  shift
elif [ $# -gt 0 ]; then
  case "$1" in ''|*[!0-9]*) usage ;; esac
  seconds="$1"
  shift
fi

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
if [ "$fixed" = 1 ]; then
  for name in "${targets[@]}"; do
    if [ -z "${fixed_inputs[$name]:-}" ]; then
      echo "fuzz: $name has no count of fixed inputs in fuzz/run.sh" >&2
      exit 2
    fi
  done
fi

# Runs stay out of the tree: corpus copies, logs and the engine's state go to
# a scratch folder (in memory when there is one); findings are kept.
scratch_base=/tmp
if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch_base=/dev/shm; fi
scratch="$(mktemp -d "$scratch_base/vl-fuzz-run.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
artifacts="$build/artifacts"
logs="$build/logs"
symbolizer="$(command -v llvm-symbolizer-14 || command -v llvm-symbolizer || true)"
mkdir -p "$artifacts" "$logs"

# The fixed step runs each target at the same addresses every time (when
# the system lets a process turn off address randomisation).
same_addresses=()
if [ "$fixed" = 1 ] && setarch "$(uname -m)" -R true 2>/dev/null; then same_addresses=(setarch "$(uname -m)" -R); fi

# Runs a target's executable with the sanitizer settings and the options
# every run shares; output to the log given first.
run_exe() {
  local name="$1" log="$2"
  shift 2
  # Undefined behaviour and leaks end the run like a crash does.
  TMPDIR="$scratch/$name/tmp" ASAN_SYMBOLIZER_PATH="$symbolizer" \
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:symbolize=1:${ASAN_OPTIONS:-}" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}" \
    "${same_addresses[@]}" "$build/fuzz_$name" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$artifacts/$name-" "$@" >"$log" 2>&1
}

run_one() {
  local name="$1" work="$scratch/$1"
  mkdir -p "$work/corpus" "$work/tmp"
  echo 0 >"$work/rc"
  if [ ! -x "$build/fuzz_$name" ]; then
    echo "no executable $build/fuzz_$name" >"$work/log"
    echo 127 >"$work/rc"
    return
  fi
  # The seeds in name order, so libFuzzer starts the same way whatever
  # order the folder lists them in; new inputs go to an empty folder.
  local seeds=()
  mapfile -t seeds < <(find "$here/corpus/$name" -maxdepth 1 -type f | LC_ALL=C sort)
  local start=()
  if [ ${#seeds[@]} -gt 0 ]; then
    local IFS=,
    echo "${seeds[*]}" >"$work/seeds"
    start=(-seed_inputs=@"$work/seeds")
  fi
  local rc=0 limit=()
  if [ "$fixed" = 1 ]; then
    # Each input once as it is: files named alone are run whole.
    if [ ${#seeds[@]} -gt 0 ]; then
      run_exe "$name" "$work/replay.log" -runs=1 "${seeds[@]}" || rc=$?
      cp "$work/replay.log" "$logs/$name.replay.log"
      if [ "$rc" != 0 ] || failed_log "$work/replay.log"; then
        echo "replay" >"$work/phase"
        mv "$work/replay.log" "$work/log"
        echo "$rc" >"$work/rc"
        return
      fi
    fi
    echo "${#seeds[@]}" >"$work/replayed"
    # Values the code compares feed mutations when use_cmp is on; some are
    # clock readings, so the fixed step mutates without them.
    limit=(-runs="${fixed_inputs[$name]}" -seed="$fixed_seed" -reload=0 -use_cmp=0)
  else
    limit=(-max_total_time="$seconds")
  fi
  # A target's dictionary (fuzz/<name>.dict) gives the mutations its words.
  local dict=()
  if [ -f "$here/$name.dict" ]; then dict=(-dict="$here/$name.dict"); fi
  run_exe "$name" "$work/log" "$work/corpus" "${start[@]}" "${limit[@]}" -max_len=8192 -print_final_stats=1 \
    "${dict[@]}" || rc=$?
  cp "$work/log" "$logs/$name.log"
  echo "$rc" >"$work/rc"
}

failed_log() { grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|FUZZ_CHECK failed' "$1"; }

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

# Result lines: the fixed step's hold nothing that changes from run to run.
failed=0
for name in "${targets[@]}"; do
  log="$scratch/$name/log"
  rc="$(cat "$scratch/$name/rc" 2>/dev/null || echo 1)"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  if [ "$rc" = 0 ] && ! failed_log "$log"; then
    if [ "$fixed" = 1 ]; then
      printf 'fuzz: %-16s ok      %s inputs replayed, %s inputs from seed %s\n' \
        "$name" "$(cat "$scratch/$name/replayed")" "${runs:-?}" "$fixed_seed"
    else
      printf 'fuzz: %-16s ok      %s runs in %ss\n' "$name" "${runs:-?}" "$seconds"
    fi
  else
    failed=1
    found="$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)"
    [ -f "$scratch/$name/phase" ] && found="${found:-$(sed -n 's/^Running: //p' "$log" | tail -n 1)}"
    printf 'fuzz: %-16s FAILED  %sexit %s%s\n' "$name" "$(sed 's/$/: /' "$scratch/$name/phase" 2>/dev/null)" \
      "$rc" "${found:+, input kept in $found}"
    {
      echo "---- fuzz_$name: end of its report ----"
      grep -vE '^#[0-9]+\s+(NEW|REDUCE|pulse|INITED|RELOAD)' "$log" | tail -n 60
    } >&2
  fi
done
exit "$failed"
