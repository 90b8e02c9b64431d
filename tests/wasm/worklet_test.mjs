// The package's real-time processor under node, in quanta of 128 frames as
// an audio context calls it: processed, its output is the effect's stream;
// after the bypass parameter goes to 1 (the effect's own cross-fade) it is
// the input delayed by the effect's latency, so both sides line up; and back
// again. In bypass the spectrum it posts keeps following the input.
//   node worklet_test.mjs PACKAGE_DIR CLIP.wav
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { firstMismatch } from './wav_file.mjs';

const [packageDir, clipPath] = process.argv.slice(2);
if (!clipPath) {
  console.error('usage: worklet_test.mjs PACKAGE_DIR CLIP.wav');
  process.exit(2);
}

// The pieces of an AudioWorkletGlobalScope the processor uses.
let Processor = null;
const posted = [];
globalThis.sampleRate = 48000;
globalThis.AudioWorkletProcessor = class {
  constructor() { this.port = { onmessage: null, postMessage: (m) => posted.push(m), close() {} }; }
};
globalThis.registerProcessor = (name, processorClass) => { Processor = processorClass; };
await import(pathToFileURL(join(packageDir, 'processor.js')));
const { LATENCY_FRAMES, SheenEffect } = await import(pathToFileURL(join(packageDir, 'index.js')));
const { readWav } = await import(pathToFileURL(join(packageDir, '..', 'site', 'audio-input.js')));

const wasmBytes = readFileSync(join(packageDir, 'sheen-effect.wasm'));
const clipBytes = readFileSync(clipPath);
const { channels } = readWav(clipBytes.buffer.slice(clipBytes.byteOffset, clipBytes.byteOffset + clipBytes.length));
const frames = channels[0].length - channels[0].length % 128;
const fadeMs = 100;

let failures = 0;
function check(name, ok, detail) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${detail ? ': ' + detail : ''}`);
  if (!ok) ++failures;
}

// Views made on the audio thread, counted per quantum: a switch's
// frame-by-frame steps should make no more than an ordinary quantum does.
const subarray = Float32Array.prototype.subarray;
let viewsMade = 0;
Float32Array.prototype.subarray = function countedSubarray(...range) {
  ++viewsMade;
  return subarray.apply(this, range);
};

// Runs the clip through a processor, the bypass parameter set from quantum
// start frames in `switches` ({ at: bypass }).
function run(fadeTime, switches) {
  posted.length = 0;
  const processor = new Processor({ processorOptions: { wasmBytes, spectrumInterval: 2048 } });
  const ready = posted.find((m) => m.type === 'ready');
  const out = [new Float32Array(frames), new Float32Array(frames)];
  const parameters = { bypass: new Float32Array([0]), fadeTime: new Float32Array([fadeTime]) };
  const spectra = [];
  const views = [];
  for (let at = 0; at < frames; at += 128) {
    if (at in switches) parameters.bypass[0] = switches[at];
    const output = [new Float32Array(128), new Float32Array(128)];
    const input = [channels[0].subarray(at, at + 128), channels[1].subarray(at, at + 128)];
    viewsMade = 0;
    processor.process([input], [output], parameters);
    views.push(viewsMade);
    out[0].set(output[0], at);
    out[1].set(output[1], at);
    for (const m of posted.splice(0)) if (m.type === 'spectrum') spectra.push({ at, ...m });
  }
  processor.port.onmessage({ data: { type: 'free' } });
  const alive = processor.process([[]], [[new Float32Array(128), new Float32Array(128)]], parameters);
  return { out, spectra, alive, ready, views };
}

const toBypassAt = 128 * 600;   // about 1.6 s in
const backAt = 128 * 1200;
const { out, spectra, alive, ready, views } = run(fadeMs, { [toBypassAt]: 1, [backAt]: 0 });
check('the processor says it is ready with its latency', ready && ready.latencyFrames === LATENCY_FRAMES);

// Until the first switch: the effect's own stream, block division aside.
const module = new WebAssembly.Module(wasmBytes);
const reference = new SheenEffect(module, { sampleRate: 48000 });
const processed = reference.process([channels[0].slice(0, toBypassAt), channels[1].slice(0, toBypassAt)]);
reference.free();
let mismatch = firstMismatch(out, 0, toBypassAt, (c, t) => processed[c][t]);
check('processed: the effect\'s stream', mismatch === null, mismatch);

// Once the fade is over (down and up: the fade time), the bypass gives the
// input delayed by the latency, exactly where the processed output had it.
const settled = toBypassAt + Math.ceil(fadeMs * 48) + 128;
mismatch = firstMismatch(out, settled, backAt, (c, t) => channels[c][t - LATENCY_FRAMES]);
check('bypass: the input delayed by the latency', mismatch === null, mismatch);

// Back to the effect: after the fade the output is the processed stream again,
// not the delayed input.
const after = backAt + Math.ceil(fadeMs * 48) + LATENCY_FRAMES + 128;
let equalToDelayed = 0;
for (let t = after; t < frames; ++t) if (out[0][t] === channels[0][t - LATENCY_FRAMES]) ++equalToDelayed;
check('processed again after the switch back', frames - after > 1000 && equalToDelayed < (frames - after) / 2,
  `${equalToDelayed} of ${frames - after} frames equal the delayed input`);

// The spectrum in bypass: new pictures of the input, both halves alike.
const inBypass = spectra.filter((s) => s.bypassed && s.at > settled && s.at < backAt);
const distinct = new Set(inBypass.map((s) => s.snapshot.slice(0, 1024).join(','))).size;
check('in bypass the spectrum keeps moving', inBypass.length > 10 && distinct === inBypass.length,
  `${distinct} distinct of ${inBypass.length}`);
check('in bypass both halves show the input', inBypass.every((s) =>
  s.snapshot.subarray(0, 1024).every((x, k) => x === s.snapshot[1024 + k]) && s.snapshot.some((x) => x !== 0)));
check('after free the processor asks to be dropped', alive === false);
const mostViews = Math.max(...views);
check('a quantum during a switch makes no more views than an ordinary one', mostViews <= views[0],
  `${mostViews} at most, ${views[0]} in the first quantum`);

// A fade time of 0 switches at once: the delayed input from the next quantum.
const instant = run(0, { [toBypassAt]: 1 });
mismatch = firstMismatch(instant.out, toBypassAt, frames, (c, t) => channels[c][t - LATENCY_FRAMES]);
check('fade time 0: bypass at once', mismatch === null, mismatch);

if (failures) {
  console.error(`${failures} check(s) failed`);
  process.exit(1);
}
