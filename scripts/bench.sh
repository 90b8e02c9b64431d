#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them all, times the program
# against ffmpeg's aexciter when ffmpeg is installed (scripts/bench-cli.sh),
# then prints the goals as ratios from this one run and the other key figures
# (medians over the repetitions).
#   scripts/bench.sh                 # all benchmarks, 5 repetitions
#   SHEEN_BENCH_REPS=3 scripts/bench.sh --benchmark_filter=Frame
# Environment: SHEEN_BENCH_BUILD_DIR (default build-bench), SHEEN_BENCH_JOBS
# (default 4), SHEEN_BENCH_REPS (default 5), SHEEN_BENCH_CLI=0 to leave out
# the program's timing. Extra arguments go to the benchmark binary. Run on an
# otherwise quiet machine for stable figures: the summary prints the
# machine's own timing noise next to the call-time spread.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${SHEEN_BENCH_BUILD_DIR:-build-bench}
jobs=${SHEEN_BENCH_JOBS:-4}
reps=${SHEEN_BENCH_REPS:-5}

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" --target sheen_bench -j "$jobs"

json="$build_dir/bench_results.json"
"$build_dir/bench/sheen_bench" \
  --benchmark_repetitions="$reps" \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$json" --benchmark_out_format=json "$@"

cli_json="$build_dir/bench_cli.json"
rm -f "$cli_json"
if [ "${SHEEN_BENCH_CLI:-1}" != 0 ]; then
  SHEEN_BENCH_BUILD_DIR="$build_dir" SHEEN_BENCH_JOBS="$jobs" scripts/bench-cli.sh "$cli_json"
fi

python3 bench/summary.py "$json" "$cli_json"
