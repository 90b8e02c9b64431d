// The page in headless Chromium, served from this machine only: load a
// band-limited clip through the file picker, play it through the worklet,
// render it offline and require the downloaded WAVs to equal the command-line
// program's output of the same clip bit for bit; switch A/B with its key and
// require the bypassed render to equal the input, the plot to keep moving
// and show the original; check that the spectrum canvas shows both curves,
// nothing on an empty plot, a frequency axis in kHz; say which files give the
// program's bits; show a file that cannot be used where it was chosen; keep
// technical words out of the main text; fit and stay readable at 375 px;
// fetch nothing that is missing; report the worklet's time per render quantum.
//
//   node browser_test.mjs --modules NPM_DIR --site SITE --chromium PATH
//        --sheen SHEEN_CLI --ffmpeg FFMPEG --clip CLIP.wav --work DIR [--screenshot PNG]
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, normalize, resolve, sep } from 'node:path';

import { checks, launchChromium, openPage, parseOptions, serveFiles } from './browser_harness.mjs';
import { firstDifference, readWav } from './wav_file.mjs';

const options = parseOptions('browser_test.mjs', ['modules', 'site', 'chromium', 'sheen', 'ffmpeg', 'clip', 'work']);
mkdirSync(options.work, { recursive: true });
const { chromium } = createRequire(join(resolve(options.modules), 'package.json'))('playwright-core');

const { check, finish } = checks();

// ---- the page's files on 127.0.0.1 ---------------------------------------

const siteRoot = normalize(options.site) + sep;
const { server, origin } = await serveFiles((path) => {
  const file = normalize(join(siteRoot, path === '/' ? 'index.html' : path));
  return file.startsWith(siteRoot) ? file : null;
}, { 'Cross-Origin-Opener-Policy': 'same-origin', 'Cross-Origin-Embedder-Policy': 'require-corp' });

// ---- references from the command-line program ----------------------------

function cliRender(name, args, input = options.clip) {
  const out = join(options.work, `cli-${name}.wav`);
  execFileSync(options.sheen, ['enhance', '--quiet', ...args, input, out]);
  return readWav(out);
}
// The clip's samples as FLAC at 44.1 kHz, for the browser's own decoder at a
// rate other than its default: the WAV header relabelled, then written
// unchanged by the bypass.
const flacClip = join(options.work, 'clip-44100.flac');
{
  const bytes = readFileSync(options.clip);
  const fmt = bytes.indexOf('fmt ', 12, 'latin1');
  const channels = bytes.readUInt16LE(fmt + 10);
  const bits = bytes.readUInt16LE(fmt + 22);
  bytes.writeUInt32LE(44100, fmt + 12);
  bytes.writeUInt32LE(44100 * channels * bits / 8, fmt + 16);
  const relabelled = join(options.work, 'clip-44100.wav');
  writeFileSync(relabelled, bytes);
  execFileSync(options.sheen, ['enhance', '--quiet', '--bypass', relabelled, flacClip]);
}
// The clip as MP3, which the browser decodes with its own decoder.
const mp3Clip = join(options.work, 'clip.mp3');
execFileSync(options.ffmpeg, ['-hide_banner', '-loglevel', 'error', '-y', '-i', options.clip, '-b:a', '192k', mp3Clip],
  { timeout: 60000 });
// Not audio at all, under an audio name.
const badFile = join(options.work, 'notes.mp3');
writeFileSync(badFile, 'these are not the sounds you are looking for\n');
const references = {
  float: cliRender('float', ['--format', 'float']),
  pcm16: cliRender('pcm16', ['--format', 'pcm16']),
  flacFloat: cliRender('flac-float', ['--format', 'float'], flacClip),
};
const clip = readWav(options.clip);

// ---- the browser -----------------------------------------------------------

