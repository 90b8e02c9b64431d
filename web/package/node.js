// createSheenNode: the effect as an AudioWorkletNode in a given audio
// context (real-time or offline). Stereo in and out; the output is the input
// through the effect, delayed by the effect's latency in both modes so A/B
// lines up.

import { LATENCY_FRAMES } from './interface.js';
import { MAX_FADE_TIME_MS } from './effect.js';

const PROCESSOR_URL = new URL('./processor.js', import.meta.url);
const WASM_URL = new URL('./sheen-effect.wasm', import.meta.url);
const READY_TIMEOUT_MS = 10000;

// Worklet modules already added, per context.
const added = new WeakMap();
let defaultBytes = null;

async function fetchBytes(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`createSheenNode: ${url.href}: HTTP ${response.status}`);
  return response.arrayBuffer();
}

// A copy for the processor, so the caller's buffer stays the caller's.
function copyBytes(bytes) {
  return bytes instanceof ArrayBuffer ? bytes.slice(0)
    : new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength).slice().buffer;
}

let SheenNodeClass = null;
// Defined on first use: AudioWorkletNode exists only where Web Audio does.
function sheenNodeClass() {
  if (SheenNodeClass) return SheenNodeClass;
  SheenNodeClass = class SheenNode extends AudioWorkletNode {
    constructor(context, options) {
      super(context, 'sheen-processor', options);
      this.bypass = this.parameters.get('bypass');
      this.fadeTime = this.parameters.get('fadeTime');
      this.latestSpectrum = null;
      this._timingRequests = [];
      this._freed = false;
    }

    get latencyFrames() { return LATENCY_FRAMES; }
    get latencySeconds() { return LATENCY_FRAMES / this.context.sampleRate; }

    _onMessage(message) {
      if (message.type === 'spectrum') {
        this.latestSpectrum = message.snapshot;
        const event = new Event('spectrum');
        event.snapshot = message.snapshot;
        event.bypassed = message.bypassed;
        this.dispatchEvent(event);
      } else if (message.type === 'timings') {
        const resolve = this._timingRequests.shift();
        if (resolve) resolve({ values: message.values, clock: message.clock });
      }
    }

    // Empties the engine's history.
    reset() {
      if (this._freed) throw new Error('reset: the node has been freed');
      this.port.postMessage({ type: 'reset' });
    }

    // The processor's time per render quantum in milliseconds, for checking
    // how much of the audio thread's budget the effect takes.
    timings() {
      if (this._freed) return Promise.reject(new Error('timings: the node has been freed'));
      return new Promise((resolve) => {
        this._timingRequests.push(resolve);
        this.port.postMessage({ type: 'timings' });
      });
    }

    // Disconnects the node and frees the effect in the processor.
    free() {
      if (this._freed) return;
      this._freed = true;
      this.disconnect();
      this.port.postMessage({ type: 'free' });
      this.port.onmessage = null;
      for (const resolve of this._timingRequests.splice(0)) resolve(null);
    }
  };
  return SheenNodeClass;
}

// options: bypass (default false), fadeTime in ms (default 600; 0 switches
// without a cross-fade), spectrumInterval in frames (default 2048), wasm (the
// module's bytes; default the package's sheen-effect.wasm, fetched).
// Resolves once the processor runs the effect; rejects when it cannot.
export async function createSheenNode(context, options = {}) {
  if (typeof AudioWorkletNode === 'undefined' || !context || !context.audioWorklet)
    throw new TypeError('createSheenNode: context must be an AudioContext or OfflineAudioContext with audioWorklet');
  const { bypass = false, fadeTime = 600, spectrumInterval = 2048 } = options;
  if (typeof bypass !== 'boolean') throw new TypeError(`createSheenNode: bypass must be true or false, not ${String(bypass)}`);
  if (!Number.isInteger(fadeTime) || fadeTime < 0 || fadeTime > MAX_FADE_TIME_MS)
    throw new RangeError('createSheenNode: fadeTime must be a whole number of milliseconds from 0 to ' +
      `${MAX_FADE_TIME_MS}, not ${String(fadeTime)}`);
  if (!Number.isInteger(spectrumInterval) || spectrumInterval < 128)
    throw new RangeError(`createSheenNode: spectrumInterval must be a whole number of frames, 128 or more, not ${String(spectrumInterval)}`);
  let wasmBytes = options.wasm;
  if (wasmBytes === undefined) {
    if (!defaultBytes) {
      defaultBytes = fetchBytes(WASM_URL);
      defaultBytes.catch(() => { defaultBytes = null; });
    }
    wasmBytes = await defaultBytes;
  } else if (!(wasmBytes instanceof ArrayBuffer || ArrayBuffer.isView(wasmBytes))) {
    throw new TypeError('createSheenNode: wasm must be the module\'s bytes (ArrayBuffer or typed array)');
  }
  if (!added.has(context)) {
    const adding = context.audioWorklet.addModule(PROCESSOR_URL.href);
    added.set(context, adding);
    adding.catch(() => added.delete(context));
  }
  await added.get(context);
  const SheenNode = sheenNodeClass();
  const node = new SheenNode(context, {
    numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [2],
    channelCount: 2, channelCountMode: 'explicit', channelInterpretation: 'speakers',
    parameterData: { bypass: bypass ? 1 : 0, fadeTime },
    processorOptions: { wasmBytes: copyBytes(wasmBytes), spectrumInterval, bypass },
  });
  // The processor's first message says the effect runs; a failed constructor
  // fires processorerror instead, and the node is let go.
  await new Promise((resolve, reject) => {
    const fail = (error) => {
      clearTimeout(timer);
      node.free();
      reject(error);
    };
    const timer = setTimeout(() => fail(new Error('createSheenNode: the processor did not start within 10 s')),
      READY_TIMEOUT_MS);
    node.onprocessorerror = (event) => {
      fail(new Error(`createSheenNode: the processor failed${event.message ? ': ' + event.message : ''}`));
    };
    node.port.onmessage = (event) => {
      if (event.data.type !== 'ready') return;
      clearTimeout(timer);
      node.port.onmessage = (e) => node._onMessage(e.data);
      resolve();
    };
  });
  return node;
}
