// A spectrum of the signal in the snapshot's packing, for when the engine
// does not run (bypass) and its own snapshot holds still: square-root Hann
// window over 1024 samples, unnormalised forward transform, element 0 DC,
// element 1 Nyquist, then real/imaginary pairs of bins 1..511.

const N = 1024;
const window = new Float64Array(N);
for (let n = 0; n < N; ++n) window[n] = Math.sin(Math.PI * n / N);
const cosTable = new Float64Array(N / 2);
const sinTable = new Float64Array(N / 2);
for (let k = 0; k < N / 2; ++k) {
  cosTable[k] = Math.cos(2 * Math.PI * k / N);
  sinTable[k] = -Math.sin(2 * Math.PI * k / N);
}
const bitReversed = new Uint16Array(N);
for (let i = 0, bits = Math.log2(N); i < N; ++i) {
  let r = 0;
  for (let b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
  bitReversed[i] = r;
}

export const ANALYSIS_LENGTH = N;

// ring: the latest samples in a circular buffer of N, the oldest at `start`.
// Writes the packed spectrum of N / 2 + 1 bins into into[offset..offset+N).
export function packedSpectrum(ring, start, into, offset, re = new Float64Array(N), im = new Float64Array(N)) {
  for (let n = 0; n < N; ++n) {
    const at = bitReversed[n];
    re[at] = ring[(start + n) % N] * window[n];
    im[at] = 0;
  }
  for (let size = 2; size <= N; size *= 2) {
    const half = size / 2;
    const step = N / size;
    for (let first = 0; first < N; first += size) {
      for (let j = 0; j < half; ++j) {
        const a = first + j;
        const b = a + half;
        const c = cosTable[j * step];
        const s = sinTable[j * step];
        const tr = re[b] * c - im[b] * s;
        const ti = re[b] * s + im[b] * c;
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
    }
  }
  into[offset] = re[0];
  into[offset + 1] = re[N / 2];
  for (let k = 1; k < N / 2; ++k) {
    into[offset + 2 * k] = re[k];
    into[offset + 2 * k + 1] = im[k];
  }
}
