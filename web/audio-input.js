// Turns a chosen file into per-channel float samples equal to those the
// command-line program reads from it, so that a render here has its bits.
//
// WAV files are read here directly, integers scaled by the power of two of
// their width (16-bit s as s / 32768), floats taken as they are. Everything
// else goes through the browser's own decoder at the file's own sample rate;
// some decoders scale positive 16-bit samples by 1/32767 instead of 1/32768,
// and such a result is mapped back onto the 16-bit grid.

import { sniffSampleRate } from './sniff-rate.js';

const WAVE_FORMAT_PCM = 1;
const WAVE_FORMAT_IEEE_FLOAT = 3;
const WAVE_FORMAT_EXTENSIBLE = 0xfffe;

function tag(view, at) {
  return String.fromCharCode(view.getUint8(at), view.getUint8(at + 1), view.getUint8(at + 2),
    view.getUint8(at + 3));
}

// { channels: Float32Array[], sampleRate, bits } of a PCM or float WAV, or
// null when the file is not one this reader takes.
export function readWav(arrayBuffer) {
  const view = new DataView(arrayBuffer);
  if (view.byteLength < 12 || tag(view, 0) !== 'RIFF' || tag(view, 8) !== 'WAVE') return null;
  let format = null;
  for (let at = 12; at + 8 <= view.byteLength;) {
    const id = tag(view, at);
    const size = view.getUint32(at + 4, true);
    const body = at + 8;
    if (id === 'fmt ' && size >= 16 && body + size <= view.byteLength) {
      let code = view.getUint16(body, true);
      if (code === WAVE_FORMAT_EXTENSIBLE && size >= 26) code = view.getUint16(body + 24, true);
      format = { code, channelCount: view.getUint16(body + 2, true), sampleRate: view.getUint32(body + 4, true),
        blockAlign: view.getUint16(body + 12, true), bits: view.getUint16(body + 14, true) };
    } else if (id === 'data' && format) {
      return decodeData(view, body, Math.min(size, view.byteLength - body), format);
    }
    at = body + size + (size & 1);
  }
  return null;
}

function decodeData(view, start, size, { code, channelCount, sampleRate, blockAlign, bits }) {
  const isInt = code === WAVE_FORMAT_PCM && [8, 16, 24, 32].includes(bits);
  const isFloat = code === WAVE_FORMAT_IEEE_FLOAT && (bits === 32 || bits === 64);
  const bytes = bits / 8;
  if (!(isInt || isFloat) || channelCount < 1 || sampleRate <= 0 || blockAlign !== channelCount * bytes)
    return null;
  const frames = Math.floor(size / blockAlign);
  const channels = Array.from({ length: channelCount }, () => new Float32Array(frames));
  const read = {
    8: (at) => (view.getUint8(at) - 128) / 128,
    16: (at) => view.getInt16(at, true) / 32768,
    24: (at) => ((view.getUint8(at) | view.getUint8(at + 1) << 8 | view.getInt8(at + 2) << 16)) / 8388608,
    32: isFloat ? (at) => view.getFloat32(at, true) : (at) => Math.fround(view.getInt32(at, true)) / 2147483648,
    64: (at) => view.getFloat64(at, true),
  }[bits];
  for (let i = 0, at = start; i < frames; ++i) {
    for (let c = 0; c < channelCount; ++c, at += bytes) channels[c][i] = read(at);
  }
  return { channels, sampleRate, bits };
}

// A decoder that gave positive 16-bit samples as s / 32767: every positive
// value sits on that grid. Those are put back on the s / 32768 grid.
export function restoreSixteenBitGrid(channels) {
  let positives = 0;
  for (const channel of channels) {
    for (let i = 0; i < channel.length; ++i) {
      const x = channel[i];
      if (x <= 0) continue;
      const scaled = x * 32767;
      if (Math.abs(scaled - Math.round(scaled)) > 1e-3) return false;
      ++positives;
    }
  }
  if (positives === 0) return false;
  for (const channel of channels) {
    for (let i = 0; i < channel.length; ++i)
      if (channel[i] > 0) channel[i] = Math.round(channel[i] * 32767) / 32768;
  }
  return true;
}

// FLAC is lossless: every decoder, the browser's too, gives its exact samples.
function isFlac(arrayBuffer) {
  const bytes = new Uint8Array(arrayBuffer, 0, Math.min(4, arrayBuffer.byteLength));
  return String.fromCharCode(...bytes) === 'fLaC';
}

// { channels, sampleRate, note, source } for a file's bytes, source 'WAV'
// (read here), 'FLAC' or 'browser' (decoded by the browser, samples close to
// but not always those of another decoder); throws when the browser cannot
// decode it.
export async function readAudio(arrayBuffer) {
  const wav = readWav(arrayBuffer);
  if (wav) return { channels: wav.channels, sampleRate: wav.sampleRate, note: '', source: 'WAV' };
  const sniffed = sniffSampleRate(arrayBuffer);
  const rate = sniffed && sniffed >= 3000 && sniffed <= 768000 ? sniffed : 48000;
  // A context of the file's own rate: the decoder does not resample.
  const decoder = new OfflineAudioContext(1, 1, rate);
  const buffer = await decoder.decodeAudioData(arrayBuffer.slice(0));
  const channels = [];
  for (let c = 0; c < buffer.numberOfChannels; ++c) channels.push(buffer.getChannelData(c).slice());
  restoreSixteenBitGrid(channels);
  return { channels, sampleRate: buffer.sampleRate, source: isFlac(arrayBuffer) && sniffed ? 'FLAC' : 'browser',
    note: sniffed ? '' : ' (sample rate not found in the file: decoded at 48 kHz)' };
}
