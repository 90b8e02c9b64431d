// Real-time playback: every render quantum goes through the effect.
//
// The effect's bypass passes its input on at once, while the processed output
// lags by LATENCY_FRAMES; so in bypass the effect is fed the input delayed by
// that much, and both sides of A/B line up. The feed changes at the frame the
// effect takes the new mode, which is the lowest point of its own cross-fade,
// where the output is silent.

import { compileEffectModule, LATENCY_FRAMES, SheenEffect } from './effect.js';

const TIMING_CAPACITY = 1 << 15;
const SPECTRUM_EVERY_FRAMES = 2048;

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
  constructor(options) {
    super();
    const { wasmBytes, fadeTime } = options.processorOptions;
    // `sampleRate` is the audio context's rate, a global of the worklet scope.
    this.effect = new SheenEffect(compileEffectModule(wasmBytes), { bits: 32, sampleRate });
    this.effect.setFadeTime(fadeTime);
    this.delayLine = [new Float32Array(LATENCY_FRAMES), new Float32Array(LATENCY_FRAMES)];
    this.delayAt = 0;
    this.direct = [new Float32Array(128), new Float32Array(128)];
    this.delayed = [new Float32Array(128), new Float32Array(128)];
    this.silence = new Float32Array(128);
    this.targetBypass = false;
    this.switchPending = false;
    this.timings = new Float32Array(TIMING_CAPACITY);
    this.timingCount = 0;
    this.sinceSpectrum = 0;
    this.clock = pickClock();
    this.port.onmessage = (event) => this.onMessage(event.data);
  }

  onMessage(message) {
    if (message.type === 'ab') {
      this.targetBypass = message.bypass;
      this.effect.setBypass(message.bypass, true);
      this.switchPending = this.effect.bypassed !== message.bypass;
    } else if (message.type === 'fade') {
      this.effect.setFadeTime(message.milliseconds);
    } else if (message.type === 'timings') {
      const count = Math.min(this.timingCount, TIMING_CAPACITY);
      this.port.postMessage({ type: 'timings', values: this.timings.slice(0, count),
        clock: this.clock.name });
    }
  }

  process(inputs, outputs) {
    const started = this.clock.now();
    const input = inputs[0];
    const output = outputs[0];
    const frames = output[0].length;
    if (this.direct[0].length !== frames) {
      this.direct = [new Float32Array(frames), new Float32Array(frames)];
      this.delayed = [new Float32Array(frames), new Float32Array(frames)];
      this.silence = new Float32Array(frames);
    }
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
    const out = output.length > 1 ? output : [output[0], new Float32Array(frames)];
    if (!this.switchPending) {
      this.effect.processFloat(this.effect.bypassed ? this.delayed : this.direct, 0, out, 0, frames);
    } else {
      // Frame by frame until the effect has taken the new mode.
      for (let i = 0; i < frames; ++i) {
        const feed = this.effect.bypassed ? this.delayed : this.direct;
        this.effect.processFloat(feed, i, out, i, 1);
        if (this.effect.bypassed === this.targetBypass) {
          this.switchPending = false;
          if (i + 1 < frames) {
            const rest = this.effect.bypassed ? this.delayed : this.direct;
            this.effect.processFloat(rest, i + 1, out, i + 1, frames - i - 1);
          }
          break;
        }
      }
    }
    this.sinceSpectrum += frames;
    if (this.sinceSpectrum >= SPECTRUM_EVERY_FRAMES) {
      this.sinceSpectrum = 0;
      this.port.postMessage({ type: 'spectrum', snapshot: this.effect.spectrum().slice(),
        bypassed: this.effect.bypassed });
    }
    this.timings[this.timingCount % TIMING_CAPACITY] = this.clock.now() - started;
    ++this.timingCount;
    return true;
  }
}

registerProcessor('sheen-processor', SheenProcessor);
