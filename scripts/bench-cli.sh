#!/usr/bin/env bash
# Times the sheen program on one long band-limited WAV against ffmpeg's
# aexciter filter on the same file, and writes the figures as JSON for
# bench/summary.py. Prints a line and writes nothing when ffmpeg is missing.
#   scripts/bench-cli.sh [OUT.json]
# Environment: SHEEN_BENCH_BUILD_DIR (default build-bench, a Release build),
# SHEEN_BENCH_JOBS (default 4), SHEEN_BENCH_CLI_SECONDS (length of the WAV,
# default 300), SHEEN_BENCH_CLI_RUNS (runs of each program; the fastest
# counts, default 3).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${SHEEN_BENCH_BUILD_DIR:-build-bench}
jobs=${SHEEN_BENCH_JOBS:-4}
seconds=${SHEEN_BENCH_CLI_SECONDS:-300}
runs=${SHEEN_BENCH_CLI_RUNS:-3}
json=${1:-$build_dir/bench_cli.json}

if ! command -v ffmpeg >/dev/null 2>&1; then
  echo "bench-cli: ffmpeg not found; the comparison with aexciter is skipped"
  exit 0
fi

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" --target sheen_cli make_demo_clip -j "$jobs" >/dev/null

work="$build_dir/bench-cli"
mkdir -p "$work"
clip="$work/clip.wav"
long="$work/long_${seconds}s.wav"
if [ ! -f "$long" ]; then
  # A 30-second clip, low-passed at 11 kHz like lossy-coded music, repeated.
  "$build_dir/tools/make_demo_clip" "$clip" 30
  loops=$(((seconds + 29) / 30 - 1))
  ffmpeg -v error -y -stream_loop "$loops" -i "$clip" -t "$seconds" -c copy "$long"
fi

# Fastest of $runs wall-clock runs of the command, in seconds.
fastest() {
  local best=""
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    best=$(awk -v a="$start" -v b="$end" -v best="$best" \
      'BEGIN { t = b - a; if (best == "" || t < best) best = t; printf "%.3f", best }')
  done
  echo "$best"
}

sheen_s=$(fastest "$build_dir/tools/sheen" enhance -q "$long" "$work/out_sheen.wav")
ffmpeg_s=$(fastest ffmpeg -v error -y -i "$long" -af aexciter "$work/out_aexciter.wav")
cat >"$json" <<JSON
{"seconds_of_audio": $seconds, "sheen_s": $sheen_s, "ffmpeg_aexciter_s": $ffmpeg_s, "runs": $runs}
JSON
echo "bench-cli: $seconds s of audio: sheen $sheen_s s, ffmpeg aexciter $ffmpeg_s s ($json)"
