// The real-time processor of the page under node, in quanta of 128 frames as
// an audio context calls it: processed, its output is the effect's stream;
// after A/B to the bypass (the effect's own cross-fade) it is the input
// delayed by the effect's latency, so both sides line up; and back again.
//   node worklet_test.mjs SITE_DIR CLIP.wav
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [siteDir, clipPath] = process.argv.slice(2);
if (!clipPath) {
  console.error('usage: worklet_test.mjs SITE_DIR CLIP.wav');
  process.exit(2);
}

// The pieces of an AudioWorkletGlobalScope the processor uses.
let Processor = null;
globalThis.sampleRate = 48000;
globalThis.AudioWorkletProcessor = class {
  constructor() { this.port = { onmessage: null, postMessage() {} }; }
};
globalThis.registerProcessor = (name, processorClass) => { Processor = processorClass; };
await import(pathToFileURL(join(siteDir, 'worklet.js')));
const { compileEffectModule, LATENCY_FRAMES, SheenEffect } = await import(pathToFileURL(join(siteDir, 'effect.js')));
const { readWav } = await import(pathToFileURL(join(siteDir, 'audio-input.js')));

const wasmBytes = readFileSync(join(siteDir, 'sheen-effect.wasm'));
const clipBytes = readFileSync(clipPath);
const { channels } = readWav(clipBytes.buffer.slice(clipBytes.byteOffset, clipBytes.byteOffset + clipBytes.length));
const frames = channels[0].length - channels[0].length % 128;
const fadeMs = 100;
const processor = new Processor({ processorOptions: { wasmBytes, fadeTime: fadeMs } });

const out = [new Float32Array(frames), new Float32Array(frames)];
const toBypassAt = 128 * 600;   // about 1.6 s in
const backAt = 128 * 1200;
for (let at = 0; at < frames; at += 128) {
  if (at === toBypassAt) processor.port.onmessage({ data: { type: 'ab', bypass: true } });
  if (at === backAt) processor.port.onmessage({ data: { type: 'ab', bypass: false } });
  const output = [new Float32Array(128), new Float32Array(128)];
  processor.process([[channels[0].subarray(at, at + 128), channels[1].subarray(at, at + 128)]], [output]);
  out[0].set(output[0], at);
  out[1].set(output[1], at);
}

let failures = 0;
function check(name, ok, detail) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${detail ? ': ' + detail : ''}`);
  if (!ok) ++failures;
}
function firstMismatch(from, to, expected) {
  for (let t = from; t < to; ++t)
    for (let c = 0; c < 2; ++c)
      if (!Object.is(out[c][t], expected(c, t))) return `frame ${t}, channel ${c}: ${out[c][t]} vs ${expected(c, t)}`;
  return null;
}

// Until the first switch: the effect's own stream, block division aside.
const reference = new SheenEffect(compileEffectModule(wasmBytes), { bits: 32, sampleRate: 48000 });
const processed = [new Float32Array(toBypassAt), new Float32Array(toBypassAt)];
for (let at = 0; at < toBypassAt; at += 1024)
  reference.processFloat(channels, at, processed, at, Math.min(1024, toBypassAt - at));
let mismatch = firstMismatch(0, toBypassAt, (c, t) => processed[c][t]);
check('processed: the effect\'s stream', mismatch === null, mismatch);

// Once the fade is over (down and up: the fade time), the bypass gives the
// input delayed by the latency, exactly where the processed output had it.
const settled = toBypassAt + Math.ceil(fadeMs * 48) + 128;
mismatch = firstMismatch(settled, backAt, (c, t) => channels[c][t - LATENCY_FRAMES]);
check('bypass: the input delayed by the latency', mismatch === null, mismatch);

// Back to the effect: after the fade the output is the processed stream again,
// not the delayed input.
const after = backAt + Math.ceil(fadeMs * 48) + LATENCY_FRAMES + 128;
let equalToDelayed = 0;
for (let t = after; t < frames; ++t) if (out[0][t] === channels[0][t - LATENCY_FRAMES]) ++equalToDelayed;
check('processed again after the switch back', frames - after > 1000 && equalToDelayed < (frames - after) / 2,
  `${equalToDelayed} of ${frames - after} frames equal the delayed input`);

if (failures) {
  console.error(`${failures} check(s) failed`);
  process.exit(1);
}
