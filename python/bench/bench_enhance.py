"""sheen.enhance against the library called from C on the same samples:
five minutes of the demo material (stereo float, 48 kHz), best of several
runs each; both outputs must be the same bits.

Usage: bench_enhance.py C_BENCH MAKE_DEMO_CLIP [RUNS]   (see run.sh)
"""

import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy
import soundfile

import sheen

RATE = 48000
SECONDS = 300


def main():
    c_bench, make_clip = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    with tempfile.TemporaryDirectory() as folder:
        folder = Path(folder)
        subprocess.run([make_clip, str(folder / "clip.wav"), str(SECONDS)], check=True, timeout=600)
        x, rate = soundfile.read(folder / "clip.wav", dtype="float32")
        assert rate == RATE and x.shape == (RATE * SECONDS, 2)
        x.tofile(folder / "in.f32")
        c_seconds = float(subprocess.run([c_bench, str(folder / "in.f32"), str(folder / "out.f32"), str(rate),
                                          str(runs)], check=True, capture_output=True, text=True,
                                         timeout=3600).stdout)
        c_out = numpy.fromfile(folder / "out.f32", dtype=numpy.float32).reshape(-1, 2)

    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        y = sheen.enhance(x, rate)
        best = min(best, time.perf_counter() - start)
    same = numpy.array_equal(y, c_out)
    print(f"signal: {SECONDS} s stereo float32 at {rate} Hz, best of {runs} runs")
    print(f"library from C:  {c_seconds:.3f} s ({SECONDS / c_seconds:.0f}x real time)")
    print(f"sheen.enhance:   {best:.3f} s ({SECONDS / best:.0f}x real time)")
    print(f"ratio enhance/C: {best / c_seconds:.3f} (goal: within 1.10)")
    print(f"same bits: {same}")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
