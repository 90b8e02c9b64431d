// The installed package under node, used as a user's project uses it (the
// bare specifier 'sheen-effect' from node_modules): offline renders equal
// `sheen enhance` of the same clip bit for bit, twice in a row; the block API
// gives the same stream whatever the layout and block sizes; bypass, fade,
// disable, reset, spectrum and free behave as documented; bad arguments throw
// errors that name them.
//   node package_node_test.mjs SHEEN_CLI CLIP.wav WORK_DIR   (run from the project)
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import {
  createEffect, encodeWav, floatToInt16, LATENCY_FRAMES, loadModule, renderOffline, SheenEffect,
} from 'sheen-effect';
import { firstDifference, readWav } from './wav_file.mjs';

const [sheenCli, clipPath, workDir] = process.argv.slice(2);
if (!workDir) {
  console.error('usage: package_node_test.mjs SHEEN_CLI CLIP.wav WORK_DIR');
  process.exit(2);
}
mkdirSync(workDir, { recursive: true });
let failures = 0;
function check(name, ok, detail) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${detail ? ': ' + detail : ''}`);
  if (!ok) ++failures;
}

// The clip's 16-bit samples, as a user's own WAV reader gives them.
const clip = readWav(clipPath);
if (clip.bits !== 16 || clip.channels !== 2) throw new Error('the clip must be 16-bit stereo');
const frames = clip.frames;
const int16 = [new Int16Array(frames), new Int16Array(frames)];
for (let i = 0; i < frames; ++i) for (let c = 0; c < 2; ++c) int16[c][i] = clip.data.readInt16LE(4 * i + 2 * c);
const float = int16.map((channel) => Float32Array.from(channel, (s) => s / 32768));
const rate = clip.sampleRate;
const audioBufferLike = { numberOfChannels: 2, sampleRate: rate, length: frames, getChannelData: (c) => float[c] };

function cli(name, args, input = clipPath) {
  const out = join(workDir, `cli-${name}.wav`);
  execFileSync(sheenCli, ['enhance', '--quiet', ...args, input, out]);
  return readWav(out);
}
function asWav(name, channels) {
  const path = join(workDir, `package-${name}.wav`);
  writeFileSync(path, Buffer.from(encodeWav(channels, rate)));
  return readWav(path);
}

// ---- offline renders against the program -----------------------------------

const monoPath = join(workDir, 'mono.wav');
writeFileSync(monoPath, Buffer.from(encodeWav([int16[0]], rate)));
const renders = [
  { name: 'float', input: float, options: { sampleRate: rate }, args: ['--format', 'float'] },
  { name: 'pcm16', input: float, options: { sampleRate: rate, format: 'int16' }, args: ['--format', 'pcm16'] },
  { name: 'pcm16 from Int16Arrays', input: int16, options: { sampleRate: rate, format: 'int16' }, args: ['--format', 'pcm16'] },
  { name: 'float of an AudioBuffer', input: audioBufferLike, options: {}, args: ['--format', 'float'] },
  { name: 'float bypass', input: float, options: { sampleRate: rate, bypass: true }, args: ['--format', 'float', '--bypass'] },
  { name: 'mono float', input: [float[0]], options: { sampleRate: rate }, args: ['--format', 'float'], file: monoPath },
];
const floatRender = [];
for (const r of renders) {
  const reference = cli(r.name.replace(/ /g, '-'), r.args, r.file);
  // Two renders in a row in one context: the second must not inherit the
  // first one's detector state.
  for (const pass of ['first', 'second']) {
    let progress = 0;
    const out = await renderOffline(r.input, { ...r.options, onProgress: (f) => { progress = f; } });
    const difference = firstDifference(reference, asWav(`${r.name.replace(/ /g, '-')}-${pass}`, out));
    check(`${pass} render ${r.name} equals sheen enhance ${r.args.join(' ')}`, difference === null, difference);
    check(`${pass} render ${r.name} reports progress to the end`, progress === 1, String(progress));
    if (r.name === 'float') floatRender[0] = out;
  }
}

// ---- the block API ---------------------------------------------------------

// The processed stream is the render delayed by the latency, whatever the
// layout and however the input is cut into blocks.
const blockSizes = [1, 127, 128, 1000, 1024, 1025, 4096, 70000];
function* blocks() {
  for (let at = 0, i = 0; at < frames; i = (i + 1) % blockSizes.length) {
    const n = Math.min(blockSizes[i], frames - at);
    yield [at, n];
    at += n;
  }
}
function streamMismatch(stream) {
  for (let t = LATENCY_FRAMES; t < frames; ++t)
    for (let c = 0; c < 2; ++c)
      if (!Object.is(stream[c][t], floatRender[0][c][t - LATENCY_FRAMES]))
        return `frame ${t}, channel ${c}: ${stream[c][t]} vs ${floatRender[0][c][t - LATENCY_FRAMES]}`;
  return null;
}
{
  const planar = await createEffect({ sampleRate: rate, format: 'float32', layout: 'planar' });
  const interleaved = await createEffect({ sampleRate: rate, format: 'float32', layout: 'interleaved' });
  const planarOut = [new Float32Array(frames), new Float32Array(frames)];
  const interleavedOut = [new Float32Array(frames), new Float32Array(frames)];
  for (const [at, n] of blocks()) {
    const inPlanes = [float[0].slice(at, at + n), float[1].slice(at, at + n)];
    const out = planar.process(inPlanes, inPlanes);  // in place
    planarOut[0].set(out[0], at);
    planarOut[1].set(out[1], at);
    const block = new Float32Array(2 * n);
    for (let i = 0; i < n; ++i) { block[2 * i] = float[0][at + i]; block[2 * i + 1] = float[1][at + i]; }
    const outBlock = interleaved.process(block);
    for (let i = 0; i < n; ++i) { interleavedOut[0][at + i] = outBlock[2 * i]; interleavedOut[1][at + i] = outBlock[2 * i + 1]; }
  }
  let mismatch = streamMismatch(planarOut);
  check('planar blocks of mixed sizes give the render\'s stream', mismatch === null, mismatch);
  mismatch = streamMismatch(interleavedOut);
  check('interleaved blocks give the same stream', mismatch === null, mismatch);
  const snapshot = planar.spectrum();
  check('the spectrum snapshot is a 2048-float copy with signal in it',
    snapshot.length === 2048 && snapshot.some((x) => x !== 0) && snapshot !== planar.spectrum());
  check('latency in frames and seconds', planar.latencyFrames === 1536 && planar.latencySeconds === 1536 / rate);
  planar.free();
  interleaved.free();
}

// 16-bit: planar and interleaved agree.
{
  const module = await loadModule();
  const planar = new SheenEffect(module, { sampleRate: rate, format: 'int16', layout: 'planar' });
  const interleaved = new SheenEffect(module, { sampleRate: rate, format: 'int16', layout: 'interleaved' });
  const n = 20000;
  const out = planar.process([int16[0].subarray(0, n), int16[1].subarray(0, n)]);
  const block = new Int16Array(2 * n);
  for (let i = 0; i < n; ++i) { block[2 * i] = int16[0][i]; block[2 * i + 1] = int16[1][i]; }
  const outBlock = interleaved.process(block);
  let same = out[0].some((x) => x !== 0);
  for (let i = 0; i < n && same; ++i) same = out[0][i] === outBlock[2 * i] && out[1][i] === outBlock[2 * i + 1];
  check('int16 planar and interleaved give the same samples', same);
  planar.free();
  interleaved.free();
}

// Bypass, fade time, disable and reset.
{
  const effect = await createEffect({ sampleRate: 48000 });
  const n = 48000;
  const tone = [new Float32Array(n), new Float32Array(n)];
  for (let i = 0; i < n; ++i) tone[0][i] = tone[1][i] = 0.5 * Math.sin(i * 0.05);
  check('fade time default 600 ms', effect.fadeTime === 600);
  effect.fadeTime = 100;
  check('fade time set to 100 ms', effect.fadeTime === 100);
  effect.process(tone);
  effect.setBypass(true, { crossFade: false });
  check('bypass without a cross-fade switches at once', effect.bypassed === true);
  const passed = effect.process(tone);
  check('bypass passes the input on unchanged', passed[0].every((x, i) => x === tone[0][i]));
  effect.setBypass(false);
  check('a cross-faded switch waits for the fade\'s middle', effect.bypassed === true);
  const faded = effect.process(tone);
  check('after the fade the effect is processing', effect.bypassed === false && faded[0].some((x, i) => x !== tone[0][i]));
  effect.disable(0.01);
  const silent = effect.process(tone);
  check('disable fades to silence and stays silent', silent[0].subarray(1000).every((x) => x === 0) &&
    silent[1].subarray(1000).every((x) => x === 0));
  effect.reset();
  check('reset keeps the effect usable', effect.process(tone)[0].length === n);
  effect.free();
  effect.free();
  check('a second free does nothing', effect.freed === true);
}

// ---- errors ------------------------------------------------------------------

{
  const module = await loadModule();
  const effect = new SheenEffect(module, { sampleRate: 48000 });
  const effect16 = new SheenEffect(module, { sampleRate: 48000, format: 'int16', layout: 'interleaved' });
  const freed = new SheenEffect(module, { sampleRate: 48000 });
  freed.free();
  const f = (n) => new Float32Array(n);
  const cases = [
    ['no sample rate', () => new SheenEffect(module, {}), RangeError, /sampleRate .* not undefined/],
    ['a fractional sample rate', () => new SheenEffect(module, { sampleRate: 44100.5 }), RangeError, /sampleRate/],
    ['a sample rate too low', () => new SheenEffect(module, { sampleRate: 100 }), RangeError, /from 3000 to 768000/],
    ['an unknown format', () => new SheenEffect(module, { sampleRate: 48000, format: 'int24' }), RangeError, /format .*"int24"/],
    ['an unknown layout', () => new SheenEffect(module, { sampleRate: 48000, layout: 'split' }), RangeError, /layout/],
    ['no module', () => new SheenEffect(null, { sampleRate: 48000 }), TypeError, /module must be a WebAssembly.Module/],
    ['an interleaved array to a planar effect', () => effect.process(f(4)), TypeError, /\[left, right\], two Float32Arrays/],
    ['Int16Arrays to a float effect', () => effect.process([new Int16Array(4), new Int16Array(4)]), TypeError, /Float32Array/],
    ['channels of unequal length', () => effect.process([f(4), f(5)]), RangeError, /differ in length \(4 and 5\)/],
    ['an output of another length', () => effect.process([f(4), f(4)], [f(3), f(3)]), RangeError, /output holds 3 frames, input 4/],
    ['an odd interleaved length', () => effect16.process(new Int16Array(5)), RangeError, /odd length \(5\)/],
    ['floats to an int16 effect', () => effect16.process(f(4)), TypeError, /Int16Array \(int16, interleaved\)/],
    ['a fade time of 0', () => { effect.fadeTime = 0; }, RangeError, /fade time .* not 0/],
    ['a fractional fade time', () => { effect.fadeTime = 2.5; }, RangeError, /fade time/],
    ['a bypass that is not a boolean', () => effect.setBypass(1), TypeError, /on must be true or false/],
    ['a negative disable time', () => effect.disable(-1), RangeError, /seconds/],
    ['a NaN disable time', () => effect.disable(NaN), RangeError, /seconds/],
    ['a spectrum buffer of the wrong size', () => effect.spectrum(f(10)), TypeError, /Float32Array of 2048/],
    ['process after free', () => freed.process([f(4), f(4)]), Error, /process: the effect has been freed/],
    ['setBypass after free', () => freed.setBypass(true), Error, /setBypass: the effect has been freed/],
  ];
  for (const [name, call, type, message] of cases) {
    let error = null;
    try { call(); } catch (e) { error = e; }
    check(`${name} throws`, error instanceof type && message.test(error.message), error ? `${error.name}: ${error.message}` : 'nothing thrown');
  }
  const asyncCases = [
    ['a render of three channels', () => renderOffline([f(4), f(4), f(4)], { sampleRate: 48000 }), RangeError, /mono or stereo only, not 3/],
    ['a render without a rate', () => renderOffline([f(4)]), RangeError, /sampleRate/],
    ['a render of plain arrays', () => renderOffline([[0, 0]], { sampleRate: 48000 }), TypeError, /Float32Array or an Int16Array/],
    ['a render in another format', () => renderOffline([f(4)], { sampleRate: 48000, format: 'float64' }), RangeError, /format/],
    ['a module from a string of nothing', () => loadModule(42), TypeError, /source must be/],
  ];
  for (const [name, call, type, message] of asyncCases) {
    const error = await call().then(() => null, (e) => e);
    check(`${name} rejects`, error instanceof type && message.test(error.message), error ? `${error.name}: ${error.message}` : 'resolved');
  }
  // A refused argument leaves the effect working.
  check('the effect still works after refusals', effect.process([f(4), f(4)])[0].length === 4);
  effect.free();
  effect16.free();
}

// ---- nothing leaks -----------------------------------------------------------

// Every effect has its own module instance and memory: freed effects that a
// user still holds must not keep them.
{
  const module = await loadModule();
  const before = process.memoryUsage().rss;
  const held = [];
  for (let i = 0; i < 1000; ++i) {
    const effect = new SheenEffect(module, { sampleRate: 48000 });
    effect.process([new Float32Array(4096), new Float32Array(4096)]);
    effect.free();
    held.push(effect);
    if (i % 50 === 49 && globalThis.gc) globalThis.gc();
  }
  const grownMb = (process.memoryUsage().rss - before) / 2 ** 20;
  check(`${held.length} freed effects still held keep no module memory`, grownMb < 100, `${grownMb.toFixed(0)} MB grown`);
}

if (failures) {
  console.error(`${failures} check(s) failed`);
  process.exit(1);
}
