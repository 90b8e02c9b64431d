"""sheen: stereo audio enhancement for numpy arrays.

``enhance(x, sample_rate)`` runs a whole signal through the effect and returns
it aligned with the input, bit for bit what ``sheen enhance --format float``
writes for the same samples. ``Effect`` is the effect as a stream for hosts
and experiments, block by block. See docs/python.md.
"""

import operator

import numpy

from . import _sheen

__all__ = ["Effect", "enhance", "LATENCY"]
__version__ = _sheen.VERSION

#: Frames the processed output lags its input.
LATENCY = _sheen.LATENCY

_MAX_BLOCK = 1 << 20

# Sample type codes of the native module, by the array dtype a block has.
_TYPE_CODES = {numpy.dtype(numpy.float32): 0, numpy.dtype(numpy.int16): 1, numpy.dtype(numpy.int32): 2}
_DTYPES = {code: dtype for dtype, code in _TYPE_CODES.items()}


def _index(value, name):
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, got {type(value).__name__}") from None


def _int32_in(value, name, low):
    """An integer argument that the C interface takes as int32, low..2**31-1."""
    value = _index(value, name)
    if not low <= value <= 2**31 - 1:
        raise ValueError(f"{name} must be {low}..{2**31 - 1}, got {value}")
    return value


def _type_code(dtype):
    if isinstance(dtype, str) and dtype == "int24":
        return 2
    try:
        code = _TYPE_CODES.get(numpy.dtype(dtype))
    except TypeError:
        code = None
    if code is None:
        raise TypeError(
            "dtype must be float32, int16 or int32 (24-bit samples; also spelt 'int24'), "
            f"got {dtype!r}"
        )
    return code


class Effect:
    """One effect instance for one stereo stream.

    ``Effect(sample_rate, dtype=numpy.float32)``: dtype is the sample type of
    every block, ``float32``, ``int16``, or ``int32`` (alias ``"int24"``) for
    24-bit samples: each int32 holds one sample in its low 24 bits,
    sign-extended (-8388608..8388607); a value outside that range is refused.

    Output lags input by ``latency`` (1536) frames. Use it as a context
    manager or call ``close()``; a closed Effect raises ValueError on any use,
    including a second ``close()``. One Effect must not be used from two
    threads at once (calls on it are serialised); different Effects run in
    parallel, with the GIL released while they process.
    """

    latency = LATENCY

    def __init__(self, sample_rate, dtype=numpy.float32):
        rate = _int32_in(sample_rate, "sample_rate", 1)
        self._fx = _sheen._Effect(rate, _type_code(dtype))

    def process(self, block, out=None):
        """Processes an (n, 2) block of the Effect's dtype, any n.

        Returns the processed block, a new array, or ``out`` when given: an
        (n, 2) C-contiguous writable array of the same dtype, which may be
        ``block`` itself (in place). A non-contiguous block is copied first.
        The output is the same however a stream is cut into blocks.
        """
        if not isinstance(block, numpy.ndarray):
            raise TypeError(f"block must be a numpy array, got {type(block).__name__}")
        return self._fx.process(block, out)

    @property
    def bypass(self):
        """The mode in force: True passes the input through unchanged.

        Setting it switches at once, without a cross-fade; ``set_bypass``
        cross-fades."""
        return self._fx.get_bypass()

    @bypass.setter
    def bypass(self, on):
        self._fx.set_bypass(bool(on), False)

    def set_bypass(self, on, *, crossfade=True):
        """Switches to bypass (on) or processing. With crossfade the output
        fades down over half of ``fade_ms``, the mode switches with the
        engine reset, and it fades back up; ``bypass`` reads the old mode
        until the switch."""
        self._fx.set_bypass(bool(on), bool(crossfade))

    @property
    def fade_ms(self):
        """Whole milliseconds a cross-fade takes, down and up together
        (default 600); used from the next ``set_bypass``."""
        return self._fx.get_fade_ms()

    @fade_ms.setter
    def fade_ms(self, ms):
        self._fx.set_fade_ms(_int32_in(ms, "fade_ms", 0))

    def disable(self, seconds):
        """Fades the output to silence over ``seconds`` (0 at once) and keeps
        it silent until the next ``set_bypass``."""
        try:
            seconds = float(seconds)
        except (TypeError, ValueError):
            raise TypeError(f"seconds must be a number, got {type(seconds).__name__}") from None
        self._fx.disable(seconds)

    def reset(self):
        """Empties the engine's history; mode, fades and fade time stay."""
        self._fx.reset()

    def spectrum(self):
        """The snapshot of the latest engine frame (updated every 512
        frames): ``(input, output)``, two complex64 arrays of 513 bins (DC
        to Nyquist) of the left channel, the output before its inverse
        transform."""
        return self._fx.spectrum()

    @property
    def sample_rate(self):
        return self._fx.sample_rate

    @property
    def dtype(self):
        return _DTYPES[self._fx.type_code]

    @property
    def closed(self):
        return self._fx.closed

    def close(self):
        """Frees the instance. Raises ValueError if it is already closed."""
        self._fx.close()

    def __enter__(self):
        if self._fx.closed:
            raise ValueError("the Effect is closed")
        return self

    def __exit__(self, *exc):
        if not self._fx.closed:
            self._fx.close()
        return False

    def __repr__(self):
        state = "closed" if self.closed else f"bypass={self.bypass}"
        return f"<sheen.Effect {self.sample_rate} Hz {self.dtype.name} {state}>"


def enhance(x, sample_rate, *, block=480):
    """Enhances a whole signal; returns float32 of x's shape.

    x: float32 or float64 (rounded to float32), shape (n,) or (n, 1) for
    mono, (n, 2) for stereo. The result is aligned with x and as long: the
    effect's delay removed and its tail flushed, bit for bit what ``sheen
    enhance --format float --block N`` writes for the same samples (mono runs
    as equal left and right channels and returns the left one).

    Every call runs as the program runs each file, in a process of its own:
    the band-limit detector, whose state all instances share, starts from its
    initial state. A call waits until no ``Effect`` is inside ``process``,
    keeps them waiting while it runs and then restores the detector's state
    for them, so neither changes the other's output. Calls on several threads
    therefore run one at a time; use processes to run them in parallel.
    """
    if not isinstance(x, numpy.ndarray):
        raise TypeError(f"x must be a numpy array, got {type(x).__name__}")
    if x.dtype.kind != "f" or x.dtype.itemsize not in (4, 8):
        raise TypeError(
            f"x must hold float32 or float64 samples, got {x.dtype}; scale integer PCM "
            "to float first (for example int16 / 32768)"
        )
    if x.ndim == 2 and x.shape[1] > 2:
        raise ValueError(f"x has {x.shape[1]} channels; the effect takes one or two")
    if not (x.ndim == 1 or (x.ndim == 2 and x.shape[1] in (1, 2))):
        raise ValueError(f"x must have shape (n,), (n, 1) or (n, 2), got {x.shape}")
    rate = _int32_in(sample_rate, "sample_rate", 1)
    block = _index(block, "block")
    if not 1 <= block <= _MAX_BLOCK:
        raise ValueError(f"block must be 1..{_MAX_BLOCK} frames, got {block}")
    mono = x.ndim == 1 or x.shape[1] == 1
    samples = numpy.ascontiguousarray(x.reshape(-1) if mono else x, dtype=numpy.float32)
    padded = _sheen.enhance_raw(samples, rate, block)
    if mono:
        return numpy.ascontiguousarray(padded[LATENCY:, 0]).reshape(x.shape)
    return padded[LATENCY:]