const { browser, deadline } = await launchChromium(chromium, options.chromium, 'browser_test.mjs', 240);
try {
  // Nothing but the local server is ever fetched.
  const { context, page } = await openPage(browser, check,
    { acceptDownloads: true, viewport: { width: 1280, height: 1300 } });
  const missing = [];
  page.on('response', (response) => { if (response.status() >= 400) missing.push(`${response.status()} ${response.url()}`); });
  await page.goto(`${origin}/`);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 30000 });
  // The plot's curves: coloured pixels of each, and a fingerprint.
  async function canvasState() {
    return page.evaluate(() => {
      const canvas = document.getElementById('spectrum');
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      const near = (i, r, g, b) => Math.abs(data[i] - r) + Math.abs(data[i + 1] - g) + Math.abs(data[i + 2] - b) < 60;
      let input = 0, output = 0, hash = 0;
      for (let i = 0; i < data.length; i += 4) {
        if (near(i, 0x5a, 0xa9, 0xe6)) { ++input; hash = (hash * 31 + i) | 0; }
        if (near(i, 0xf2, 0xb8, 0x4b)) ++output;
      }
      return { input, output, hash, curves: canvas.dataset.curves, labels: canvas.dataset.frequencyLabels };
    });
  }

  // The page's text outside and inside its details, and the technical words
  // found outside.
  async function pageWords() {
    const words = await page.evaluate(() => {
      const main = document.querySelector('main').cloneNode(true);
      for (const details of main.querySelectorAll('details')) details.remove();
      return { main: main.textContent, details: [...document.querySelectorAll('details')].map((d) => d.textContent).join(' ') };
    });
    const technical = [/sample frames/, /--format/, /pcm16/, /bypass/i, /\bbits\b/];
    return { ...words, technical: technical.filter((word) => word.test(words.main)).map(String) };
  }

  async function download(format, name) {
    await page.selectOption('#format', format);
    const [file] = await Promise.all([
      page.waitForEvent('download', { timeout: 120000 }),
      page.keyboard.press('d'),
    ]);
    const path = join(options.work, `page-${name}.wav`);
    await file.saveAs(path);
    return readWav(path);
  }

  async function pick(path) {
    await page.setInputFiles('#file-input', path);
    await page.waitForSelector('body[data-loaded="true"]', { timeout: 30000 });
    return page.textContent('#file-info');
  }

  // Dropped on the page like a file from the desktop.
  async function drop(path) {
    const base64 = readFileSync(path).toString('base64');
    const name = path.split('/').pop();
    await page.evaluate(([data, fileName]) => {
      const bytes = Uint8Array.from(atob(data), (ch) => ch.charCodeAt(0));
      const transfer = new DataTransfer();
      transfer.items.add(new File([bytes], fileName));
      document.getElementById('drop-zone').dispatchEvent(
        new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, [base64, name]);
    await page.waitForSelector('body[data-loaded="true"]', { timeout: 30000 });
    return page.textContent('#file-info');
  }

  // A FLAC file through the browser's decoder, read at its own rate, renders
  // the program's bits too.
  // Before any file: the plot is empty, not a line on its floor, and its
  // frequency axis says kHz.
  const empty = await canvasState();
  check('an empty plot draws no curve', empty.curves === 'none' && empty.input + empty.output === 0,
    `${empty.curves}, ${empty.input + empty.output} curve pixels`);
  check('the frequency axis is in kHz', /^0 .* kHz$/.test(empty.labels), empty.labels);

  // The main text speaks to a listener; the technical words are in the details.
  const words = await pageWords();
  check('no technical words in the main text', words.technical.length === 0, words.technical.join(', '));
  check('the details say when the bits equal the program\'s',
    /same bits/.test(words.details) && /WAV/.test(words.details) && /FLAC/.test(words.details) &&
    /MP3, AAC/.test(words.details) && /--format pcm16/.test(words.details));

  let info = await drop(flacClip);
  let exactness = await page.textContent('#exactness');
  check('a FLAC file is said to give the program\'s bits', /read exactly \(FLAC\).*same bits/.test(exactness), exactness);
  check('the FLAC file is decoded at its own rate', info.includes('44100 Hz'), info);
  let difference = firstDifference(references.flacFloat, await download('32', 'flac-float'));
  check('float download of the FLAC file equals sheen enhance --format float', difference === null, difference);

  info = await drop(mp3Clip);
  exactness = await page.textContent('#exactness');
  check('an MP3 file is said to differ slightly', /decoded by your browser.*differs slightly/.test(exactness), exactness);

  info = await pick(options.clip);
  check('the file is decoded at its own rate', info.includes(`${clip.sampleRate} Hz`), info);
  exactness = await page.textContent('#exactness');
  check('a WAV file is said to give the program\'s bits', /read exactly \(WAV\).*same bits/.test(exactness), exactness);

  // Real-time playback through the worklet (Space starts it), then the renders.
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  await page.keyboard.press(' ');
  await page.waitForFunction(() => document.getElementById('band-limit').textContent !== '',
    null, { timeout: 60000 });

  difference = firstDifference(references.float, await download('32', 'float'));
  check('float download equals sheen enhance --format float', difference === null, difference);
  difference = firstDifference(references.pcm16, await download('16', 'pcm16'));
  check('16-bit download equals sheen enhance --format pcm16', difference === null, difference);

  await page.keyboard.press('b');
  check('B switches A/B to the bypass', await page.getAttribute('#ab', 'aria-pressed') === 'true');
  // The plot in bypass: the original alone, still moving.
  await page.waitForFunction(() => document.getElementById('spectrum').dataset.curves === 'input',
    null, { timeout: 30000 }).catch(() => {});
  const bypassFirst = await canvasState();
  await page.waitForTimeout(1000);
  const bypassLater = await canvasState();
  await page.screenshot({ path: join(options.work, 'page-bypass.png'), fullPage: true });
  check('in bypass the plot shows the original alone', bypassLater.curves === 'input' && bypassLater.input > 500 &&
    bypassLater.output < 50, `${bypassLater.curves}: ${bypassLater.input} input, ${bypassLater.output} output pixels`);
  check('in bypass the plot keeps moving', bypassFirst.hash !== bypassLater.hash);
  const bypassWords = await pageWords();
  check('no technical words in the main text on B', bypassWords.technical.length === 0, bypassWords.technical.join(', '));
  const caption = await page.textContent('#band-limit');
  check('in bypass the caption says the original is shown', /original/.test(caption), caption);
  difference = firstDifference(clip, await download('16', 'bypass16'));
  check('bypassed 16-bit download equals the input', difference === null, difference);
  const bypassFloat = await download('32', 'bypass-float');
  const inputAsFloat = cliRender('bypass-float', ['--format', 'float', '--bypass']);
  difference = firstDifference(inputAsFloat, bypassFloat);
  check('bypassed float download equals the input', difference === null, difference);
  await page.keyboard.press('b');
  check('B switches back to the effect', await page.getAttribute('#ab', 'aria-pressed') === 'false');

  // The live spectrum: both curves drawn, and where they part. The switch
  // back reset the engine: the upper band returns once the detector holds
  // its cut-off again, some two seconds on.
  await page.waitForTimeout(5000);
  const pixels = await canvasState();
  check('the spectrum canvas shows the input curve', pixels.input > 500, `${pixels.input} pixels`);
  check('the spectrum canvas shows the output curve', pixels.output > 500, `${pixels.output} pixels`);
  const parting = await page.textContent('#band-limit');
  check('the caption names where the curves part', /part at \d+\.\d kHz/.test(parting), parting);
  await page.setViewportSize({ width: 1280, height: 1300 });
  await page.waitForTimeout(500);
  await page.screenshot({ path: join(options.work, 'page-1280.png'), fullPage: true });
  if (options.screenshot) await page.screenshot({ path: options.screenshot, fullPage: true });

  // A phone-sized screen: nothing wider than the viewport, the picker inside
  // its line, the plot drawn at its size on the screen (labels not shrunk).
  await page.setViewportSize({ width: 375, height: 740 });
  await page.waitForTimeout(500);
  const phone = await page.evaluate(() => {
    const canvas = document.getElementById('spectrum');
    const pick = document.querySelector('label[for="file-input"]').getBoundingClientRect();
    const line = document.querySelector('.pick').getBoundingClientRect();
    return { overflow: document.documentElement.scrollWidth - window.innerWidth,
      pickInside: pick.top >= line.top - 0.5 && pick.bottom <= line.bottom + 0.5,
      scale: canvas.width / canvas.clientWidth / devicePixelRatio, labels: canvas.dataset.frequencyLabels };
  });
  check('the page fits a 375-pixel-wide screen', phone.overflow <= 0, `${phone.overflow} pixels too wide`);
  check('"pick one" stays inside its own line at 375 px', phone.pickInside);
  check('the plot is drawn at its size on the screen at 375 px', Math.abs(phone.scale - 1) < 0.01, String(phone.scale));
  check('the frequency axis at 375 px keeps its unit', /kHz$/.test(phone.labels), phone.labels);
  await page.screenshot({ path: join(options.work, 'page-375.png'), fullPage: true });

  await page.setViewportSize({ width: 1280, height: 1300 });


  const timings = await page.evaluate(() => window.sheenPage.workletTimings());
  if (timings && timings.values && timings.values.length) {
    const values = Array.from(timings.values).sort((a, b) => a - b);
    const at = (q) => values[Math.min(values.length - 1, Math.floor(q * values.length))];
    const quantumMs = 128 / clip.sampleRate * 1000;
    console.log(`worklet time per 128-frame quantum over ${values.length} quanta (${timings.clock}` +
      `${timings.isolated ? ', cross-origin isolated' : ''}): ` +
      `median ${at(0.5).toFixed(3)} ms, p75 ${at(0.75).toFixed(3)} ms, p99 ${at(0.99).toFixed(3)} ms, max ${values[values.length - 1].toFixed(3)} ms ` +
      `(quantum ${quantumMs.toFixed(2)} ms)`);
  } else {
    console.log('worklet timings: none reported');
  }

  // Offline once loaded: the page comes back from its service worker's cache.
  const serviceWorker = await page.evaluate(() => Promise.race([
    navigator.serviceWorker.ready.then(() => true),
    new Promise((resolve) => setTimeout(() => resolve(false), 15000))]));
  check('a service worker keeps the page', serviceWorker);
  await context.setOffline(true);
  await page.reload().catch(() => {});  // offline without a cache: judged below
  const offline = await page.waitForSelector('body[data-ready="true"]', { timeout: 30000 })
    .then(() => true, () => false);
  check('the page loads again offline', offline);
  await context.setOffline(false);

  // A file that cannot be used: said in the file box, the previous file's
  // name gone and nothing left to play.
  await page.setViewportSize({ width: 375, height: 740 });
  info = await pick(options.clip);
  check('a file loads in the page brought back offline', info.includes('clip.wav'), info);
  await page.setInputFiles('#file-input', badFile);
  await page.waitForSelector('body[data-loaded="error"]', { timeout: 30000 });
  const refused = await page.evaluate(() => {
    const error = document.getElementById('file-error');
    return { text: error.textContent, visible: !error.hidden && error.getBoundingClientRect().height > 0,
      inFileBox: document.getElementById('drop-zone').contains(error),
      info: document.getElementById('file-info').textContent, status: document.getElementById('status').textContent,
      playDisabled: document.getElementById('play').disabled };
  });
  check('an unusable file is reported in the file box', refused.visible && refused.inFileBox &&
    /notes\.mp3 cannot be played/.test(refused.text), refused.text);
  check('the previous file\'s name is cleared', refused.info === 'No file loaded.' && refused.status === '',
    `${refused.info} / ${refused.status}`);
  check('nothing is left to play', refused.playDisabled);
  await page.screenshot({ path: join(options.work, 'page-375-error.png'), fullPage: true });
  // Headless Chromium asks for no icon itself: fetch the one the page names.
  const icon = await page.evaluate(async () => {
    const link = document.querySelector('link[rel~="icon"]');
    return link ? `${(await fetch(link.href)).status} ${link.getAttribute('href')}` : 'no icon link';
  });
  check('the page has a favicon', /^200 /.test(icon), icon);
  check('nothing fetched is missing', missing.length === 0, missing.join(', '));
} finally {
  await browser.close();
  server.close();
  clearTimeout(deadline);
}

finish();
