// The installed package in headless Chromium, from a user's page of the fresh
// project (served from this machine only): the clip through the worklet node
// in an offline audio context gives the command-line program's float output
// bit for bit, delayed by the node's latency; with the bypass parameter set
// midway the output becomes the input delayed as much; and the clip plays
// through the node in a real audio context, its spectrum events following
// into the bypass.
//   node package_browser_test.mjs --modules NPM_DIR --project DIR --chromium PATH
//        --sheen SHEEN_CLI --clip CLIP.wav --work DIR
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { extname, join, normalize, resolve, sep } from 'node:path';

import { readWav } from './wav_file.mjs';

const options = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
for (const required of ['modules', 'project', 'chromium', 'sheen', 'clip', 'work']) {
  if (!options[required]) {
    console.error(`package_browser_test.mjs: --${required} missing`);
    process.exit(2);
  }
}
mkdirSync(options.work, { recursive: true });
const { chromium } = createRequire(join(resolve(options.modules), 'package.json'))('playwright-core');

let failures = 0;
function check(name, ok, detail) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${detail ? ': ' + detail : ''}`);
  if (!ok) ++failures;
}

const MIME = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.wav': 'audio/wav' };
const root = normalize(resolve(options.project)) + sep;
const server = createServer((request, response) => {
  const path = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
  const file = path === '/clip.wav' ? options.clip : normalize(join(root, path));
  if (file !== options.clip && !file.startsWith(root)) {
    response.writeHead(403).end();
    return;
  }
  try {
    const body = readFileSync(file);
    response.writeHead(200, { 'Content-Type': MIME[extname(file)] || 'application/octet-stream' });
    response.end(body);
  } catch {
    response.writeHead(404).end();
  }
});
await new Promise((done) => server.listen(0, '127.0.0.1', done));
const origin = `http://localhost:${server.address().port}`;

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
function firstMismatch(out, from, to, expected) {
  for (let t = from; t < to; ++t)
    for (let c = 0; c < 2; ++c)
      if (!Object.is(out[c][t], expected(c, t))) return `frame ${t}, channel ${c}: ${out[c][t]} vs ${expected(c, t)}`;
  return null;
}

const deadline = setTimeout(() => {
  console.error('package_browser_test.mjs: no result within 200 s');
  process.exit(1);
}, 200000);
const browser = await chromium.launch({
  executablePath: options.chromium,
  headless: true,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
    '--disable-dev-shm-usage'],
});
try {
  const context = await browser.newContext();
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.hostname === 'localhost' || url.protocol === 'blob:' || url.protocol === 'data:') route.continue();
    else route.abort();
  });
  const page = await context.newPage();
  page.on('pageerror', (error) => check('no error on the page', false, String(error)));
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

if (failures) {
  console.error(`${failures} check(s) failed`);
  process.exit(1);
}
