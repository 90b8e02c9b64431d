// A user's page of the installed package, driven by package_browser_test.mjs:
// the clip through the worklet node in an offline context (for the bits) and
// in a real one (playing).
import { createSheenNode, LATENCY_FRAMES } from 'sheen-effect';

// 16-bit stereo WAV samples as s / 32768, the way the program reads them.
async function fetchClip(url) {
  const bytes = await (await fetch(url)).arrayBuffer();
  const view = new DataView(bytes);
  let at = 12, rate = 0;
  while (at + 8 <= view.byteLength) {
    const id = String.fromCharCode(...new Uint8Array(bytes, at, 4));
    const size = view.getUint32(at + 4, true);
    if (id === 'fmt ') rate = view.getUint32(at + 12, true);
    if (id === 'data') {
      const frames = size / 4;
      const channels = [new Float32Array(frames), new Float32Array(frames)];
      for (let i = 0; i < frames; ++i)
        for (let c = 0; c < 2; ++c) channels[c][i] = view.getInt16(at + 8 + 4 * i + 2 * c, true) / 32768;
      return { channels, rate };
    }
    at += 8 + size + (size & 1);
  }
  throw new Error('no data chunk');
}

function base64(floats) {
  const bytes = new Uint8Array(floats.buffer, floats.byteOffset, floats.byteLength);
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

// The clip, then LATENCY_FRAMES frames more, through the node; the node made
// with `bypass`, and its bypass parameter set to 1 at `bypassAt` seconds when
// given.
window.renderThroughNode = async (clipUrl, { bypass = false, bypassAt = null, fadeTime = 600 } = {}) => {
  const { channels, rate } = await fetchClip(clipUrl);
  const frames = channels[0].length;
  const context = new OfflineAudioContext(2, frames + LATENCY_FRAMES, rate);
  const buffer = new AudioBuffer({ numberOfChannels: 2, length: frames, sampleRate: rate });
  channels.forEach((samples, c) => buffer.copyToChannel(samples, c));
  const source = new AudioBufferSourceNode(context, { buffer });
  const node = await createSheenNode(context, { bypass, fadeTime });
  let spectra = 0, processedSpectra = 0;
  node.addEventListener('spectrum', (event) => {
    ++spectra;
    if (!event.bypassed) ++processedSpectra;
  });
  source.connect(node).connect(context.destination);
  if (bypassAt !== null) node.bypass.setValueAtTime(1, bypassAt);
  source.start();
  const rendered = await context.startRendering();
  node.free();
  return { latencyFrames: node.latencyFrames, latencySeconds: node.latencySeconds, rate, spectra, processedSpectra,
    out: [base64(rendered.getChannelData(0)), base64(rendered.getChannelData(1))] };
};

// Real-time playback: resolves with what the node reported while playing.
window.playThroughNode = async (clipUrl) => {
  const { channels, rate } = await fetchClip(clipUrl);
  const context = new AudioContext({ sampleRate: rate });
  const buffer = new AudioBuffer({ numberOfChannels: 2, length: channels[0].length, sampleRate: rate });
  channels.forEach((samples, c) => buffer.copyToChannel(samples, c));
  const source = new AudioBufferSourceNode(context, { buffer });
  const node = await createSheenNode(context);
  const energies = [];
  const bypassedSeen = [];
  node.addEventListener('spectrum', (event) => {
    let energy = 0;
    for (let k = 1024; k < 2048; ++k) energy += event.snapshot[k] * event.snapshot[k];
    energies.push(energy);
    bypassedSeen.push(event.bypassed);
  });
  source.connect(node).connect(context.destination);
  source.start();
  await context.resume();
  await new Promise((resolve) => setTimeout(resolve, 1500));
  node.bypass.value = 1;
  await new Promise((resolve) => setTimeout(resolve, 1500));
  const timings = await node.timings();
  const played = context.currentTime;
  node.free();
  await context.close();
  return { played, state: context.state, energies, bypassedSeen, quanta: timings ? timings.values.length : 0,
    latencySeconds: node.latencySeconds };
};

// A refused argument as the user sees it.
window.refusedFadeTime = async () => {
  const context = new OfflineAudioContext(2, 128, 48000);
  try {
    await createSheenNode(context, { fadeTime: -5 });
    return 'nothing thrown';
  } catch (error) {
    return `${error.name}: ${error.message}`;
  }
};

// A module that cannot be compiled: the processor fails, and the promise says so.
window.brokenModule = async () => {
  const context = new OfflineAudioContext(2, 128, 48000);
  try {
    await createSheenNode(context, { wasm: new Uint8Array([0, 97, 115, 109, 9, 9, 9, 9]) });
    return 'nothing thrown';
  } catch (error) {
    return `${error.name}: ${error.message}`;
  }
};

document.body.dataset.ready = 'true';
