// Reads the sample data of a RIFF/WAVE file (16-bit PCM or 32-bit float), for
// comparing the page's files with the command-line program's bit for bit; and
// compares decoded stereo samples the same way.
import { readFileSync } from 'node:fs';

export function readWav(path) {
  const bytes = readFileSync(path);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag = (at) => bytes.toString('latin1', at, at + 4);
  if (tag(0) !== 'RIFF' || tag(8) !== 'WAVE') throw new Error(`${path}: not a WAVE file`);
  let format = null;
  for (let at = 12; at + 8 <= bytes.length;) {
    const id = tag(at);
    const size = view.getUint32(at + 4, true);
    const body = at + 8;
    if (id === 'fmt ') {
      let code = view.getUint16(body, true);
      if (code === 0xfffe) code = view.getUint16(body + 24, true);  // extensible: subformat
      format = { code, channels: view.getUint16(body + 2, true),
        sampleRate: view.getUint32(body + 4, true), bits: view.getUint16(body + 14, true) };
    } else if (id === 'data') {
      if (!format) throw new Error(`${path}: data before fmt`);
      const data = bytes.subarray(body, body + size);
      return { ...format, data, frames: size / (format.channels * format.bits / 8) };
    }
    at = body + size + (size & 1);
  }
  throw new Error(`${path}: no data chunk`);
}

// The first differing sample of two files' data, or null when the data is equal.
export function firstDifference(a, b) {
  if (a.channels !== b.channels || a.bits !== b.bits || a.sampleRate !== b.sampleRate)
    return `formats differ: ${JSON.stringify([a.channels, a.bits, a.sampleRate])} vs ` +
      JSON.stringify([b.channels, b.bits, b.sampleRate]);
  if (a.data.length !== b.data.length) return `lengths differ: ${a.frames} vs ${b.frames} frames`;
  const step = a.bits / 8;
  for (let i = 0; i < a.data.length; i += step) {
    if (a.data.compare(b.data, i, i + step, i, i + step) !== 0) {
      const sample = i / step;
      const read = (d) => (step === 2 ? d.readInt16LE(i) : d.readFloatLE(i));
      return `frame ${Math.floor(sample / a.channels)}, channel ${sample % a.channels}: ` +
        `${read(a.data)} vs ${read(b.data)}`;
    }
  }
  return null;
}

// The first frame t in [from, to) where a channel c of `out` ([left, right])
// is not exactly expected(c, t) (-0 and 0 differ), or null when none is.
export function firstMismatch(out, from, to, expected) {
  for (let t = from; t < to; ++t)
    for (let c = 0; c < 2; ++c)
      if (!Object.is(out[c][t], expected(c, t))) return `frame ${t}, channel ${c}: ${out[c][t]} vs ${expected(c, t)}`;
  return null;
}
