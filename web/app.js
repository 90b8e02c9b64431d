// The page: load a file, play it through the effect in an AudioWorklet with
// A/B through the effect's own cross-faded bypass, draw the live spectrum,
// and render the whole file offline to a WAV.

import { createSheenNode, LATENCY_FRAMES, loadModule } from 'sheen-effect';
import { readAudio } from './audio-input.js';
import { SpectrumView } from './spectrum.js';

const $ = (id) => document.getElementById(id);
const ui = {
  dropZone: $('drop-zone'), fileInput: $('file-input'), fileInfo: $('file-info'), fileError: $('file-error'),
  play: $('play'), loop: $('loop'), ab: $('ab'), abState: $('ab-state'), fade: $('fade'), fadeValue: $('fade-value'),
  latencyNote: $('latency-note'), bandLimit: $('band-limit'), keyOut: $('key-out'), format: $('format'),
  exactness: $('exactness'),
  download: $('download'), progress: $('progress'), downloadStatus: $('download-status'),
  status: $('status'),
};

const state = {
  file: null,          // { name, channels: Float32Array[], buffer: AudioBuffer, sampleRate, exact }
  context: null,       // AudioContext at the file's rate
  contextReady: null,  // promise of context and node while they are made
  node: null,          // the worklet node
  source: null,        // the playing AudioBufferSourceNode
  playing: false,
  bypass: false,
  rendering: false,
};

const spectrum = new SpectrumView($('spectrum'));
spectrum.draw();

function setStatus(text) { ui.status.textContent = text; }

function describeLatency(rate) {
  const ms = (LATENCY_FRAMES / rate * 1000).toFixed(1);
  ui.latencyNote.textContent = `The enhanced signal lags by ${LATENCY_FRAMES} sample frames ` +
    `(${ms} ms at ${rate / 1000} kHz); the original is delayed by as much, so switching A/B lines up. ` +
    'A/B uses the effect\'s own cross-faded bypass; in bypass the plot shows the spectrum of the original, ' +
    'which is then also what you hear.';
}

function describeExactness(file) {
  ui.exactness.textContent = file.exact
    ? `${file.name}: read exactly (${file.source}), so the download has the same bits as the sheen program's.`
    : `${file.name}: decoded by your browser, so the download differs slightly from the sheen program's.`;
}

// Controls that need a file.
function enableFileControls(on) {
  ui.play.disabled = !on;
  ui.ab.disabled = !on;
  ui.download.disabled = !on;
}

function closeContext() {
  if (state.node) state.node.free();
  if (state.context) state.context.close();
  state.context = null;
  state.node = null;
  state.contextReady = null;
}

// ---- loading a file ------------------------------------------------------

// A file that cannot be used: said where it was chosen, and nothing of the
// previous file stays behind to be played or downloaded by mistake.
function showFileError(name, error) {
  state.file = null;
  closeContext();
  enableFileControls(false);
  ui.fileInfo.textContent = 'No file loaded.';
  ui.fileError.textContent = `${name} cannot be played: ${error.message || error}. Try another file.`;
  ui.fileError.hidden = false;
  ui.exactness.textContent = '';
  ui.downloadStatus.textContent = '';
  ui.bandLimit.textContent = '';
  spectrum.reset(spectrum.sampleRate);
  setStatus('');
  document.body.dataset.loaded = 'error';
}

function describeDecodeError(error) {
  // The browser's decoder says only that it failed.
  if (error && error.name === 'EncodingError') return new Error('this browser does not recognise it as audio');
  return error;
}

