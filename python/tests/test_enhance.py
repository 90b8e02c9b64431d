"""sheen.enhance: the program's bits on every call, whatever else the process
has run or is running."""

import subprocess
import sys
import threading

import numpy
import pytest

import sheen
from conftest import HERE, read_as, run_program


@pytest.mark.parametrize("channels", ["stereo", "mono"])
def test_equals_the_program(clip, sheen_cli, tmp_path, channels):
    import soundfile

    x = clip["float32"][0]
    if channels == "mono":
        x = numpy.ascontiguousarray(x[:, 0])
    source = tmp_path / "in.wav"
    soundfile.write(source, x, clip["rate"], subtype="FLOAT")
    run_program(sheen_cli, "float", source, tmp_path / "out.wav", "--block", "480")
    program = read_as(tmp_path / "out.wav", "float32")
    got = sheen.enhance(x, clip["rate"])
    assert got.dtype == numpy.float32 and got.shape == x.shape
    assert numpy.array_equal(got, program)


# In a fresh process: a mono signal after a stereo one (the shared detector
# state the stereo run leaves changes the mono result unless each call starts
# afresh), and with a live stream.
CONSECUTIVE = """
import sys, numpy, sheen
stereo = numpy.load(sys.argv[1]); mono = numpy.ascontiguousarray(stereo[:, 0])
results = [sheen.enhance(mono, 48000)]
sheen.enhance(stereo, 48000)
results.append(sheen.enhance(mono, 48000))
fx = sheen.Effect(48000)
fx.process(stereo)
results.append(sheen.enhance(mono, 48000))
numpy.save(sys.argv[2], numpy.stack(results))
"""


def test_consecutive_calls_identical(clip, sheen_cli, tmp_path):
    import soundfile

    stereo = clip["float32"][0]
    numpy.save(tmp_path / "x.npy", stereo)
    subprocess.run([sys.executable, "-c", CONSECUTIVE, str(tmp_path / "x.npy"), str(tmp_path / "y.npy")],
                   check=True, timeout=120)
    results = numpy.load(tmp_path / "y.npy")
    soundfile.write(tmp_path / "mono.wav", stereo[:, 0], clip["rate"], subtype="FLOAT")
    run_program(sheen_cli, "float", tmp_path / "mono.wav", tmp_path / "out.wav")
    program = read_as(tmp_path / "out.wav", "float32")
    for got in results:
        assert numpy.array_equal(got, program)


# A stream over the mono clip, with or without a stereo enhance call between
# its halves (each run in a fresh process).
LIVE_STREAM = """
import sys, numpy, sheen
stereo = numpy.load(sys.argv[1]); x = numpy.repeat(stereo[:, :1], 2, axis=1); half = len(x) // 2
fx = sheen.Effect(48000)
first = fx.process(x[:half])
if sys.argv[3] == "enhance":
    sheen.enhance(stereo, 48000)
numpy.save(sys.argv[2], numpy.concatenate([first, fx.process(x[half:])]))
"""


def test_enhance_leaves_a_live_stream_as_it_was(clip, tmp_path):
    """The stream gets the detector state back that it had before the call."""
    numpy.save(tmp_path / "x.npy", clip["float32"][0])
    results = []
    for mode in ("alone", "enhance"):
        subprocess.run([sys.executable, "-c", LIVE_STREAM, str(tmp_path / "x.npy"),
                        str(tmp_path / f"{mode}.npy"), mode], check=True, timeout=120)
        results.append(numpy.load(tmp_path / f"{mode}.npy"))
    assert numpy.array_equal(results[0], results[1])


def test_enhance_while_streams_process_on_other_threads(clip):
    x = clip["float32"][0]
    expected = sheen.enhance(x, clip["rate"])
    stop = threading.Event()
    noise = numpy.random.default_rng(5).uniform(-0.5, 0.5, (4800, 2)).astype(numpy.float32)

    def stream():
        with sheen.Effect(clip["rate"]) as fx:
            while not stop.is_set():
                fx.process(noise)

    threads = [threading.Thread(target=stream) for _ in range(2)]
    for t in threads:
        t.start()
    try:
        results = [sheen.enhance(x, clip["rate"]) for _ in range(2)]
    finally:
        stop.set()
        for t in threads:
            t.join(timeout=60)
    assert not any(t.is_alive() for t in threads)
    for got in results:
        assert numpy.array_equal(got, expected)


def test_input_forms_give_the_same_result(clip):
    x = clip["float32"][0][: clip["rate"]]
    rate = clip["rate"]
    reference = sheen.enhance(x, rate)
    assert numpy.array_equal(sheen.enhance(x.astype(numpy.float64), rate), reference)
    assert numpy.array_equal(sheen.enhance(numpy.asfortranarray(x), rate), reference)
    assert numpy.array_equal(sheen.enhance(x.astype(">f4"), rate), reference)
    assert numpy.array_equal(sheen.enhance(x, rate, block=4096), reference)
    assert numpy.array_equal(sheen.enhance(x, rate, block=1), reference)
    mono = numpy.ascontiguousarray(x[:, 0])
    column = sheen.enhance(mono[:, None], rate)
    assert column.shape == (len(mono), 1)
    assert numpy.array_equal(column[:, 0], sheen.enhance(mono, rate))
    assert sheen.enhance(numpy.zeros((0, 2), numpy.float32), rate).shape == (0, 2)


@pytest.mark.parametrize("x, kwargs, error, message", [
    (numpy.zeros((8, 2), numpy.int16), {}, TypeError, "float32 or float64 samples, got int16"),
    (numpy.zeros((8, 2), numpy.float16), {}, TypeError, "float16"),
    ([[0.0, 0.0]], {}, TypeError, "numpy array, got list"),
    (numpy.zeros((8, 6), numpy.float32), {}, ValueError, "6 channels"),
    (numpy.zeros((2, 8, 2), numpy.float32), {}, ValueError, "shape"),
    (numpy.float32(0), {}, TypeError, "numpy array"),
    (numpy.zeros((8, 2), numpy.float32), {"block": 0}, ValueError, "block must be 1..1048576"),
    (numpy.zeros((8, 2), numpy.float32), {"block": (1 << 20) + 1}, ValueError, "block"),
    (numpy.zeros((8, 2), numpy.float32), {"block": 480.0}, TypeError, "block must be an integer"),
    (numpy.zeros((8, 2), numpy.float32), {"sample_rate": 0}, ValueError, "sample_rate"),
    (numpy.zeros((8, 2), numpy.float32), {"sample_rate": 1 << 70}, ValueError, "sample_rate"),
    (numpy.zeros((8, 2), numpy.float32), {"sample_rate": 44.1e3}, TypeError, "sample_rate"),
])
def test_refused_input(x, kwargs, error, message):
    rate = kwargs.pop("sample_rate", 48000)
    with pytest.raises(error, match=message):
        sheen.enhance(x, rate, **kwargs)
