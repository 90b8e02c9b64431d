// What the two headless-browser tests share: their options, their checks, a
// static file server on the loopback interface and a page that reaches it only.
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname } from 'node:path';

// `--name value` pairs of the command line; a missing required one ends the
// test with status 2.
export function parseOptions(script, required) {
  const options = {};
  for (let i = 2; i + 1 < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
  for (const name of required) {
    if (!options[name]) {
      console.error(`${script}: --${name} missing`);
      process.exit(2);
    }
  }
  return options;
}

// check(name, ok, detail) prints one line per check; finish() ends the test
// with status 1 when any failed.
export function checks() {
  let failures = 0;
  return {
    check(name, ok, detail) {
      console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${detail ? ': ' + detail : ''}`);
      if (!ok) ++failures;
    },
    finish() {
      if (failures) {
        console.error(`${failures} check(s) failed`);
        process.exit(1);
      }
    },
  };
}

const MIME = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm',
  '.svg': 'image/svg+xml', '.png': 'image/png', '.wav': 'audio/wav' };

// Serves on 127.0.0.1 the file `fileFor(path)` names for a request's path
// (403 when it names none, 404 when it cannot be read), with `headers`.
// Resolves to { server, origin }.
export async function serveFiles(fileFor, headers = {}) {
  const server = createServer((request, response) => {
    const file = fileFor(decodeURIComponent(new URL(request.url, 'http://localhost').pathname));
    if (!file) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = readFileSync(file);
      response.writeHead(200, { 'Content-Type': MIME[extname(file)] || 'application/octet-stream', ...headers });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return { server, origin: `http://localhost:${server.address().port}` };
}

// Headless Chromium at `executablePath`, and a guard that ends the test with
// status 1 when it has no result within `seconds` (clear it when done).
export async function launchChromium(chromium, executablePath, script, seconds) {
  const deadline = setTimeout(() => {
    console.error(`${script}: no result within ${seconds} s`);
    process.exit(1);
  }, seconds * 1000);
  const browser = await chromium.launch({
    executablePath,
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
      '--disable-dev-shm-usage'],
  });
  return { browser, deadline };
}

// A new browser context (with `contextOptions`) that fetches nothing but the
// local server, and a page in it whose uncaught errors fail a check.
export async function openPage(browser, check, contextOptions = {}) {
  const context = await browser.newContext(contextOptions);
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.protocol === 'blob:' || url.protocol === 'data:' || url.hostname === 'localhost') route.continue();
    else route.abort();
  });
  const page = await context.newPage();
  page.on('pageerror', (error) => check('no error on the page', false, String(error)));
  return { context, page };
}
