"""sheen.Effect: the stream's bits against the library and the program, the
controls, and refused input."""

import math

import numpy
import pytest

import sheen
from conftest import fresh_stream, read_as, run_program

DTYPES = {"float32": numpy.float32, "int16": numpy.int16, "int24": "int24"}
PROGRAM_FORMAT = {"float32": "float", "int16": "pcm16", "int24": "pcm24"}
VARIANTS = ["one_call", "in_place_odd_blocks", "strided_input", "library"]


@pytest.fixture(scope="module")
def streams(clip, tmp_path_factory):
    """Per sample type: the clip plus 1536 zero frames, and its output stream
    in blocks of 480 from a fresh process."""
    folder = tmp_path_factory.mktemp("streams")
    result = {}
    for name in DTYPES:
        samples, wav = clip[name]
        padded = numpy.concatenate([samples, numpy.zeros((sheen.LATENCY, 2), samples.dtype)])
        result[name] = (padded, fresh_stream(folder, name, "host_blocks", padded, clip["rate"]), wav)
    return result


@pytest.mark.parametrize("dtype_name", DTYPES)
@pytest.mark.parametrize("variant", VARIANTS)
def test_every_way_of_calling_gives_the_same_bits(streams, clip, tmp_path, dtype_name, variant):
    padded, expected, _ = streams[dtype_name]
    got = fresh_stream(tmp_path, dtype_name, variant, padded, clip["rate"])
    assert got.dtype == expected.dtype and got.shape == expected.shape
    assert numpy.array_equal(got, expected)


@pytest.mark.parametrize("dtype_name", DTYPES)
def test_stream_aligned_equals_the_program(streams, sheen_cli, tmp_path, dtype_name):
    _, stream, wav = streams[dtype_name]
    run_program(sheen_cli, PROGRAM_FORMAT[dtype_name], wav, tmp_path / "out.wav")
    program = read_as(tmp_path / "out.wav", "int24" if dtype_name == "int24" else dtype_name)
    assert numpy.array_equal(stream[sheen.LATENCY:], program)
    assert numpy.any(program != 0)


@pytest.mark.parametrize("dtype_name", DTYPES)
def test_bypass_passes_the_input_through(clip, dtype_name):
    samples = clip[dtype_name][0]
    with sheen.Effect(clip["rate"], DTYPES[dtype_name]) as fx:
        fx.bypass = True
        assert fx.bypass is True
        assert numpy.array_equal(fx.process(samples), samples)


def test_crossfade_switches_at_the_fade_low_point():
    rate = 48000
    with sheen.Effect(rate) as fx:
        fx.fade_ms = 100
        assert fx.fade_ms == 100
        fx.set_bypass(True)
        block = numpy.full((100, 2), 0.25, numpy.float32)
        frames = 0
        while not fx.bypass and frames < rate:
            fx.process(block)
            frames += len(block)
        # Half of the fade time down: 50 ms.
        assert 0.045 * rate <= frames <= 0.055 * rate


def test_disable_fades_to_silence():
    with sheen.Effect(48000) as fx:
        fx.bypass = True
        fx.disable(0.01)
        out = fx.process(numpy.full((2000, 2), 0.5, numpy.float32))
        assert out[0, 0] > 0.4
        assert not numpy.any(out[600:])


@pytest.mark.parametrize("reset", [False, True])
def test_reset_empties_the_history(clip, reset):
    with sheen.Effect(clip["rate"]) as fx:
        fx.process(clip["float32"][0])
        if reset:
            fx.reset()
        tail = fx.process(numpy.zeros((3000, 2), numpy.float32))
        assert numpy.any(tail != 0) != reset


def test_spectrum_holds_the_left_input_and_output(clip):
    with sheen.Effect(clip["rate"]) as fx:
        fx.process(clip["float32"][0][: 3 * clip["rate"]])
        spectra = fx.spectrum()
    assert len(spectra) == 2
    for bins in spectra:
        assert bins.dtype == numpy.complex64 and bins.shape == (513,)
        assert bins[0].imag == 0 and bins[512].imag == 0
    level_in, level_out = (numpy.abs(b) for b in spectra)
    # Bin k is k * 24000 / 512 Hz. The clip stops at 11 kHz (bin 235); the
    # output carries the synthesised band above it.
    assert level_in[300:500].mean() < 1e-2 * level_in[20:200].mean()
    assert level_out[300:500].mean() > 5 * level_in[300:500].mean()


def test_closed_effect_refuses_every_use():
    fx = sheen.Effect(48000)
    with fx as entered:
        assert entered is fx and not fx.closed
    assert fx.closed
    block = numpy.zeros((4, 2), numpy.float32)
    uses = [lambda: fx.process(block), lambda: fx.bypass, lambda: fx.set_bypass(True),
            lambda: fx.fade_ms, lambda: fx.disable(1), fx.reset, fx.spectrum, fx.close,
            lambda: fx.__enter__()]
    for use in uses:
        with pytest.raises(ValueError, match="closed"):
            use()
    other = sheen.Effect(48000)
    other.close()
    with pytest.raises(ValueError, match="already closed"):
        other.close()


F32 = numpy.zeros((8, 2), numpy.float32)


