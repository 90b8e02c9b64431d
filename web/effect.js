// The effect's nine functions on a WebAssembly instance of its own. Used by
// the real-time worklet, the offline render worker and the node tests; it
// needs nothing but the WebAssembly API.
//
// Every SheenEffect owns one module instance and so one memory and one
// band-limit detector, the way a freshly loaded library has: an offline render
// gives the bits of `sheen enhance` run on the same file.

import {
  CROSS_FADE_FLAG, LATENCY_FRAMES, MAX_PIECE_FRAMES, PARAM_BYPASS, PARAM_FADE_TIME, PARAM_RESET_ENGINE,
  SNAPSHOT_LENGTH,
} from './interface.js';

export {
  CROSS_FADE_FLAG, LATENCY_FRAMES, MAX_PIECE_FRAMES, PARAM_BYPASS, PARAM_FADE_TIME, PARAM_RESET_ENGINE,
  SNAPSHOT_LENGTH,
};

const EXPORT_NAMES = ['InitEffect', 'ReinitEffect', 'Process', 'SetParam', 'GetParam', 'Disable',
  'PurgeBuffer', 'Deallocate', 'GetSpecBufAdress'];

// Compiles the module once; instances are cheap to make from it.
export function compileEffectModule(bytes) {
  return new WebAssembly.Module(bytes);
}

export class SheenEffect {
  // bits: 32 (float, two planes) or 16 (interleaved 16-bit integers).
  constructor(module, { bits = 32, sampleRate = 48000 } = {}) {
    if (bits !== 32 && bits !== 16) throw new RangeError('bits must be 16 or 32');
    const instance = new WebAssembly.Instance(module, {});
    const e = instance.exports;
    for (const name of EXPORT_NAMES) {
      if (typeof e[name] !== 'function') throw new Error(`module lacks ${name}`);
    }
    e._initialize();  // static constructors: kernel table, FFT tables, detector
    this.exports = e;
    this.bits = bits;
    this.sampleRate = sampleRate;
    this.handle = e.InitEffect(bits, 2, bits === 16 ? 1 : 0, sampleRate);
    if (!this.handle) throw new Error('InitEffect refused the stream');
    // All buffers are taken now; processing allocates nothing.
    const bytesPerFrame = bits === 16 ? 4 : 8;
    this.inPtr = e.malloc(MAX_PIECE_FRAMES * bytesPerFrame);
    this.outPtr = e.malloc(MAX_PIECE_FRAMES * bytesPerFrame);
    this.scratchPtr = e.malloc(4 * 4 + 4);  // two plane-pointer tables, one int32
    if (!this.inPtr || !this.outPtr || !this.scratchPtr) throw new Error('module memory exhausted');
    const buffer = e.memory.buffer;  // fixed size: these views stay valid
    const u32 = new Uint32Array(buffer);
    const planeBytes = MAX_PIECE_FRAMES * 4;
    this.inPlanes = this.scratchPtr;
    this.outPlanes = this.scratchPtr + 8;
    this.lengthPtr = this.scratchPtr + 16;
    u32[this.inPlanes >> 2] = this.inPtr;
    u32[(this.inPlanes >> 2) + 1] = this.inPtr + planeBytes;
    u32[this.outPlanes >> 2] = this.outPtr;
    u32[(this.outPlanes >> 2) + 1] = this.outPtr + planeBytes;
    if (bits === 32) {
      this.in = [new Float32Array(buffer, this.inPtr, MAX_PIECE_FRAMES),
        new Float32Array(buffer, this.inPtr + planeBytes, MAX_PIECE_FRAMES)];
      this.out = [new Float32Array(buffer, this.outPtr, MAX_PIECE_FRAMES),
        new Float32Array(buffer, this.outPtr + planeBytes, MAX_PIECE_FRAMES)];
    } else {
      this.in16 = new Int16Array(buffer, this.inPtr, MAX_PIECE_FRAMES * 2);
      this.out16 = new Int16Array(buffer, this.outPtr, MAX_PIECE_FRAMES * 2);
    }
    const snapshotPtr = e.GetSpecBufAdress(this.handle, this.lengthPtr);
    this.snapshot = new Float32Array(buffer, snapshotPtr, SNAPSHOT_LENGTH);
  }

  // Float streams: processes `frames` (at most MAX_PIECE_FRAMES) frames from
  // inputs[0..1] starting at inOffset into outputs[0..1] at outOffset.
  processFloat(inputs, inOffset, outputs, outOffset, frames) {
    this.in[0].set(inputs[0].subarray(inOffset, inOffset + frames));
    this.in[1].set(inputs[1].subarray(inOffset, inOffset + frames));
    const rc = this.exports.Process(this.inPlanes, this.outPlanes, this.handle, frames);
    outputs[0].set(this.out[0].subarray(0, frames), outOffset);
    outputs[1].set(this.out[1].subarray(0, frames), outOffset);
    return rc;
  }

  // 16-bit streams: interleaved Int16Array in and out, offsets in frames.
  processInt16(input, inOffset, output, outOffset, frames) {
    this.in16.set(input.subarray(inOffset * 2, (inOffset + frames) * 2));
    const rc = this.exports.Process(this.inPtr, this.outPtr, this.handle, frames);
    output.set(this.out16.subarray(0, frames * 2), outOffset * 2);
    return rc;
  }

  setParam(identifier, value) {
    const i32 = new Int32Array(this.exports.memory.buffer, this.lengthPtr, 1);
    i32[0] = value;
    return this.exports.SetParam(this.handle, identifier, this.lengthPtr);
  }

  getParam(identifier) { return this.exports.GetParam(this.handle, identifier); }

  // The effect's own bypass; with crossFade the output fades down, switches
  // and fades up over the fade time.
  setBypass(on, crossFade = true) {
    return this.setParam(PARAM_BYPASS, (on ? 1 : 0) | (crossFade ? CROSS_FADE_FLAG : 0));
  }

  get bypassed() { return this.getParam(PARAM_BYPASS) !== 0; }

  setFadeTime(milliseconds) { return this.setParam(PARAM_FADE_TIME, milliseconds | 0); }

  // A live view of the snapshot: packed spectrum of the latest frame's left
  // input (first half) and left output (second half).
  spectrum() { return this.snapshot; }

  dispose() {
    if (!this.handle) return;
    this.exports.Deallocate(this.handle);
    this.handle = 0;
  }
}