async function loadFile(file) {
  stopPlayback();
  document.body.dataset.loaded = 'false';
  ui.fileError.hidden = true;
  ui.fileInfo.textContent = `Reading ${file.name}…`;
  setStatus('');
  try {
    const { channels, sampleRate, note, source } = await readAudio(await file.arrayBuffer()).catch((error) => {
      throw describeDecodeError(error);
    });
    if (channels.length > 2) throw new Error(`it has ${channels.length} channels; only mono and stereo files work here`);
    if (channels[0].length === 0) throw new Error('it holds no sound');
    const buffer = new AudioBuffer({ numberOfChannels: channels.length, length: channels[0].length, sampleRate });
    channels.forEach((samples, c) => buffer.copyToChannel(samples, c));
    closeContext();
    state.file = { name: file.name, channels, buffer, sampleRate, source, exact: source !== 'browser' };
    const seconds = buffer.length / buffer.sampleRate;
    ui.fileInfo.textContent = `${file.name}: ${buffer.numberOfChannels === 1 ? 'mono' : 'stereo'}, ` +
      `${buffer.sampleRate} Hz, ${seconds.toFixed(1)} s${note}`;
    describeLatency(buffer.sampleRate);
    describeExactness(state.file);
    spectrum.reset(buffer.sampleRate);
    ui.bandLimit.textContent = '';
    enableFileControls(true);
    ui.downloadStatus.textContent = '';
    setStatus('Ready: press Play.');
    document.body.dataset.loaded = 'true';
  } catch (error) {
    showFileError(file.name, error);
  }
}

ui.fileInput.addEventListener('change', () => {
  const file = ui.fileInput.files[0];
  ui.fileInput.value = '';  // the same file chosen again loads again
  if (file) loadFile(file);
});
for (const type of ['dragenter', 'dragover']) {
  ui.dropZone.addEventListener(type, (event) => {
    event.preventDefault();
    ui.dropZone.classList.add('dragging');
  });
}
ui.dropZone.addEventListener('dragleave', () => ui.dropZone.classList.remove('dragging'));
ui.dropZone.addEventListener('drop', (event) => {
  event.preventDefault();
  ui.dropZone.classList.remove('dragging');
  const file = event.dataTransfer.files[0];
  if (file) loadFile(file);
});

// ---- playback ------------------------------------------------------------

// One context per file, made on the first Play (a user gesture lets it sound);
// a second press while it is being made waits for the same one.
function ensureContext() {
  if (!state.contextReady) {
    state.contextReady = makeContext().catch((error) => {
      state.contextReady = null;  // the next press tries again
      throw error;
    });
  }
  return state.contextReady;
}

async function makeContext() {
  const context = new AudioContext({ sampleRate: state.file.sampleRate, latencyHint: 'playback' });
  try {
    const node = await createSheenNode(context, { fadeTime: Number(ui.fade.value), bypass: state.bypass });
    node.addEventListener('spectrum', onSpectrum);
    node.connect(context.destination);
    state.context = context;
    state.node = node;
  } catch (error) {
    context.close();
    throw error;
  }
}

// In bypass the node's snapshot is the original's spectrum in both halves:
// the plot shows the original alone, which is what is heard.
function onSpectrum(event) {
  spectrum.add(event.snapshot, event.bypassed);
  ui.keyOut.hidden = event.bypassed;
  if (event.bypassed) {
    ui.bandLimit.textContent = 'B: showing your original';
  } else {
    ui.bandLimit.textContent = spectrum.partFrequency !== null
      ? `curves part at ${(spectrum.partFrequency / 1000).toFixed(1)} kHz` : '';
  }
}

async function play() {
  if (!state.file) return;
  await ensureContext();
  if (!state.source) {
    const source = state.context.createBufferSource();
    source.buffer = state.file.buffer;
    source.loop = ui.loop.checked;
    source.connect(state.node);
    source.onended = () => {
      if (state.source === source) {
        state.source = null;
        state.playing = false;
        ui.play.firstChild.textContent = 'Play ';
      }
    };
    source.start();
    state.source = source;
  }
  await state.context.resume();
  state.playing = true;
  ui.play.firstChild.textContent = 'Pause ';
  setStatus('Playing.');
}

async function pause() {
  if (state.context) await state.context.suspend();
  state.playing = false;
  ui.play.firstChild.textContent = 'Play ';
  setStatus('Paused.');
}

function stopPlayback() {
  if (state.source) { state.source.onended = null; state.source.stop(); state.source = null; }
  state.playing = false;
  ui.play.firstChild.textContent = 'Play ';
}

function togglePlay() {
  if (ui.play.disabled) return;
  (state.playing ? pause() : play()).catch((error) => setStatus(`Playback failed: ${error.message || error}`));
}

