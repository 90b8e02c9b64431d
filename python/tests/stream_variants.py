"""One stream through the effect, in one of several ways that must all give
the same bits; run in a fresh interpreter by the tests (conftest.fresh_stream).

Usage: stream_variants.py DTYPE VARIANT RATE IN.npy OUT.npy
IN is the stream's whole input; OUT receives the whole output stream.
"""

import ctypes
import os
import sys

import numpy

import sheen

BITS = {"float32": 32, "int16": 16, "int24": 24}
DTYPES = {"float32": numpy.float32, "int16": numpy.int16, "int24": "int24"}


def blocks(total, sizes):
    """(start, stop) of consecutive blocks cycling through sizes."""
    start, i = 0, 0
    while start < total:
        stop = min(total, start + sizes[i % len(sizes)])
        yield start, stop
        start, i = stop, i + 1


def host_blocks(fx, x):
    """Blocks of 480, as the program's host loop feeds them."""
    return numpy.concatenate([fx.process(x[a:b]) for a, b in blocks(len(x), [480])])


def one_call(fx, x):
    """The whole stream in one call: far above the C call's 65535 frames."""
    return fx.process(x)


def in_place_odd_blocks(fx, x):
    y = x.copy()
    for a, b in blocks(len(y), [1000, 7, 65537, 1, 4096]):
        block = y[a:b]
        assert fx.process(block, out=block) is block
    return y


def strided_input(fx, x):
    """Every block a non-contiguous view (every other column of a wider
    array), written into a preallocated out."""
    wide = numpy.zeros((len(x), 4), dtype=x.dtype)
    wide[:, ::2] = x
    out = numpy.empty_like(x)
    for a, b in blocks(len(x), [480, 333]):
        fx.process(wide[a:b, ::2], out=out[a:b])
    return out


def library(_, x, dtype_name, rate):
    """The C library itself, through ctypes, blocks of 480."""
    lib = ctypes.CDLL(os.environ["SHEEN_LIBRARY"])
    lib.InitEffect.restype = ctypes.c_void_p
    lib.InitEffect.argtypes = [ctypes.c_uint8, ctypes.c_uint8, ctypes.c_uint8, ctypes.c_int32]
    lib.Process.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32]
    lib.Deallocate.argtypes = [ctypes.c_void_p]
    if dtype_name == "int24":
        raw = numpy.ascontiguousarray(x.astype("<i4").view(numpy.uint8).reshape(-1, 2, 4)[:, :, :3])
    else:
        raw = numpy.ascontiguousarray(x)
    frame_bytes = raw.nbytes // len(x)
    fx = lib.InitEffect(BITS[dtype_name], 2, 1, rate)
    base = raw.ctypes.data
    for a, b in blocks(len(x), [480]):
        lib.Process(base + a * frame_bytes, base + a * frame_bytes, fx, b - a)
    lib.Deallocate(fx)
    if dtype_name == "int24":
        wide = numpy.zeros(raw.shape[:2] + (4,), dtype=numpy.uint8)
        wide[:, :, 1:] = raw  # sign-extend by shifting back down
        return wide.view("<i4").reshape(-1, 2) >> 8
    return raw


def main():
    dtype_name, variant, rate, source, target = sys.argv[1:]
    rate = int(rate)
    x = numpy.load(source)
    fx = sheen.Effect(rate, DTYPES[dtype_name])
    if variant == "library":
        y = library(fx, x, dtype_name, rate)
    else:
        y = globals()[variant](fx, x)
    fx.close()
    numpy.save(target, y)


if __name__ == "__main__":
    main()
