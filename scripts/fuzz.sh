#!/usr/bin/env bash
# Fuzzes the public interface, or the program's input layer, for longer than
# the test suite does.
# Usage: scripts/fuzz.sh [seconds, default 3600] [extra libFuzzer options...]
# SHEEN_FUZZ_TARGET=input fuzzes the input layer (files opened, probed,
# tag-read and decoded from memory) instead of the interface (api, default).
# Builds the harness with clang in build-fuzz (or $SHEEN_BUILD_DIR), grows the
# work corpus in <build>/tests/fuzz/corpus-work (input: input-corpus-work)
# from the seeds (tests/fuzz/corpus; input: tiny files made with ffmpeg), and
# leaves crash inputs in <build>/tests/fuzz/.
# Reproduce one with: <build>/tests/fuzz/harness/sheen_fuzz_<target> <crash file>
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-3600}
shift || true
build_dir=${SHEEN_BUILD_DIR:-build-fuzz}
target=${SHEEN_FUZZ_TARGET:-api}
regressions=
# SHEEN_FUZZ_JOBS=n runs n fuzzing processes in parallel (logs in
# <build>/tests/fuzz/fuzz-<n>.log).
parallel=()
if [[ ${SHEEN_FUZZ_JOBS:-1} -gt 1 ]]; then
  parallel=(-jobs="$SHEEN_FUZZ_JOBS" -workers="$SHEEN_FUZZ_JOBS")
fi

cmake -S . -B "$build_dir" -G Ninja > /dev/null
cmake --build "$build_dir" --target sheen_fuzz_harness
fuzz_dir="$(cd "$build_dir/tests/fuzz" && pwd)"
case $target in
  api)
    seeds="$PWD/tests/fuzz/corpus"
    work="$fuzz_dir/corpus-work" ;;
  input)
    seeds="$fuzz_dir/input-seeds"
    tests/fuzz/make_input_seeds.sh "$(command -v ffmpeg)" "$seeds" > /dev/null
    regressions="$PWD/tests/fuzz/input-regressions"
    work="$fuzz_dir/input-corpus-work" ;;
  *)
    echo "SHEEN_FUZZ_TARGET must be api or input, not '$target'" >&2
    exit 2 ;;
esac
mkdir -p "$work"
# Parallel jobs write their fuzz-<n>.log into the working directory.
cd "$fuzz_dir"

ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  "$fuzz_dir/harness/sheen_fuzz_$target" -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 "${parallel[@]}" \
  -artifact_prefix="$fuzz_dir/" "$@" "$work" "$seeds" ${regressions:+"$regressions"}