function toggleAb() {
  if (ui.ab.disabled) return;
  state.bypass = !state.bypass;
  ui.ab.setAttribute('aria-pressed', String(state.bypass));
  ui.abState.textContent = state.bypass ? 'B — original' : 'A — enhanced';
  ui.download.firstChild.textContent = state.bypass ? 'Download original ' : 'Download enhanced ';
  if (state.node) state.node.bypass.value = state.bypass ? 1 : 0;
}

ui.play.addEventListener('click', togglePlay);
ui.ab.addEventListener('click', toggleAb);
ui.loop.addEventListener('change', () => { if (state.source) state.source.loop = ui.loop.checked; });
ui.fade.addEventListener('input', () => {
  ui.fadeValue.textContent = `${ui.fade.value} ms`;
  if (state.node) state.node.fadeTime.value = Number(ui.fade.value);
});

// ---- offline render --------------------------------------------------------

function downloadName(name, bypass) {
  const base = name.replace(/\.[^.]*$/, '') || 'audio';
  return `${base}-${bypass ? 'original' : 'sheen'}.wav`;
}

function render() {
  if (ui.download.disabled || state.rendering) return;
  const { name, sampleRate } = state.file;
  const format = ui.format.value === '16' ? 'int16' : 'float32';
  const bypass = state.bypass;
  const channels = state.file.channels.map((c) => c.slice());
  state.rendering = true;
  ui.download.disabled = true;
  ui.progress.hidden = false;
  ui.progress.value = 0;
  ui.downloadStatus.textContent = 'Rendering…';
  const worker = new Worker('render-worker.js', { type: 'module' });
  const finish = (text) => {
    worker.terminate();
    state.rendering = false;
    ui.download.disabled = false;
    ui.progress.hidden = true;
    ui.downloadStatus.textContent = text;
  };
  worker.onmessage = (event) => {
    const message = event.data;
    if (message.type === 'progress') {
      ui.progress.value = message.fraction;
    } else if (message.type === 'done') {
      const url = URL.createObjectURL(new Blob([message.wav], { type: 'audio/wav' }));
      const link = document.createElement('a');
      link.href = url;
      link.download = downloadName(name, bypass);
      link.textContent = `Save ${link.download} again`;
      finish('');
      ui.downloadStatus.append(link);
      link.click();
    } else {
      finish(`Render failed: ${message.message}`);
    }
  };
  worker.onerror = (event) => finish(`Render failed: ${event.message || 'worker error'}`);
  worker.postMessage({ channels, sampleRate, format, bypass }, channels.map((c) => c.buffer));
}

ui.download.addEventListener('click', render);

// ---- keyboard --------------------------------------------------------------

document.addEventListener('keydown', (event) => {
  if (event.ctrlKey || event.metaKey || event.altKey) return;
  const target = event.target;
  const typing = target instanceof HTMLInputElement && target.type !== 'range' && target.type !== 'file' &&
    target.type !== 'checkbox' || target instanceof HTMLSelectElement || target instanceof HTMLTextAreaElement;
  if (event.key === ' ') {
    // Controls keep their own Space (press a button, open the file picker).
    if (target instanceof HTMLElement && target.closest('button, input, select, textarea, a, label')) return;
    event.preventDefault();
    togglePlay();
  } else if (typing) {
    return;
  } else if (event.key === 'b' || event.key === 'B') {
    toggleAb();
  } else if (event.key === 'd' || event.key === 'D') {
    render();
  }
});

// ---- start -----------------------------------------------------------------

// For checks from the browser's console and the page's tests: the worklet's
// processing time per render quantum, in milliseconds.
window.sheenPage = {
  async workletTimings() {
    if (!state.node) return null;
    const timings = await state.node.timings();
    return timings && { ...timings, isolated: self.crossOriginIsolated === true };
  },
};

if ('serviceWorker' in navigator) {
  navigator.serviceWorker.register('sw.js').catch(() => {});  // offline use only; the page works without
}

// The effect's module loaded once up front, so a page that cannot run it says
// so before a file is chosen.
loadModule().then(() => {
  document.body.dataset.ready = 'true';
  setStatus('Choose a file to begin.');
}).catch((error) => setStatus(`The effect could not be loaded: ${error.message || error}`));
