#!/usr/bin/env python3
"""Writes the seed corpus of the interface fuzzer (tests/fuzz/corpus/).

Each seed is a short call sequence in the byte encoding that
api_sequence.cpp decodes; the indices below refer to its value tables.
Usage: make_corpus.py [output directory]
"""
import os
import random
import struct
import sys

INIT, REINIT, PROCESS, SETPARAM, GETPARAM, DISABLE, PURGE, SNAPSHOT, FREE, PATHS, WARMUP = (
    0, 1, 2, 4, 5, 6, 7, 8, 9, 14, 15)

BITS = {16: 0, 24: 1, 32: 2, 0: 6, 8: 7, 20: 10, 64: 16}
CHANNELS = {2: 0, 0: 4, 1: 5, 6: 7}
RATES = {48000: 0, 44100: 1, 96000: 2, 8000: 3, 1: 4, 0: 5, -1: 6, -48000: 7,
         192000: 8, 22050: 9, -2**31: 10, 2**31 - 1: 11}
FRAMES = {0: 0, 1: 1, 2: 2, 7: 3, 511: 4, 512: 5, 513: 6, 1023: 7, 1024: 8, 1025: 9,
          2048: 10, 3000: 11, 4097: 12}
IDS = {"bypass": 0, "fade": 1, "reset": 2, "zero": 6, "two": 7, "bypass+1": 8,
       "fade^1": 9, "flag": 10, "minus1": 11}
VALUES = {0: 0, 1: 1, 0x10000: 2, 0x10001: 3, -1: 4, -2**31: 5, 2**31 - 1: 6, 600: 7,
          250: 9, -600: 10, 0x7FFF0001: 11, 2: 12, 3: 13}
SECONDS = {"nan": 0, "-nan": 1, "inf": 2, "-inf": 3, 0.0: 4, "-0": 5, -1.0: 6,
           "denorm": 7, 1e-30: 9, 1e30: 10, 0.001: 11, 0.01: 12, 0.5: 13, 3.0: 14}
SILENCE, DC, NOISE, SINE, SPECIALS, SPIKES, TONES = range(7)
RAW = 0x80
AMP = {"nan": 0, "inf": 2, "-inf": 3, "max": 4, "denorm": 6, 1e4: 8, 1e5: 10,
       4.04: 11, 1.0: 13, 0.0: 15, 0.5: 17}


def op(kind, slot=0):
    return bytes([(slot << 4) | kind])


def pick(table, key, raw_format=None):
    if key in table:
        return bytes([table[key]])
    return bytes([255]) + struct.pack(raw_format, key)


def init(bits=16, channels=2, interleaved=True, rate=48000, slot=0, kind=INIT):
    return (op(kind, slot) + pick(BITS, bits, "B") + pick(CHANNELS, channels, "B")
            + bytes([0 if interleaved else 200]) + pick(RATES, rate, "<i"))


def reinit(**kw):
    return init(kind=REINIT, **kw)


def process(frames, source=NOISE, amp=1.0, level=60, in_place=False, slot=0, high=0):
    out = op(PROCESS, slot)
    out += pick(FRAMES, frames, "<H")
    out += bytes([0x80]) + struct.pack("<H", high) if high else bytes([0])
    # Refused calls read their buffer sizes from the same bytes; these stay
    # small either way.
    out += bytes([1 if in_place else 0, source])
    out += pick(AMP, amp, "<f")
    if source & 0x7F in (NOISE, SINE):
        out += bytes([level])
    out += bytes([7]) + struct.pack("<I", 0x9E3779B9)
    return out


def setparam(ident, value=0, null=False, slot=0):
    out = op(SETPARAM, slot) + pick(IDS, ident, "<i") + pick(VALUES, value, "<i")
    if ident not in ("bypass", "fade"):
        out += bytes([0 if null else 1])
    return out


def getparam(ident, slot=0):
    return op(GETPARAM, slot) + pick(IDS, ident, "<i")


def disable(seconds, slot=0):
    return op(DISABLE, slot) + pick(SECONDS, seconds, "<f")


def purge(slot=0):
    return op(PURGE, slot)


def snapshot(with_length=True, slot=0):
    return op(SNAPSHOT, slot) + bytes([1 if with_length else 0])


