// Renders a file off the page's thread so the page stays responsive and can
// show progress. Message in: { wasmBytes, channels, sampleRate, bits, bypass };
// messages out: { type: 'progress', fraction }, then { type: 'done', wav } or
// { type: 'error', message }.

import { compileEffectModule } from './effect.js';
import { encodeWav, renderFile } from './render.js';

self.onmessage = (event) => {
  const { wasmBytes, channels, sampleRate, bits, bypass } = event.data;
  try {
    const module = compileEffectModule(wasmBytes);
    const out = renderFile(module, {
      channels, sampleRate, bits, bypass,
      onProgress: (fraction) => self.postMessage({ type: 'progress', fraction }),
    });
    const wav = encodeWav(out, sampleRate, bits);
    self.postMessage({ type: 'done', wav }, [wav]);
  } catch (error) {
    self.postMessage({ type: 'error', message: String(error && error.message || error) });
  }
};
