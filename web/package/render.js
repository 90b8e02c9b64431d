// Offline render of a whole decoded file, the way `sheen enhance` runs it:
// stereo into the effect (mono doubled), the effect's delay removed by
// feeding as many zero frames after the input, and the result as long as the
// input (mono written back as the left output). In bypass nothing is delayed.
//
// Each render runs on an effect of its own, and so on a module instance of
// its own with a fresh band-limit detector: every render of the same input
// gives the same bits, those of the program.

import { LATENCY_FRAMES, MAX_PIECE_FRAMES } from './interface.js';
import { checkSampleRate, loadModule, SheenEffect } from './effect.js';

// Decoded float samples to 16-bit: the nearest integer of x * 32768, saturated.
// A 16-bit file decodes to s / 32768 exactly, so this gives its samples back.
export function floatToInt16(x) {
  const v = Math.round(x * 32768);
  return v > 32767 ? 32767 : v < -32768 ? -32768 : v;
}

// The channels and rate of an AudioBuffer-like object or of { channels, sampleRate }.
function channelsOf(where, input, sampleRate) {
  let channels;
  if (input && typeof input.getChannelData === 'function' && Number.isInteger(input.numberOfChannels)) {
    channels = [];
    for (let c = 0; c < input.numberOfChannels; ++c) channels.push(input.getChannelData(c));
    sampleRate = sampleRate ?? input.sampleRate;
  } else if (Array.isArray(input)) {
    channels = input;
  } else {
    throw new TypeError(`${where}: input must be an AudioBuffer or an array of one or two channels`);
  }
  if (channels.length !== 1 && channels.length !== 2)
    throw new RangeError(`${where}: mono or stereo only, not ${channels.length} channels`);
  const isSamples = (c) => c instanceof Float32Array || c instanceof Int16Array;
  if (!channels.every(isSamples))
    throw new TypeError(`${where}: every channel must be a Float32Array or an Int16Array`);
  if (channels.length === 2 && channels[0].length !== channels[1].length)
    throw new RangeError(`${where}: channels differ in length (${channels[0].length} and ${channels[1].length})`);
  checkSampleRate(where, sampleRate);
  return { channels, sampleRate };
}

const sampleAsFloat = (channel) => (channel instanceof Int16Array ? (i) => channel[i] / 32768 : (i) => channel[i]);
const sampleAsInt16 = (channel) => (channel instanceof Int16Array ? (i) => channel[i] : (i) => floatToInt16(channel[i]));

// Renders with a compiled module, synchronously. format: 'float32' (float
// in and out, `--format float`) or 'int16' (16-bit in and out, `--format
// pcm16`). Returns the output channels, as many as the input has.
export function renderOfflineSync(module, input, { sampleRate, format = 'float32', bypass = false,
  onProgress = null, progressEvery = 1 << 16 } = {}) {
  const where = 'renderOffline';
  const source = channelsOf(where, input, sampleRate);
  if (format !== 'float32' && format !== 'int16')
    throw new RangeError(`${where}: format must be 'float32' or 'int16', not ${JSON.stringify(format)}`);
  if (onProgress !== null && typeof onProgress !== 'function') throw new TypeError(`${where}: onProgress must be a function`);
  const int16 = format === 'int16';
  const frames = source.channels[0].length;
  const read = source.channels.map(int16 ? sampleAsInt16 : sampleAsFloat);
  const [readLeft, readRight] = read.length === 2 ? read : [read[0], read[0]];
  const effect = new SheenEffect(module, { sampleRate: source.sampleRate, format, layout: int16 ? 'interleaved' : 'planar' });
  try {
    if (bypass) effect.setBypass(true, { crossFade: false });
    const latency = bypass ? 0 : LATENCY_FRAMES;
    const total = frames + latency;
    const Out = int16 ? Int16Array : Float32Array;
    const out = source.channels.map(() => new Out(frames));
    const pieceIn = int16 ? new Int16Array(MAX_PIECE_FRAMES * 2)
      : [new Float32Array(MAX_PIECE_FRAMES), new Float32Array(MAX_PIECE_FRAMES)];
    const pieceOut = int16 ? new Int16Array(MAX_PIECE_FRAMES * 2)
      : [new Float32Array(MAX_PIECE_FRAMES), new Float32Array(MAX_PIECE_FRAMES)];
    let nextProgress = progressEvery;
    for (let fed = 0; fed < total;) {
      const n = Math.min(MAX_PIECE_FRAMES, total - fed);
      // Input frames past the end are the zeros that flush the tail.
      for (let i = 0; i < n; ++i) {
        const at = fed + i;
        const l = at < frames ? readLeft(at) : 0;
        const r = at < frames ? readRight(at) : 0;
        if (int16) {
          pieceIn[2 * i] = l;
          pieceIn[2 * i + 1] = r;
        } else {
          pieceIn[0][i] = l;
          pieceIn[1][i] = r;
        }
      }
      const inBlock = int16 ? pieceIn.subarray(0, 2 * n) : [pieceIn[0].subarray(0, n), pieceIn[1].subarray(0, n)];
      const outBlock = int16 ? pieceOut.subarray(0, 2 * n) : [pieceOut[0].subarray(0, n), pieceOut[1].subarray(0, n)];
      effect.process(inBlock, outBlock);
      // Effect output frame j is file frame j - latency.
      for (let i = 0; i < n; ++i) {
        const at = fed + i - latency;
        if (at < 0) continue;
        for (let c = 0; c < out.length; ++c) out[c][at] = int16 ? pieceOut[2 * i + c] : pieceOut[c][i];
      }
      fed += n;
      if (onProgress && (fed >= nextProgress || fed === total)) {
        onProgress(fed / total);
        nextProgress = fed + progressEvery;
      }
    }
    return out;
  } finally {
    effect.free();
  }
}

// The same with the package's module (or options.module), loaded on first use.
export async function renderOffline(input, options = {}) {
  return renderOfflineSync(await loadModule(options.module), input, options);
}

// A RIFF/WAVE file of the channels: 16-bit PCM for Int16Arrays, 32-bit IEEE
// float for Float32Arrays (what renderOffline returns).
export function encodeWav(channels, sampleRate) {
  if (!Array.isArray(channels) || channels.length < 1 || channels.length > 2)
    throw new TypeError('encodeWav: channels must be an array of one or two channels');
  const bits = channels[0] instanceof Int16Array ? 16 : channels[0] instanceof Float32Array ? 32 : 0;
  if (!bits || !channels.every((c) => c.constructor === channels[0].constructor && c.length === channels[0].length))
    throw new TypeError('encodeWav: channels must be Int16Arrays or Float32Arrays of one length');
  checkSampleRate('encodeWav', sampleRate);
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
