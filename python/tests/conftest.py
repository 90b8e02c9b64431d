"""Shared fixtures: a real clip, the program, and runs in fresh processes.

The band-limit detector's state is shared by every stream in a process, so a
stream's exact output depends on what ran before it in the process; tests that
compare a stream's bits run it in a fresh interpreter (stream_variants.py).
"""

import os
import subprocess
import sys
from pathlib import Path

import numpy
import pytest

HERE = Path(__file__).resolve().parent
SOURCE_ROOT = HERE.parent.parent


def tool(variable, what):
    path = os.environ.get(variable, "")
    if not path or not os.access(path, os.X_OK):
        pytest.skip(f"SHEEN_SKIP: {what} not built ({variable} unset); run through ctest")
    return path


@pytest.fixture(scope="session")
def sheen_cli():
    return tool("SHEEN_CLI", "the program sheen")


@pytest.fixture(scope="session")
def clip(tmp_path_factory):
    """The demo clip (4 s, 48 kHz, 16-bit stereo, band-limited at 11 kHz) as
    int16, float32 and 24-bit int32 arrays, with WAV files of each."""
    soundfile = pytest.importorskip("soundfile", reason="SHEEN_SKIP: python3-soundfile missing")
    make_clip = tool("SHEEN_DEMO_CLIP_TOOL", "make_demo_clip")
    folder = tmp_path_factory.mktemp("clip")
    wav16 = folder / "clip16.wav"
    subprocess.run([make_clip, str(wav16), "4"], check=True, timeout=60)
    int16, rate = soundfile.read(wav16, dtype="int16")
    # 24-bit samples with their low byte in use.
    low = numpy.random.default_rng(24).integers(-128, 128, int16.shape, dtype=numpy.int32)
    int24 = int16.astype(numpy.int32) * 256 + low
    wav24 = folder / "clip24.wav"
    soundfile.write(wav24, int24 * 256, rate, subtype="PCM_24")
    float32, _ = soundfile.read(wav16, dtype="float32")
    wavf = folder / "clipf.wav"
    soundfile.write(wavf, float32, rate, subtype="FLOAT")
    return {
        "rate": rate,
        "int16": (int16, wav16),
        "int24": (int24, wav24),
        "float32": (float32, wavf),
    }


def run_program(cli, fmt, source, target, *extra):
    subprocess.run([cli, "enhance", "-q", "--format", fmt, *extra, str(source), str(target)],
                   check=True, timeout=120)


def read_as(path, dtype_name):
    """A WAV file as the array type the module uses for dtype_name."""
    import soundfile

    if dtype_name == "int24":
        return soundfile.read(path, dtype="int32")[0] >> 8
    return soundfile.read(path, dtype=dtype_name)[0]


def fresh_stream(tmp_path, dtype_name, variant, signal, rate):
    """Runs stream_variants.py VARIANT on signal in a fresh interpreter (the
    detector at its initial state) and returns the whole stream's output."""
    source, target = tmp_path / f"{variant}-in.npy", tmp_path / f"{variant}-out.npy"
    numpy.save(source, signal)
    subprocess.run([sys.executable, str(HERE / "stream_variants.py"), dtype_name, variant,
                    str(rate), str(source), str(target)], check=True, timeout=120)
    return numpy.load(target)