@pytest.mark.parametrize("dtype, block, out, error, message", [
    (numpy.float32, F32.astype(numpy.float64), None, TypeError, "dtype float32, got float64"),
    (numpy.float32, F32.astype(">f4"), None, TypeError, "dtype float32, got >f4"),
    (numpy.int16, F32, None, TypeError, "dtype int16, got float32"),
    ("int24", F32, None, TypeError, "int32"),
    (numpy.float32, [[0.0, 0.0]], None, TypeError, "numpy array, got list"),
    (numpy.float32, numpy.zeros(8, numpy.float32), None, ValueError, r"shape \(n, 2\), got \(8,\)"),
    (numpy.float32, numpy.zeros((8, 3), numpy.float32), None, ValueError, "3 channels"),
    (numpy.float32, numpy.zeros((8, 1), numpy.float32), None, ValueError, r"got \(8, 1\)"),
    (numpy.float32, numpy.zeros((2, 8, 2), numpy.float32), None, ValueError, "shape"),
    (numpy.float32, F32, numpy.zeros((8, 2), numpy.float64), TypeError, "out must have dtype float32"),
    (numpy.float32, F32, numpy.zeros((9, 2), numpy.float32), ValueError, r"out has shape \(9, 2\)"),
    (numpy.float32, F32, numpy.zeros((8, 4), numpy.float32)[:, ::2], ValueError, "C-contiguous"),
    (numpy.float32, F32, numpy.zeros((8, 2), numpy.float32).T.copy().T, ValueError, "C-contiguous"),
    (numpy.float32, F32, "nope", TypeError, "out must be a numpy array"),
    ("int24", numpy.full((8, 2), 1 << 23, numpy.int32), None, ValueError, r"block\[0, 0\] = 8388608 .*24-bit"),
    ("int24", numpy.full((8, 2), -(1 << 23) - 1, numpy.int32), None, ValueError, "24-bit range"),
])
def test_refused_blocks(dtype, block, out, error, message):
    with sheen.Effect(48000, dtype) as fx:
        with pytest.raises(error, match=message):
            fx.process(block, out=out)


def test_read_only_out_refused():
    out = numpy.zeros((8, 2), numpy.float32)
    out.flags.writeable = False
    with sheen.Effect(48000) as fx, pytest.raises(ValueError, match="read-only"):
        fx.process(F32, out=out)


def test_24_bit_range_edges_accepted_and_output_sign_extended():
    edges = numpy.array([[-(1 << 23), (1 << 23) - 1]] * 4096, numpy.int32)
    with sheen.Effect(48000, "int24") as fx:
        fx.bypass = True
        assert numpy.array_equal(fx.process(edges), edges)
        fx.bypass = False
        out = fx.process(edges)
    assert out.min() >= -(1 << 23) and out.max() < (1 << 23) and out.min() < 0


def test_overlapping_out_reads_the_input_first():
    """out shifted by one frame over the block's own memory must see the block
    as it was, as a separate copy does."""
    x = numpy.random.default_rng(3).uniform(-0.5, 0.5, (2049, 2)).astype(numpy.float32)
    with sheen.Effect(48000) as fx:
        fx.bypass = True
        expected = x[1:].copy()
        buffer = x.copy()
        fx.process(buffer[1:], out=buffer[:-1])
        assert numpy.array_equal(buffer[:-1], expected)


@pytest.mark.parametrize("args, error, message", [
    ((0,), ValueError, "sample_rate"),
    ((-48000,), ValueError, "sample_rate"),
    ((1 << 31,), ValueError, "sample_rate"),
    ((1 << 70,), ValueError, "sample_rate"),
    ((48000.0,), TypeError, "sample_rate must be an integer"),
    ((48000, numpy.float64), TypeError, "dtype must be float32, int16 or int32"),
    ((48000, "int8"), TypeError, "dtype must be"),
    ((48000, "pcm"), TypeError, "dtype must be"),
])
def test_refused_construction(args, error, message):
    with pytest.raises(error, match=message):
        sheen.Effect(*args)


@pytest.mark.parametrize("call, error, message", [
    (lambda fx: setattr(fx, "fade_ms", -1), ValueError, "fade_ms"),
    (lambda fx: setattr(fx, "fade_ms", 1 << 40), ValueError, "fade_ms"),
    (lambda fx: setattr(fx, "fade_ms", 2.5), TypeError, "fade_ms must be an integer"),
    (lambda fx: fx.disable(-0.5), ValueError, "seconds >= 0"),
    (lambda fx: fx.disable(math.nan), ValueError, "seconds"),
    (lambda fx: fx.disable(math.inf), ValueError, "seconds"),
    (lambda fx: fx.disable("soon"), TypeError, "seconds must be a number"),
])
def test_refused_controls(call, error, message):
    with sheen.Effect(48000) as fx:
        with pytest.raises(error, match=message):
            call(fx)
        assert fx.fade_ms == 600


def test_properties():
    with sheen.Effect(44100, numpy.int16) as fx:
        assert (fx.sample_rate, fx.dtype, fx.latency) == (44100, numpy.dtype(numpy.int16), 1536)
        assert not fx.bypass
        assert fx.process(numpy.zeros((0, 2), numpy.int16)).shape == (0, 2)
    assert sheen.Effect(48000, "int24").dtype == numpy.int32
