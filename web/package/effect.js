// The effect's nine functions on a WebAssembly instance of its own, for any
// JavaScript context with the WebAssembly API (browser page, worker, audio
// worklet, node).
//
// Every SheenEffect owns one module instance and so one memory and one
// band-limit detector, the way a freshly loaded library has: two effects never
// share detector state, and an offline render gives the bits of `sheen
// enhance` run on the same file however many renders came before it.

import {
  CROSS_FADE_FLAG, LATENCY_FRAMES, MAX_PIECE_FRAMES, PARAM_BYPASS, PARAM_FADE_TIME, SNAPSHOT_LENGTH,
} from './interface.js';

const EXPORT_NAMES = ['InitEffect', 'ReinitEffect', 'Process', 'SetParam', 'GetParam', 'Disable',
  'PurgeBuffer', 'Deallocate', 'GetSpecBufAdress', 'malloc', 'free'];

const FORMATS = { float32: { bits: 32, Array: Float32Array }, int16: { bits: 16, Array: Int16Array } };
const LAYOUTS = ['planar', 'interleaved'];

// The rates the program takes; the engine is tuned for audio rates.
export const MIN_SAMPLE_RATE = 3000;
export const MAX_SAMPLE_RATE = 768000;
export const MAX_FADE_TIME_MS = 60000;

let defaultModule = null;

// Compiles the module from bytes, a Response, a URL (file: under node) or
// returns a compiled one as it is. Without a source: the package's own
// sheen-effect.wasm, compiled once per JavaScript context.
export async function loadModule(source) {
  if (source === undefined) {
    if (!defaultModule) {
      defaultModule = loadModule(new URL('./sheen-effect.wasm', import.meta.url));
      defaultModule.catch(() => { defaultModule = null; });  // a later call tries again
    }
    return defaultModule;
  }
  if (source instanceof WebAssembly.Module) return source;
  if (typeof source === 'string') source = new URL(source, typeof location !== 'undefined' ? location.href : undefined);
  if (source instanceof URL) {
    if (source.protocol === 'file:') {
      const { readFile } = await import('node:fs/promises');
      return WebAssembly.compile(await readFile(source));
    }
    const response = await fetch(source);
    if (!response.ok) throw new Error(`loadModule: ${source.href}: HTTP ${response.status}`);
    return WebAssembly.compile(await response.arrayBuffer());
  }
  if (typeof Response !== 'undefined' && source instanceof Response) {
    return WebAssembly.compile(await source.arrayBuffer());
  }
  if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) return WebAssembly.compile(source);
  throw new TypeError('loadModule: source must be a WebAssembly.Module, bytes, a Response or a URL');
}

// Synchronous compile for contexts that cannot wait (an audio worklet's
// processor constructor).
export function compileModuleSync(bytes) {
  if (!(bytes instanceof ArrayBuffer || ArrayBuffer.isView(bytes)))
    throw new TypeError('compileModuleSync: bytes must be an ArrayBuffer or a typed array');
  return new WebAssembly.Module(bytes);
}

export function checkSampleRate(where, sampleRate) {
  if (!Number.isInteger(sampleRate) || sampleRate < MIN_SAMPLE_RATE || sampleRate > MAX_SAMPLE_RATE)
    throw new RangeError(`${where}: sampleRate must be a whole number of Hz from ${MIN_SAMPLE_RATE} ` +
      `to ${MAX_SAMPLE_RATE}, not ${String(sampleRate)}`);
}

export function checkFadeTime(where, milliseconds) {
  if (!Number.isInteger(milliseconds) || milliseconds < 1 || milliseconds > MAX_FADE_TIME_MS)
    throw new RangeError(`${where}: fade time must be a whole number of milliseconds from 1 to ` +
      `${MAX_FADE_TIME_MS}, not ${String(milliseconds)}`);
}

export async function createEffect(options = {}) {
  const module = await loadModule(options.module);
  return new SheenEffect(module, options);
}

