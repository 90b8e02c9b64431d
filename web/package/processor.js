// The AudioWorklet processor 'sheen-processor': every render quantum goes
// through the effect. Loaded by createSheenNode (node.js) with addModule.
//
// The effect's bypass passes its input on at once, while the processed output
// lags by LATENCY_FRAMES; so in bypass the effect is fed the input delayed by
// that much, and both sides of A/B line up: the node's output is always its
// input delayed by the latency. The feed changes at the frame the effect takes
// the new mode, which is the lowest point of its own cross-fade, where the
// output is silent.

import { LATENCY_FRAMES } from './interface.js';
import { compileModuleSync, MAX_FADE_TIME_MS, SheenEffect } from './effect.js';
import { ANALYSIS_LENGTH, packedSpectrum } from './analysis.js';

const TIMING_CAPACITY = 1 << 15;

// Milliseconds for timing the quanta. Chromium's worklet scope has no
// `performance`; its Temporal clock is 5 µs fine on a cross-origin isolated
// page (100 µs otherwise).
function pickClock() {
  if (typeof performance !== 'undefined') return { name: 'performance.now', now: () => performance.now() };
  if (typeof Temporal !== 'undefined') {
    return { name: 'Temporal.Now', now: () => Number(Temporal.Now.instant().epochNanoseconds % 1000000000000n) / 1e6 };
  }
  return { name: 'Date.now', now: () => Date.now() };
}

class SheenProcessor extends AudioWorkletProcessor {
  static get parameterDescriptors() {
    return [
      { name: 'bypass', defaultValue: 0, minValue: 0, maxValue: 1, automationRate: 'k-rate' },
      { name: 'fadeTime', defaultValue: 600, minValue: 0, maxValue: MAX_FADE_TIME_MS, automationRate: 'k-rate' },
    ];
  }

  constructor(options) {
    super();
    const { wasmBytes, spectrumInterval = 2048, bypass = false } = options.processorOptions || {};
    // `sampleRate` is the audio context's rate, a global of the worklet scope.
    this.effect = new SheenEffect(compileModuleSync(wasmBytes), { sampleRate, format: 'float32', layout: 'planar' });
    this.delayLine = [new Float32Array(LATENCY_FRAMES), new Float32Array(LATENCY_FRAMES)];
    this.delayAt = 0;
    this.frames = 0;
    // A node made to start in bypass is in bypass from its first frame: no
    // cross-fade out of a processed sound the user never chose.
    if (bypass) this.effect.setBypass(true, { crossFade: false });
    this.targetBypass = bypass;
    this.switchPending = false;
    this.fadeTime = this.effect.fadeTime;
    this.spectrumInterval = spectrumInterval;
    this.sinceSpectrum = 0;
    // The fed left channel's latest samples, for the spectrum in bypass.
    this.recent = new Float32Array(ANALYSIS_LENGTH);
    this.recentAt = 0;
    this.snapshot = new Float32Array(2 * ANALYSIS_LENGTH);
    this.work = [new Float64Array(ANALYSIS_LENGTH), new Float64Array(ANALYSIS_LENGTH)];
    this.timings = new Float32Array(TIMING_CAPACITY);
    this.timingCount = 0;
    this.clock = pickClock();
    this.port.onmessage = (event) => this.onMessage(event.data);
    this.port.postMessage({ type: 'ready', latencyFrames: LATENCY_FRAMES });
  }

  resize(frames) {
    this.frames = frames;
    this.direct = [new Float32Array(frames), new Float32Array(frames)];
    this.delayed = [new Float32Array(frames), new Float32Array(frames)];
    this.silence = new Float32Array(frames);
    this.spare = new Float32Array(frames);
  }

  onMessage(message) {
    if (!this.effect) return;
    if (message.type === 'reset') {
      this.effect.reset();
    } else if (message.type === 'timings') {
      const count = Math.min(this.timingCount, TIMING_CAPACITY);
      this.port.postMessage({ type: 'timings', values: this.timings.slice(0, count), clock: this.clock.name });
    } else if (message.type === 'free') {
      this.effect.free();
      this.effect = null;
      this.port.close();
    }
  }