def warmup(cutoff_hz, level=100, length=0, slot=0):
    """Long band-limited tones up to cutoff_hz (10 to 20 kHz at 48 kHz)."""
    step = max(0, min(255, round((cutoff_hz - 10000) / 13000 / 0.003) - 1))
    return op(WARMUP, slot) + bytes([length, level, step])


def free(slot=0):
    return op(FREE, slot)


def paths(stage=0, fft=0, kernel=0, batch=0):
    """Instruction-set paths: stage 0 portable, 1 AVX2; fft 0 portable, 1 SSE2,
    2 AVX2; kernel 0 scalar, 1 SSE2, 2 AVX; batch math 0 one at a time, 1 AVX2."""
    return op(PATHS) + bytes([stage | fft << 2 | kernel << 4 | batch << 6])


def seeds():
    s = {}
    for bits in (16, 24, 32):
        for interleaved in (True, False):
            name = "format_%d_%s" % (bits, "interleaved" if interleaved else "planar")
            s[name] = (init(bits, interleaved=interleaved) + process(4097, NOISE, level=80)
                       + process(1024, SINE, level=150, in_place=True) + snapshot()
                       + process(513, SPIKES, amp=1.0) + free())
    s["float_specials_processed"] = (init(32) + process(2048, SPECIALS) + snapshot()
                                     + process(1024, DC, amp="inf") + process(1024, DC, amp="max"))
    s["float_specials_bypass"] = (init(32) + setparam("bypass", 1) + process(1024, SPECIALS)
                                  + setparam("bypass", 0) + process(1024, SPECIALS))
    s["float_huge_noise"] = init(32, interleaved=False) + process(3000, NOISE, amp=1e5, level=255)
    s["float_loud_sine"] = init(32) + process(4097, SINE, amp=1e4, level=255)
    s["float_denormals"] = init(32) + process(2048, DC, amp="denorm") + snapshot()
    s["crossfade_to_bypass"] = (init(16) + setparam("fade", 2) + setparam("bypass", 0x10001)
                                + process(1024, NOISE) + getparam("bypass")
                                + setparam("bypass", 0x10000) + process(1024, SINE))
    s["crossfade_fade_times"] = (init(24) + setparam("fade", 0) + setparam("bypass", 0x10001)
                                 + process(7) + setparam("fade", -600) + setparam("bypass", 0x10000)
                                 + process(7) + setparam("fade", 2**31 - 1) + getparam("fade")
                                 + setparam("bypass", 0x10001) + process(1025))
    for seconds in ("nan", "-nan", "inf", "-inf", 0.0, "-0", -1.0, "denorm", 0.001, 1e30):
        name = "disable_%s" % str(seconds).replace("-", "minus_")
        s[name] = (init(32) + process(511, SINE) + disable(seconds) + process(1024, NOISE)
                   + setparam("bypass", 0x10000) + process(1024, NOISE))
    s["reinit_refused"] = (init(16) + process(512) + reinit(bits=20) + process(1024)
                           + getparam("fade") + snapshot() + reinit(bits=24, interleaved=False)
                           + process(1024))
    s["reinit_channels"] = (init(32) + reinit(bits=32, channels=1) + process(0) + process(7)
                            + reinit(bits=32, channels=6) + reinit(bits=16, channels=2)
                            + process(2048))
    s["init_refused"] = (init(8) + process(1024) + init(64) + init(16, channels=1)
                         + init(0, channels=0) + getparam("bypass") + disable(0.5) + purge()
                         + snapshot() + snapshot(False) + setparam("reset", null=True) + free())
    s["null_instance_calls"] = (init(16) + process(1024, slot=1) + setparam("bypass", 1, slot=1)
                                + getparam("fade", slot=1) + disable("nan", slot=1)
                                + purge(slot=1) + snapshot(slot=1) + reinit(bits=16, slot=1)
                                + free(slot=1) + process(1024))
    for rate in (0, -1, -2**31, 2**31 - 1, 1):
        name = "rate_%s" % str(rate).replace("-", "minus_")
        s[name] = (init(16, rate=rate) + process(1024) + setparam("bypass", 0x10001)
                   + process(2048) + disable(0.5) + process(512)
                   + setparam("bypass", 0x10000) + process(1024))
    s["frame_counts_high_bits"] = (init(24) + process(1, high=0x7FFF) + process(0, high=1)
                                   + process(4097, high=0xFFFF) + process(2, high=0x8000))
    s["frame_counts_small"] = init(16, interleaved=False) + b"".join(
        process(n, SINE) for n in (0, 1, 2, 7, 511, 512, 513, 1023))
    s["instances_interleaved"] = (init(16, slot=0) + init(24, slot=1, interleaved=False)
                                  + init(32, slot=2) + process(1024, slot=0)
                                  + process(1024, slot=1) + process(1024, slot=2)
                                  + free(slot=1) + process(1024, slot=1) + init(32, slot=1)
                                  + process(2048, slot=1) + purge(slot=0) + process(1024, slot=0))
    s["params_unknown"] = (init(16) + setparam("zero", 1, null=True) + setparam("two", 1)
                           + setparam("bypass+1", 1) + setparam("fade^1", 1, null=True)
                           + setparam("flag", 1) + setparam("reset", null=True)
                           + getparam("reset") + getparam("minus1") + getparam(12345678)
                           + setparam(-7, 3))
    s["params_bypass_bits"] = (init(32) + setparam("bypass", -1) + getparam("bypass")
                               + setparam("bypass", 0x7FFF0001) + process(1024)
                               + setparam("bypass", 2) + process(1024))
    s["raw_samples_16"] = init(16) + process(1024, NOISE | RAW) + bytes(range(256))
    s["raw_samples_24"] = init(24, interleaved=False) + process(1024, NOISE | RAW) + bytes(
        range(255, -1, -3))
    s["raw_samples_float"] = init(32) + process(1024, NOISE | RAW) + b"\x7f\xc0\x00\x00\x7f\x80\x00\x00\xff\xff\xff\xff\x00\x00\x80\x00"
    s["reset_mid_fade"] = (init(32) + setparam("bypass", 0x10001) + process(1024)
                           + setparam("reset", null=True) + purge() + process(2048)
                           + reinit(bits=32) + process(1024))
    for bits, interleaved, cutoff, rate in ((16, True, 15000, 48000), (24, False, 11000, 48000),
                                            (32, True, 19000, 48000), (32, False, 15000, 44100),
                                            (16, False, 12000, 96000), (24, True, 16000, 192000),
                                            (32, True, 15000, 8000)):
        name = "warmup_%d_%s_%d_at_%d" % (bits, "interleaved" if interleaved else "planar",
                                         cutoff, rate)
        s[name] = (init(bits, interleaved=interleaved, rate=rate) + warmup(cutoff, length=2)
                   + snapshot() + process(1024, TONES, level=100, in_place=True)
                   + process(4097, NOISE, level=100) + snapshot() + free())
    s["warmup_then_crossfade"] = (init(32) + warmup(14000, level=40) + setparam("fade", 20)
                                  + setparam("bypass", 0x10001) + process(2048, TONES)
                                  + setparam("bypass", 0x10000) + process(3000, TONES) + snapshot())
    s["warmup_loud"] = init(32) + warmup(17000, level=199, length=1) + process(4097, DC, amp=1e4)
    # The paths the CPU did not choose at load time, from the start and
    # switched in the middle of a stream.
    s["paths_portable_warmup"] = (init(16) + paths() + warmup(15000, length=1) + snapshot()
                                  + process(4097, TONES, level=100) + snapshot() + free())
    s["paths_sse2_planar_float"] = (init(32, interleaved=False) + paths(fft=1, kernel=1)
                                    + process(4097, NOISE, level=80) + setparam("bypass", 0x10001)
                                    + process(2048, SINE) + snapshot())
    s["paths_switched_mid_stream"] = (init(24) + process(2048, SINE) + paths()
                                      + process(2048, SINE) + paths(1, 1, 1, 1)
                                      + process(2048, NOISE) + paths(0, 2, 2, 0)
                                      + warmup(12000) + process(1024, TONES) + snapshot())
    rng = random.Random(1223)
    for i in range(8):
        s["random_%d" % i] = bytes([0x00]) + bytes(rng.randrange(256) for _ in range(96))
    return s


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "corpus")
    os.makedirs(out_dir, exist_ok=True)
    for name, data in sorted(seeds().items()):
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