export class SheenEffect {
  // module: a compiled WebAssembly.Module of sheen-effect.wasm.
  // format: 'float32' or 'int16'; layout: 'planar' (one array per channel)
  // or 'interleaved' (one array, left and right alternating).
  constructor(module, { sampleRate, format = 'float32', layout = 'planar' } = {}) {
    if (!(module instanceof WebAssembly.Module)) throw new TypeError('SheenEffect: module must be a WebAssembly.Module');
    checkSampleRate('SheenEffect', sampleRate);
    if (!Object.hasOwn(FORMATS, format))
      throw new RangeError(`SheenEffect: format must be 'float32' or 'int16', not ${JSON.stringify(format)}`);
    if (!LAYOUTS.includes(layout))
      throw new RangeError(`SheenEffect: layout must be 'planar' or 'interleaved', not ${JSON.stringify(layout)}`);
    const e = new WebAssembly.Instance(module, {}).exports;
    for (const name of EXPORT_NAMES) {
      if (typeof e[name] !== 'function') throw new Error(`SheenEffect: the module lacks ${name}`);
    }
    e._initialize();  // static constructors: kernel table, FFT tables, detector
    const { bits, Array: SampleArray } = FORMATS[format];
    const interleaved = layout === 'interleaved';
    const handle = e.InitEffect(bits, 2, interleaved ? 1 : 0, sampleRate);
    if (!handle) throw new Error(`SheenEffect: the effect refused ${format} ${layout} at ${sampleRate} Hz`);
    // Every buffer is taken now; processing allocates nothing.
    const bytesPerFrame = 2 * SampleArray.BYTES_PER_ELEMENT;
    const inPtr = e.malloc(MAX_PIECE_FRAMES * bytesPerFrame);
    const outPtr = e.malloc(MAX_PIECE_FRAMES * bytesPerFrame);
    const scratchPtr = e.malloc(4 * 4 + 4);  // two plane-pointer tables, one int32
    if (!inPtr || !outPtr || !scratchPtr) {
      e.Deallocate(handle);
      throw new Error('SheenEffect: the module\'s memory is exhausted');
    }
    const buffer = e.memory.buffer;  // fixed size: views on it stay valid
    const planeElements = MAX_PIECE_FRAMES;
    const planeBytes = planeElements * SampleArray.BYTES_PER_ELEMENT;
    const u32 = new Uint32Array(buffer);
    u32[scratchPtr >> 2] = inPtr;
    u32[(scratchPtr >> 2) + 1] = inPtr + planeBytes;
    u32[(scratchPtr >> 2) + 2] = outPtr;
    u32[(scratchPtr >> 2) + 3] = outPtr + planeBytes;
    this.sampleRate = sampleRate;
    this.format = format;
    this.layout = layout;
    this._e = e;
    this._handle = handle;
    this._SampleArray = SampleArray;
    this._pointers = [inPtr, outPtr, scratchPtr];
    // What Process is given: the plane-pointer tables, or the blocks themselves.
    this._inArg = interleaved ? inPtr : scratchPtr;
    this._outArg = interleaved ? outPtr : scratchPtr + 8;
    this._valuePtr = scratchPtr + 16;
    this._value = new Int32Array(buffer, this._valuePtr, 1);
    if (interleaved) {
      this._inView = new SampleArray(buffer, inPtr, 2 * planeElements);
      this._outView = new SampleArray(buffer, outPtr, 2 * planeElements);
    } else {
      this._inPlanes = [new SampleArray(buffer, inPtr, planeElements),
        new SampleArray(buffer, inPtr + planeBytes, planeElements)];
      this._outPlanes = [new SampleArray(buffer, outPtr, planeElements),
        new SampleArray(buffer, outPtr + planeBytes, planeElements)];
    }
    this._snapshot = new Float32Array(buffer, e.GetSpecBufAdress(handle, 0), SNAPSHOT_LENGTH);
  }

  // Frames the processed output lags behind its input.
  get latencyFrames() { return LATENCY_FRAMES; }
  get latencySeconds() { return LATENCY_FRAMES / this.sampleRate; }
  get freed() { return this._handle === 0; }

  _live(where) {
    if (!this._handle) throw new Error(`${where}: the effect has been freed`);
    return this._e;
  }

  // A block of any number of frames: an interleaved array (interleaved
  // layout) or [left, right] (planar layout), of the effect's sample type.
  // Writes into `output` (same shape; may be the input) or a new block, and
  // returns it.
  process(input, output) {
    this._live('process');
    const frames = this._checkBlock('input', input);
    if (output === undefined) {
      output = this.layout === 'interleaved' ? new this._SampleArray(2 * frames)
        : [new this._SampleArray(frames), new this._SampleArray(frames)];
    } else if (this._checkBlock('output', output) !== frames) {
      throw new RangeError(`process: output holds ${this._checkBlock('output', output)} frames, input ${frames}`);
    }
    for (let at = 0; at < frames; at += MAX_PIECE_FRAMES) this._piece(input, output, at, Math.min(MAX_PIECE_FRAMES, frames - at));
    return output;
  }

  _checkBlock(name, block) {
    const type = this._SampleArray.name;
    if (this.layout === 'interleaved') {
      if (!(block instanceof this._SampleArray))
        throw new TypeError(`process: ${name} must be a ${type} (${this.format}, interleaved)`);
      if (block.length % 2 !== 0)
        throw new RangeError(`process: interleaved ${name} has an odd length (${block.length}); stereo frames are two samples`);
      return block.length / 2;
    }
    if (!Array.isArray(block) || block.length !== 2 || !(block[0] instanceof this._SampleArray) ||
        !(block[1] instanceof this._SampleArray))
      throw new TypeError(`process: ${name} must be [left, right], two ${type}s (${this.format}, planar)`);
    if (block[0].length !== block[1].length)
      throw new RangeError(`process: ${name} channels differ in length (${block[0].length} and ${block[1].length})`);
    return block[0].length;
  }

