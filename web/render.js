// Offline render of a whole decoded file, the way `sheen enhance` runs it:
// stereo into the effect (mono doubled), the 1536-frame delay removed by
// feeding as many zero frames after the input, and the result as long as the
// input (mono written back as the left output). In bypass nothing is delayed.

import { LATENCY_FRAMES, MAX_PIECE_FRAMES, SheenEffect } from './effect.js';

// Decoded float samples to 16-bit: the nearest integer of x * 32768, saturated.
// A 16-bit file decodes to s / 32768 exactly, so this gives its samples back.
export function floatToInt16(x) {
  const v = Math.round(x * 32768);
  return v > 32767 ? 32767 : v < -32768 ? -32768 : v;
}

// channels: one or two Float32Arrays of equal length. bits: 32 or 16.
// Returns the output channels (Float32Array, or Int16Array for 16 bits).
export function renderFile(module, { channels, sampleRate, bits = 32, bypass = false,
  onProgress = null, progressEvery = 1 << 16 }) {
  if (channels.length !== 1 && channels.length !== 2) throw new RangeError('mono or stereo only');
  const frames = channels[0].length;
  const left = channels[0];
  const right = channels.length === 2 ? channels[1] : channels[0];
  const effect = new SheenEffect(module, { bits, sampleRate });
  try {
    if (bypass) effect.setBypass(true, false);  // at once, no cross-fade
    const latency = bypass ? 0 : LATENCY_FRAMES;
    const total = frames + latency;
    const Out = bits === 16 ? Int16Array : Float32Array;
    const out = channels.map(() => new Out(frames));
    const pieceIn = bits === 16 ? new Int16Array(MAX_PIECE_FRAMES * 2)
      : [new Float32Array(MAX_PIECE_FRAMES), new Float32Array(MAX_PIECE_FRAMES)];
    const pieceOut = bits === 16 ? new Int16Array(MAX_PIECE_FRAMES * 2)
      : [new Float32Array(MAX_PIECE_FRAMES), new Float32Array(MAX_PIECE_FRAMES)];
    let nextProgress = progressEvery;
    for (let fed = 0; fed < total;) {
      const n = Math.min(MAX_PIECE_FRAMES, total - fed);
      // Input frames past the end are the zeros that flush the tail.
      for (let i = 0; i < n; ++i) {
        const at = fed + i;
        const l = at < frames ? left[at] : 0;
        const r = at < frames ? right[at] : 0;
        if (bits === 16) {
          pieceIn[2 * i] = floatToInt16(l);
          pieceIn[2 * i + 1] = floatToInt16(r);
        } else {
          pieceIn[0][i] = l;
          pieceIn[1][i] = r;
        }
      }
      if (bits === 16) effect.processInt16(pieceIn, 0, pieceOut, 0, n);
      else effect.processFloat(pieceIn, 0, pieceOut, 0, n);
      // Effect output frame j is file frame j - latency.
      for (let i = 0; i < n; ++i) {
        const at = fed + i - latency;
        if (at < 0) continue;
        for (let c = 0; c < out.length; ++c)
          out[c][at] = bits === 16 ? pieceOut[2 * i + c] : pieceOut[c][i];
      }
      fed += n;
      if (onProgress && (fed >= nextProgress || fed === total)) {
        onProgress(fed / total);
        nextProgress = fed + progressEvery;
      }
    }
    return out;
  } finally {
    effect.dispose();
  }
}

// A RIFF/WAVE file of the channels: 16-bit PCM or 32-bit IEEE float.
export function encodeWav(channels, sampleRate, bits) {
  const channelCount = channels.length;
  const frames = channels[0].length;
  const bytesPerSample = bits === 16 ? 2 : 4;
  const dataBytes = frames * channelCount * bytesPerSample;
  const isFloat = bits !== 16;
  const fmtBytes = isFloat ? 18 : 16;
  const factBytes = isFloat ? 12 : 0;
  const headerBytes = 12 + 8 + fmtBytes + factBytes + 8;
  const buffer = new ArrayBuffer(headerBytes + dataBytes + (dataBytes & 1));
  const view = new DataView(buffer);
  let at = 0;
  const tag = (text) => { for (let i = 0; i < 4; ++i) view.setUint8(at++, text.charCodeAt(i)); };
  const u32 = (v) => { view.setUint32(at, v, true); at += 4; };
  const u16 = (v) => { view.setUint16(at, v, true); at += 2; };
  tag('RIFF'); u32(buffer.byteLength - 8); tag('WAVE');
  tag('fmt '); u32(fmtBytes);
  u16(isFloat ? 3 : 1); u16(channelCount); u32(sampleRate);
  u32(sampleRate * channelCount * bytesPerSample); u16(channelCount * bytesPerSample);
  u16(bytesPerSample * 8);
  if (isFloat) {
    u16(0);
    tag('fact'); u32(4); u32(frames);
  }
  tag('data'); u32(dataBytes);
  if (isFloat) {
    for (let i = 0; i < frames; ++i)
      for (let c = 0; c < channelCount; ++c) { view.setFloat32(at, channels[c][i], true); at += 4; }
  } else {
    for (let i = 0; i < frames; ++i)
      for (let c = 0; c < channelCount; ++c) { view.setInt16(at, channels[c][i], true); at += 2; }
  }
  return buffer;
}
