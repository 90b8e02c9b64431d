#!/usr/bin/env bash
# Times the sheen program on one long band-limited 16-bit stereo 48 kHz WAV
# and, when ffmpeg is installed, ffmpeg's time-domain aexciter filter on the
# same file; prints the fastest wall time of several runs of each, what the
# program's parts around the effect cost, and the ratio. With ffmpeg, writes
# the figures as JSON for bench/summary.py (without it, nothing is written).
#   scripts/bench-cli.sh [OUT.json]
#   SHEEN_BENCH_CLI_SECONDS=600 SHEEN_BENCH_CLI_RUNS=5 scripts/bench-cli.sh
# Environment: SHEEN_BENCH_BUILD_DIR (default build-bench, a Release build),
# SHEEN_BENCH_JOBS (default 4), SHEEN_BENCH_CLI_SECONDS (length of the WAV,
# default 300), SHEEN_BENCH_CLI_RUNS (runs of each program; the fastest
# counts, default 3). Wall times follow the machine's load, printed with them.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${SHEEN_BENCH_BUILD_DIR:-build-bench}
jobs=${SHEEN_BENCH_JOBS:-4}
seconds=${SHEEN_BENCH_CLI_SECONDS:-300}
runs=${SHEEN_BENCH_CLI_RUNS:-3}
json=${1:-$build_dir/bench_cli.json}

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" --target sheen_cli make_demo_clip -j "$jobs" >/dev/null
sheen=$build_dir/tools/sheen

work="$build_dir/bench-cli"
mkdir -p "$work"
trap 'rm -f "$work"/out.* "$work"/.out.*' EXIT
clip="$work/clip.wav"
long="$work/long_${seconds}s.wav"
if [ ! -s "$long" ]; then
  # The demo clip generator filters in the time domain and is slow: a
  # 30-second clip, low-passed at 11 kHz like lossy-coded music, repeated.
  [ -s "$clip" ] || "$build_dir/tools/make_demo_clip" "$clip" 30
  python3 - "$clip" "$long" "$seconds" <<'EOF'
import sys, wave
clip, long, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
with wave.open(clip, 'rb') as src:
    params = src.getparams()
    audio = src.readframes(src.getnframes())
frame_bytes = params.nchannels * params.sampwidth
frames = int(seconds * params.framerate)
with wave.open(long + '.part', 'wb') as dst:
    dst.setparams(params)
    while frames > 0:
        take = min(frames, len(audio) // frame_bytes)
        dst.writeframes(audio[:take * frame_bytes])
        frames -= take
EOF
  mv "$long.part" "$long"
fi

# Fastest of $runs wall-clock runs of the command, in seconds.
fastest() {
  local best="" start end
  for _ in $(seq "$runs"); do
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    best=$(awk -v a="$start" -v b="$end" -v best="$best" \
      'BEGIN { t = b - a; if (best == "" || t < best) best = t; printf "%.3f", best }')
  done
  echo "$best"
}

report() {  # label, wall seconds
  awk -v l="$1" -v t="$2" -v s="$seconds" 'BEGIN { printf "  %-44s %7.3f s  %6.0fx real time\n", l, t, s / t }'
}

echo "bench-cli: $seconds s of 16-bit stereo 48 kHz WAV, fastest of $runs" \
  "(load $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors)"
sheen_s=$(fastest "$sheen" enhance -q "$long" "$work/out.wav")
report "sheen enhance, WAV -> WAV" "$sheen_s"
report "sheen enhance, WAV -> FLAC" "$(fastest "$sheen" enhance -q "$long" "$work/out.flac")"
report "sheen enhance --format float, WAV -> WAV" "$(fastest "$sheen" enhance -q --format float "$long" "$work/out.wav")"
# Bypass leaves the effect out: what reading, converting and writing cost.
report "sheen enhance --bypass, WAV -> WAV" "$(fastest "$sheen" enhance -q --bypass "$long" "$work/out.wav")"
report "sheen enhance --bypass, WAV -> FLAC" "$(fastest "$sheen" enhance -q --bypass "$long" "$work/out.flac")"

if ! command -v ffmpeg >/dev/null 2>&1; then
  echo "bench-cli: ffmpeg not found; the comparison with aexciter is skipped"
  exit 0
fi
ffmpeg_s=$(fastest ffmpeg -nostdin -v error -y -i "$long" -af aexciter "$work/out.aexciter.wav")
report "ffmpeg -af aexciter, WAV -> WAV" "$ffmpeg_s"
cat >"$json" <<JSON
{"seconds_of_audio": $seconds, "sheen_s": $sheen_s, "ffmpeg_aexciter_s": $ffmpeg_s, "runs": $runs}
JSON
ratio=$(awk -v a="$sheen_s" -v b="$ffmpeg_s" 'BEGIN { printf "%.2f", a / b }')
echo "bench-cli: sheen $sheen_s s, ffmpeg aexciter $ffmpeg_s s: ratio $ratio (goal <= 1) ($json)"