  _piece(input, output, at, frames) {
    if (this.layout === 'interleaved') {
      this._inView.set(input.subarray(2 * at, 2 * (at + frames)));
      this._e.Process(this._inArg, this._outArg, this._handle, frames);
      output.set(this._outView.subarray(0, 2 * frames), 2 * at);
    } else {
      this._inPlanes[0].set(input[0].subarray(at, at + frames));
      this._inPlanes[1].set(input[1].subarray(at, at + frames));
      this._e.Process(this._inArg, this._outArg, this._handle, frames);
      output[0].set(this._outPlanes[0].subarray(0, frames), at);
      output[1].set(this._outPlanes[1].subarray(0, frames), at);
    }
  }

  // Frames [from, to) of planar blocks through the effect, without making a
  // single object: the audio worklet's frame-by-frame steps during a switch.
  // The same pieces and Process calls as process() on those frames; the
  // caller (this package) passes [left, right] of the effect's sample type.
  _processPlanarRange(input, output, from, to) {
    const inPlanes = this._inPlanes, outPlanes = this._outPlanes;
    for (let at = from; at < to; at += MAX_PIECE_FRAMES) {
      const frames = Math.min(MAX_PIECE_FRAMES, to - at);
      for (let c = 0; c < 2; ++c) {
        const source = input[c], plane = inPlanes[c];
        for (let i = 0; i < frames; ++i) plane[i] = source[at + i];
      }
      this._e.Process(this._inArg, this._outArg, this._handle, frames);
      for (let c = 0; c < 2; ++c) {
        const target = output[c], plane = outPlanes[c];
        for (let i = 0; i < frames; ++i) target[at + i] = plane[i];
      }
    }
  }

  // The mode in force (a cross-fade switches it at its silent middle).
  get bypassed() { return this._live('bypassed').GetParam(this._handle, PARAM_BYPASS) === 1; }

  // The effect's own bypass. With crossFade the output fades down, switches
  // and fades up over the fade time; without, it switches at once.
  setBypass(on, { crossFade = true } = {}) {
    const e = this._live('setBypass');
    if (typeof on !== 'boolean') throw new TypeError(`setBypass: on must be true or false, not ${String(on)}`);
    this._value[0] = (on ? 1 : 0) | (crossFade ? CROSS_FADE_FLAG : 0);
    e.SetParam(this._handle, PARAM_BYPASS, this._valuePtr);
  }

  // Milliseconds a cross-fade takes, down and up together (default 600).
  get fadeTime() { return this._live('fadeTime').GetParam(this._handle, PARAM_FADE_TIME); }
  set fadeTime(milliseconds) {
    const e = this._live('fadeTime');
    checkFadeTime('fadeTime', milliseconds);
    this._value[0] = milliseconds;
    e.SetParam(this._handle, PARAM_FADE_TIME, this._valuePtr);
  }

  // Fades the output to silence over `seconds` and keeps it silent until the
  // next setBypass with a cross-fade.
  disable(seconds = 0) {
    const e = this._live('disable');
    if (typeof seconds !== 'number' || !(seconds >= 0) || !Number.isFinite(seconds))
      throw new RangeError(`disable: seconds must be a finite number of seconds, 0 or more, not ${String(seconds)}`);
    e.Disable(this._handle, seconds);
  }

  // Empties the engine's history; mode, fade and gain stay.
  reset() { this._live('reset').PurgeBuffer(this._handle); }

  // The spectrum snapshot of the latest engine frame, copied: 2048 floats,
  // the packed spectrum of the left input (element 0 DC, 1 Nyquist, then
  // real/imaginary pairs of bins 1..511) followed by that of the left output.
  // It holds still in bypass, where the engine does not run.
  spectrum(into = new Float32Array(SNAPSHOT_LENGTH)) {
    this._live('spectrum');
    if (!(into instanceof Float32Array) || into.length !== SNAPSHOT_LENGTH)
      throw new TypeError(`spectrum: into must be a Float32Array of ${SNAPSHOT_LENGTH}`);
    into.set(this._snapshot);
    return into;
  }

  // Frees the instance and its buffers, and lets go of the module instance so
  // its memory can be collected. Later calls throw; a second free does nothing.
  free() {
    if (!this._handle) return;
    const e = this._e;
    e.Deallocate(this._handle);
    for (const pointer of this._pointers) e.free(pointer);
    this._handle = 0;
    this._e = null;
    this._inView = this._outView = this._inPlanes = this._outPlanes = this._snapshot = this._value = null;
  }
}
