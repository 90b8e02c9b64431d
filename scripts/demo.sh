#!/usr/bin/env bash
# Builds sheen, makes a short band-limited demo clip, enhances it and draws the
# spectra of the clip before and after. Run from anywhere inside a clone.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# Only what the library, the program and the plugin need: no test tools.
if [ -f scripts/bootstrap.sh ]; then
  bash scripts/bootstrap.sh --runtime
fi

# A build of its own without tests and benchmarks (scripts/test.sh builds
# them in ./build).
build="$root/build-demo"
cmake -S . -B "$build" -G Ninja -DBUILD_TESTING=OFF -DSHEEN_BUILD_BENCH=OFF
cmake --build "$build" -j"$(nproc)"

out="$build/demo"
mkdir -p "$out"
clip="$out/demo_clip.wav"
enhanced="$out/demo_clip_enhanced.wav"
plot="$out/demo_clip_spectrum.png"

# Four seconds of chords and noise bursts, low-passed at 11 kHz, -6 dBFS peaks.
"$build/tools/make_demo_clip" "$clip" 4
"$build/tools/sheen" enhance --spectrum "$plot" "$clip" "$enhanced"

cat <<MSG

Demo files:
  original clip  $clip
  enhanced clip  $enhanced
  spectra        $plot
The plot shows the clip's average spectrum and the enhanced one; above the
11 kHz band limit of the clip the effect has synthesised a new upper band.
MSG
