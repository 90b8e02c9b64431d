// Keeps the page usable offline once it has been opened: every file of the
// page is cached on install and served from the cache first; a newer copy
// from the network replaces it when one is reachable.

const CACHE = 'sheen-page-v2';
const PACKAGE_FILES = ['index.js', 'effect.js', 'render.js', 'node.js', 'processor.js', 'analysis.js', 'interface.js',
  'sheen-effect.wasm'].map((name) => `sheen-effect/${name}`);
const FILES = ['./', 'index.html', 'style.css', 'favicon.svg', 'app.js', 'audio-input.js', 'render-worker.js',
  'sniff-rate.js', 'spectrum.js', ...PACKAGE_FILES];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((k) => k !== CACHE).map((k) => caches.delete(k))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(caches.open(CACHE).then(async (cache) => {
    const cached = await cache.match(request, { ignoreSearch: true });
    const fresh = fetch(request).then((response) => {
      if (response.ok) cache.put(request, response.clone());
      return response;
    });
    if (cached) {
      fresh.catch(() => {});
      return cached;
    }
    return fresh;
  }));
});
