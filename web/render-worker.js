// Renders a file off the page's thread with the package's offline render, so
// the page stays responsive and can show progress. Message in: { channels,
// sampleRate, format, bypass }; messages out: { type: 'progress', fraction },
// then { type: 'done', wav } or { type: 'error', message }.

import { encodeWav, renderOffline } from './sheen-effect/index.js';

self.onmessage = async (event) => {
  const { channels, sampleRate, format, bypass } = event.data;
  try {
    const out = await renderOffline(channels, {
      sampleRate, format, bypass,
      onProgress: (fraction) => self.postMessage({ type: 'progress', fraction }),
    });
    const wav = encodeWav(out, sampleRate);
    self.postMessage({ type: 'done', wav }, [wav]);
  } catch (error) {
    self.postMessage({ type: 'error', message: String(error && error.message || error) });
  }
};
