#!/usr/bin/env bash
# Times the `sheen` program on a long band-limited 16-bit stereo 48 kHz WAV and,
# when ffmpeg is installed, ffmpeg's time-domain `aexciter` filter on the same
# file; prints the best wall time of several runs of each and their ratio.
#   scripts/bench-cli.sh                         # 10 minutes of audio, best of 3
#   SHEEN_CLI_BENCH_MINUTES=2 SHEEN_CLI_BENCH_RUNS=5 scripts/bench-cli.sh
# Environment: SHEEN_BENCH_BUILD_DIR (default build-bench, shared with
# scripts/bench.sh), SHEEN_BENCH_JOBS (default 4), SHEEN_CLI_BENCH_MINUTES
# (default 10), SHEEN_CLI_BENCH_RUNS (default 3). The last line reads
# `cli_vs_aexciter <ratio>` for scripts that collect figures. Wall times depend
# on the machine's load, printed with them: run on a quiet machine.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${SHEEN_BENCH_BUILD_DIR:-build-bench}
jobs=${SHEEN_BENCH_JOBS:-4}
minutes=${SHEEN_CLI_BENCH_MINUTES:-10}
runs=${SHEEN_CLI_BENCH_RUNS:-3}

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" --target sheen_cli make_demo_clip -j "$jobs" >/dev/null
sheen=$build_dir/tools/sheen

work=$build_dir/cli-bench
mkdir -p "$work"
trap 'rm -f "$work"/out.* "$work"/.out.*' EXIT

# The demo clip generator filters in the time domain and is slow, so a short
# clip is made once and repeated to the length asked for.
clip=$work/clip-30s.wav
long=$work/long-${minutes}min.wav
[[ -s $clip ]] || "$build_dir/tools/make_demo_clip" "$clip" 30
if [[ ! -s $long ]]; then
  python3 - "$clip" "$long" "$minutes" <<'EOF'
import sys, wave
clip, long, minutes = sys.argv[1], sys.argv[2], float(sys.argv[3])
with wave.open(clip, 'rb') as src:
    params = src.getparams()
    audio = src.readframes(src.getnframes())
frames = int(minutes * 60 * params.framerate)
per_clip = len(audio) // (params.nchannels * params.sampwidth)
with wave.open(long + '.part', 'wb') as dst:
    dst.setparams(params)
    while frames > 0:
        take = min(frames, per_clip)
        dst.writeframes(audio[:take * params.nchannels * params.sampwidth])
        frames -= take
EOF
  mv "$long.part" "$long"
fi

# Best wall time in seconds of $runs runs of the command.
best_of() {
  local best="" start elapsed
  for ((i = 0; i < runs; i++)); do
    start=$EPOCHREALTIME
    "$@" >/dev/null 2>&1
    elapsed=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')
    if [[ -z $best ]] || awk -v e="$elapsed" -v b="$best" 'BEGIN { exit !(e < b) }'; then best=$elapsed; fi
  done
  echo "$best"
}

seconds=$((minutes * 60))
report() {  # label, wall seconds
  awk -v l="$1" -v t="$2" -v s="$seconds" 'BEGIN { printf "  %-44s %7.3f s  %6.0fx real time\n", l, t, s / t }'
}

echo "CLI on ${minutes} min of 16-bit stereo 48 kHz WAV, best of ${runs} (load $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors)"
wav=$(best_of "$sheen" enhance -q "$long" "$work/out.wav")
report "sheen enhance, WAV -> WAV" "$wav"
report "sheen enhance, WAV -> FLAC" "$(best_of "$sheen" enhance -q "$long" "$work/out.flac")"
report "sheen enhance --format float, WAV -> WAV" "$(best_of "$sheen" enhance -q --format float "$long" "$work/out.wav")"
# Bypass leaves the effect out: what reading, converting and writing cost.
report "sheen enhance --bypass, WAV -> WAV" "$(best_of "$sheen" enhance -q --bypass "$long" "$work/out.wav")"
report "sheen enhance --bypass, WAV -> FLAC" "$(best_of "$sheen" enhance -q --bypass "$long" "$work/out.flac")"

if command -v ffmpeg >/dev/null; then
  fx=$(best_of ffmpeg -nostdin -v error -i "$long" -af aexciter -y "$work/out.fx.wav")
  report "ffmpeg -af aexciter, WAV -> WAV" "$fx"
  ratio=$(awk -v a="$wav" -v b="$fx" 'BEGIN { printf "%.2f", a / b }')
  echo "  sheen / aexciter wall time: ${ratio} (goal: at most 1)"
  echo "cli_vs_aexciter $ratio"
else
  echo "  ffmpeg is not installed: no aexciter comparison"
  echo "cli_vs_aexciter n/a"
fi