  followParameters(parameters) {
    const fadeTime = Math.round(parameters.fadeTime[0]);
    if (fadeTime !== this.fadeTime && fadeTime >= 1) this.effect.fadeTime = fadeTime;
    this.fadeTime = fadeTime;
    const bypass = parameters.bypass[0] >= 0.5;
    if (bypass !== this.targetBypass) {
      this.targetBypass = bypass;
      // A fade time of 0 switches at once.
      this.effect.setBypass(bypass, { crossFade: fadeTime >= 1 });
      this.switchPending = this.effect.bypassed !== bypass;
    }
  }

  // Processes frames [from, to) of the quantum from the feed of the mode in
  // force. A part of the quantum (the steps of a switch, up to a frame at a
  // time) goes through a path that makes no objects on the audio thread.
  run(out, from, to) {
    const feed = this.effect.bypassed ? this.delayed : this.direct;
    if (from === 0 && to === this.frames) this.effect.process(feed, out);
    else this.effect._processPlanarRange(feed, out, from, to);
  }

  process(inputs, outputs, parameters) {
    if (!this.effect) return false;
    const started = this.clock.now();
    const input = inputs[0];
    const output = outputs[0];
    const frames = output[0].length;
    if (this.frames !== frames) this.resize(frames);
    this.followParameters(parameters);
    // Stereo in; mono doubled; nothing connected reads as silence.
    const left = input.length > 0 ? input[0] : this.silence;
    const right = input.length > 1 ? input[1] : left;
    this.direct[0].set(left);
    this.direct[1].set(right);
    for (let i = 0; i < frames; ++i) {
      for (let c = 0; c < 2; ++c) {
        this.delayed[c][i] = this.delayLine[c][this.delayAt];
        this.delayLine[c][this.delayAt] = this.direct[c][i];
      }
      this.delayAt = this.delayAt + 1 === LATENCY_FRAMES ? 0 : this.delayAt + 1;
    }
    const out = output.length > 1 ? [output[0], output[1]] : [output[0], this.spare];
    if (!this.switchPending) {
      this.run(out, 0, frames);
    } else {
      // Frame by frame until the effect has taken the new mode.
      for (let i = 0; i < frames; ++i) {
        this.run(out, i, i + 1);
        if (this.effect.bypassed === this.targetBypass) {
          this.switchPending = false;
          if (i + 1 < frames) this.run(out, i + 1, frames);
          break;
        }
      }
    }
    this.postSpectrum(frames);
    this.timings[this.timingCount % TIMING_CAPACITY] = this.clock.now() - started;
    ++this.timingCount;
    return true;
  }

  postSpectrum(frames) {
    const bypassed = this.effect.bypassed;
    const fed = bypassed ? this.delayed[0] : this.direct[0];
    for (let i = 0; i < frames; ++i) {
      this.recent[this.recentAt] = fed[i];
      this.recentAt = this.recentAt + 1 === ANALYSIS_LENGTH ? 0 : this.recentAt + 1;
    }
    this.sinceSpectrum += frames;
    if (this.sinceSpectrum < this.spectrumInterval) return;
    this.sinceSpectrum = 0;
    if (bypassed) {
      // The engine is idle and the output is the input: both halves are the
      // spectrum of what is fed through.
      packedSpectrum(this.recent, this.recentAt, this.snapshot, 0, this.work[0], this.work[1]);
      this.snapshot.copyWithin(ANALYSIS_LENGTH, 0, ANALYSIS_LENGTH);
    } else {
      this.effect.spectrum(this.snapshot);
    }
    this.port.postMessage({ type: 'spectrum', snapshot: this.snapshot.slice(), bypassed });
  }
}

registerProcessor('sheen-processor', SheenProcessor);
