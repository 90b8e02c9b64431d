// The page's effect module and offline render under node, against the
// command-line program on the same clip: the float and 16-bit renders must
// equal `sheen enhance --format float|pcm16`, the bypassed render the input,
// bit for bit.
//   node module_test.mjs SITE_DIR SHEEN_CLI CLIP.wav WORK_DIR
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { firstDifference, readWav } from './wav_file.mjs';

const [siteDir, sheenCli, clipPath, workDir] = process.argv.slice(2);
if (!workDir) {
  console.error('usage: module_test.mjs SITE_DIR SHEEN_CLI CLIP.wav WORK_DIR');
  process.exit(2);
}
mkdirSync(workDir, { recursive: true });
const { compileEffectModule, PARAM_FADE_TIME, SheenEffect } = await import(pathToFileURL(join(siteDir, 'effect.js')));
const { encodeWav, floatToInt16, renderFile } = await import(pathToFileURL(join(siteDir, 'render.js')));
const page = await import(pathToFileURL(join(siteDir, 'audio-input.js')));
const module = compileEffectModule(readFileSync(join(siteDir, 'sheen-effect.wasm')));

// The clip read the way the page reads a WAV file.
const clipBytes = readFileSync(clipPath);
const clip = page.readWav(clipBytes.buffer.slice(clipBytes.byteOffset, clipBytes.byteOffset + clipBytes.length));
const channels = clip.channels;
let failures = 0;
function check(name, ok, detail) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${detail ? ': ' + detail : ''}`);
  if (!ok) ++failures;
}

// The left channel alone as a mono file: processed as equal channels and
// written back as the left output, as the program does.
const monoPath = join(workDir, 'mono.wav');
writeFileSync(monoPath, Buffer.from(encodeWav([Int16Array.from(channels[0], floatToInt16)], clip.sampleRate, 16)));

const cases = [
  { name: 'float', bits: 32, args: ['--format', 'float'] },
  { name: 'pcm16', bits: 16, args: ['--format', 'pcm16'] },
  { name: 'float-bypass', bits: 32, bypass: true, args: ['--format', 'float', '--bypass'] },
  { name: 'mono-float', bits: 32, args: ['--format', 'float'], input: monoPath, mono: true },
];
for (const c of cases) {
  const reference = join(workDir, `cli-${c.name}.wav`);
  execFileSync(sheenCli, ['enhance', '--quiet', ...c.args, c.input || clipPath, reference]);
  const out = renderFile(module, { channels: c.mono ? [channels[0]] : channels, sampleRate: clip.sampleRate,
    bits: c.bits, bypass: c.bypass });
  const mine = join(workDir, `module-${c.name}.wav`);
  writeFileSync(mine, Buffer.from(encodeWav(out, clip.sampleRate, c.bits)));
  const difference = firstDifference(readWav(reference), readWav(mine));
  check(`render ${c.name} equals sheen enhance ${c.args.join(' ')}${c.mono ? ' of the mono file' : ''}`,
    difference === null, difference);
}

// The module stands alone: no imports (no threads, no growing memory, no
// JavaScript runtime), and the nine functions exported by their names.
{
  const imports = WebAssembly.Module.imports(module);
  check('the module imports nothing', imports.length === 0, imports.map((i) => i.name).join(', '));
  const exported = new Set(WebAssembly.Module.exports(module).map((e) => e.name));
  const nine = ['InitEffect', 'ReinitEffect', 'Process', 'SetParam', 'GetParam', 'Disable', 'PurgeBuffer',
    'Deallocate', 'GetSpecBufAdress'];
  const missing = nine.filter((name) => !exported.has(name));
  check('the nine functions are exported', missing.length === 0, missing.join(', '));
}

// The interface's answers through the module: defaults, refusals, the
// snapshot pointer, and a module whose memory cannot grow refusing cleanly
// when it is full instead of failing somewhere inside.
{
  const effect = new SheenEffect(module, { bits: 32, sampleRate: 44100 });
  check('fade time default 600 ms', effect.getParam(PARAM_FADE_TIME) === 600);
  check('unknown parameter gives 2', effect.getParam(0x1234) === 2);
  check('bypass set at once', effect.setBypass(true, false) === 0 && effect.bypassed);
  const e = effect.exports;
  check('InitEffect refuses 20 bits', e.InitEffect(20, 2, 1, 48000) === 0);
  check('snapshot pointer is stable',
    e.GetSpecBufAdress(effect.handle, 0) === effect.spectrum().byteOffset);
  const handles = [];
  for (let i = 0; i < 1000; ++i) {
    const h = e.InitEffect(32, 2, 0, 48000);
    if (!h) break;
    handles.push(h);
  }
  check('a full memory makes InitEffect return NULL', handles.length > 0 && handles.length < 1000,
    `${handles.length} instances fit`);
  for (const h of handles) e.Deallocate(h);
  check('instances fit again after Deallocate', e.InitEffect(32, 2, 0, 48000) !== 0);
  effect.dispose();
}

if (failures) {
  console.error(`${failures} check(s) failed`);
  process.exit(1);
}
