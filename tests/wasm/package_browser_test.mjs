// The installed package in headless Chromium, from a user's page of the fresh
// project (served from this machine only): the clip through the worklet node
// in an offline audio context gives the command-line program's float output
// bit for bit, delayed by the node's latency; with the bypass parameter set
// midway the output becomes the input delayed as much, and a node made in
// bypass gives the delayed input from the first frame; and the clip plays
// through the node in a real audio context, its spectrum events following
// into the bypass.
//   node package_browser_test.mjs --modules NPM_DIR --project DIR --chromium PATH
//        --sheen SHEEN_CLI --clip CLIP.wav --work DIR
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, normalize, resolve, sep } from 'node:path';

import { checks, launchChromium, openPage, parseOptions, serveFiles } from './browser_harness.mjs';

import { firstMismatch, readWav } from './wav_file.mjs';

const options = parseOptions('package_browser_test.mjs', ['modules', 'project', 'chromium', 'sheen', 'clip', 'work']);
mkdirSync(options.work, { recursive: true });
const { chromium } = createRequire(join(resolve(options.modules), 'package.json'))('playwright-core');

const { check, finish } = checks();

const root = normalize(resolve(options.project)) + sep;
const { server, origin } = await serveFiles((path) => {
  const file = path === '/clip.wav' ? options.clip : normalize(join(root, path));
  return file === options.clip || file.startsWith(root) ? file : null;
});

const reference = join(options.work, 'cli-float.wav');
execFileSync(options.sheen, ['enhance', '--quiet', '--format', 'float', options.clip, reference]);
const cli = readWav(reference);
const clip = readWav(options.clip);
const cliSample = (c, t) => cli.data.readFloatLE(4 * (2 * t + c));
const clipSample = (c, t) => Math.fround(clip.data.readInt16LE(2 * (2 * t + c)) / 32768);
const decode = (text) => {
  const bytes = Buffer.from(text, 'base64');
  return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
};

const { browser, deadline } = await launchChromium(chromium, options.chromium, 'package_browser_test.mjs', 200);
try {
  const { page } = await openPage(browser, check);
  await page.goto(`${origin}/package_page.html`);
  await page.waitForSelector('body[data-ready="true"]', { state: 'attached', timeout: 30000 });

  // All processed: the program's output, LATENCY_FRAMES later, to the last frame.
  const whole = await page.evaluate(() => window.renderThroughNode('/clip.wav'));
  const latency = whole.latencyFrames;
  check('the node reports its latency', latency === 1536 && whole.latencySeconds === 1536 / whole.rate,
    `${latency} frames, ${whole.latencySeconds} s`);
  let out = whole.out.map(decode);
  check('the offline render is as long as the clip and the latency', out[0].length === clip.frames + latency);
  let mismatch = firstMismatch(out, latency, clip.frames + latency, (c, t) => cliSample(c, t - latency));
  check('the worklet node gives sheen enhance --format float, delayed by its latency', mismatch === null, mismatch);
  check('the node sends spectrum events', whole.spectra > 10, `${whole.spectra} events`);

  // Bypass from 2 s on, the fade 100 ms: the processed part as before, then
  // the input delayed by the latency.
  const bypassFrame = 2 * whole.rate;
  const switched = await page.evaluate(() => window.renderThroughNode('/clip.wav', { bypassAt: 2, fadeTime: 100 }));
  out = switched.out.map(decode);
  mismatch = firstMismatch(out, latency, bypassFrame, (c, t) => cliSample(c, t - latency));
  check('before the bypass parameter changes: the program\'s output', mismatch === null, mismatch);
  const settled = bypassFrame + Math.ceil(0.1 * whole.rate) + 128;
  mismatch = firstMismatch(out, settled, clip.frames, (c, t) => clipSample(c, t - latency));
  check('after the bypass cross-fade: the input delayed by the latency', mismatch === null, mismatch);

  // Made with bypass: true, the node is in bypass from its first frame, with
  // no cross-fade out of the processed sound.
  const bypassed = await page.evaluate(() => window.renderThroughNode('/clip.wav', { bypass: true }));
  out = bypassed.out.map(decode);
  mismatch = firstMismatch(out, 0, clip.frames + latency, (c, t) => (t < latency ? 0 : clipSample(c, t - latency)));
  check('a node made in bypass: the input delayed by the latency from the first frame', mismatch === null, mismatch);
  check('a node made in bypass reports bypass in every spectrum event',
    bypassed.spectra > 10 && bypassed.processedSpectra === 0,
    `${bypassed.processedSpectra} of ${bypassed.spectra} events processed`);

  const refusal = await page.evaluate(() => window.refusedFadeTime());
  check('a bad option is refused by name', /RangeError: createSheenNode: fadeTime .* not -5/.test(refusal), refusal);
  const broken = await page.evaluate(() => window.brokenModule());
  check('a processor that cannot start rejects the promise', /createSheenNode: the processor failed/.test(broken), broken);

  // Real time: the clip plays, the node's spectrum events arrive and keep
  // changing in bypass.
  const played = await page.evaluate(() => window.playThroughNode('/clip.wav'));
  check('the clip plays through the node in an AudioContext', played.played > 2 && played.quanta > 500,
    `${played.played.toFixed(2)} s, ${played.quanta} quanta`);
  const bypassEnergies = played.energies.filter((_, i) => played.bypassedSeen[i]);
  check('spectrum events arrive while processed and in bypass',
    played.bypassedSeen.includes(false) && bypassEnergies.length > 3,
    `${played.energies.length - bypassEnergies.length} processed, ${bypassEnergies.length} in bypass`);
  check('in bypass the spectrum keeps changing', new Set(bypassEnergies).size === bypassEnergies.length &&
    bypassEnergies.every((e) => e > 0));
} finally {
  await browser.close();
  server.close();
  clearTimeout(deadline);
}

finish();
