// The page: load a file, play it through the effect in an AudioWorklet with
// A/B through the effect's own cross-faded bypass, draw the live spectrum,
// and render the whole file offline to a WAV.

import { LATENCY_FRAMES } from './effect.js';
import { readAudio } from './audio-input.js';
import { SpectrumView } from './spectrum.js';

const $ = (id) => document.getElementById(id);
const ui = {
  dropZone: $('drop-zone'), fileInput: $('file-input'), fileInfo: $('file-info'),
  play: $('play'), loop: $('loop'), ab: $('ab'), abState: $('ab-state'), fade: $('fade'), fadeValue: $('fade-value'),
  latencyNote: $('latency-note'), bandLimit: $('band-limit'), format: $('format'),
  download: $('download'), progress: $('progress'), downloadStatus: $('download-status'),
  status: $('status'),
};

const state = {
  wasmBytes: null,
  file: null,          // { name, channels: Float32Array[], buffer: AudioBuffer, sampleRate }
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
    'A/B uses the effect\'s own cross-faded bypass.';
}

async function loadModuleBytes() {
  const response = await fetch('sheen-effect.wasm');
  if (!response.ok) throw new Error(`sheen-effect.wasm: HTTP ${response.status}`);
  return response.arrayBuffer();
}

// ---- loading a file ------------------------------------------------------

async function loadFile(file) {
  stopPlayback();
  document.body.dataset.loaded = 'false';
  setStatus(`Reading ${file.name}…`);
  try {
    const { channels, sampleRate, note } = await readAudio(await file.arrayBuffer());
    if (channels.length > 2) throw new Error(`${channels.length} channels; only mono and stereo are supported`);
    if (channels[0].length === 0) throw new Error('no samples');
    const buffer = new AudioBuffer({ numberOfChannels: channels.length, length: channels[0].length, sampleRate });
    channels.forEach((samples, c) => buffer.copyToChannel(samples, c));
    state.file = { name: file.name, channels, buffer, sampleRate };
    if (state.context) state.context.close();
    state.context = null;
    state.node = null;
    state.contextReady = null;
    const seconds = buffer.length / buffer.sampleRate;
    ui.fileInfo.textContent = `${file.name}: ${buffer.numberOfChannels === 1 ? 'mono' : 'stereo'}, ` +
      `${buffer.sampleRate} Hz, ${seconds.toFixed(1)} s${note}`;
    describeLatency(buffer.sampleRate);
    spectrum.reset(buffer.sampleRate);
    ui.bandLimit.textContent = '';
    ui.play.disabled = false;
    ui.ab.disabled = false;
    ui.download.disabled = false;
    ui.downloadStatus.textContent = '';
    setStatus('Ready: press Play.');
    document.body.dataset.loaded = 'true';
  } catch (error) {
    setStatus(`Cannot use ${file.name}: ${error.message || error}`);
  }
}

ui.fileInput.addEventListener('change', () => {
  if (ui.fileInput.files.length) loadFile(ui.fileInput.files[0]);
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
  await context.audioWorklet.addModule('worklet.js');
  const node = new AudioWorkletNode(context, 'sheen-processor', {
    numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [2],
    channelCount: 2, channelCountMode: 'explicit', channelInterpretation: 'speakers',
    processorOptions: { wasmBytes: state.wasmBytes, fadeTime: Number(ui.fade.value) },
  });
  node.port.onmessage = (event) => onWorkletMessage(event.data);
  node.connect(context.destination);
  node.port.postMessage({ type: 'ab', bypass: state.bypass });
  state.context = context;
  state.node = node;
}

let timingRequest = null;
function onWorkletMessage(message) {
  if (message.type === 'spectrum') {
    // In bypass the engine does not run and its snapshot holds still.
    if (message.bypassed) {
      ui.bandLimit.textContent = 'bypass: spectrum held';
      return;
    }
    spectrum.add(message.snapshot);
    ui.bandLimit.textContent = spectrum.partFrequency !== null
      ? `curves part at ${(spectrum.partFrequency / 1000).toFixed(1)} kHz` : '';
  } else if (message.type === 'timings' && timingRequest) {
    timingRequest({ ...message, isolated: self.crossOriginIsolated === true });
    timingRequest = null;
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
  ui.abState.textContent = state.bypass ? 'B — original (bypass)' : 'A — enhanced';
  ui.download.firstChild.textContent = state.bypass ? 'Download original (bypass) ' : 'Download enhanced ';
  if (state.node) state.node.port.postMessage({ type: 'ab', bypass: state.bypass });
}

ui.play.addEventListener('click', togglePlay);
ui.ab.addEventListener('click', toggleAb);
ui.loop.addEventListener('change', () => { if (state.source) state.source.loop = ui.loop.checked; });
ui.fade.addEventListener('input', () => {
  ui.fadeValue.textContent = `${ui.fade.value} ms`;
  if (state.node) state.node.port.postMessage({ type: 'fade', milliseconds: Number(ui.fade.value) });
});

// ---- offline render --------------------------------------------------------

function downloadName(name, bypass) {
  const base = name.replace(/\.[^.]*$/, '') || 'audio';
  return `${base}-${bypass ? 'original' : 'sheen'}.wav`;
}

function render() {
  if (ui.download.disabled || state.rendering) return;
  const { name, sampleRate } = state.file;
  const bits = Number(ui.format.value);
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
  worker.postMessage({ wasmBytes: state.wasmBytes.slice(0), channels, sampleRate, bits, bypass },
    channels.map((c) => c.buffer));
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
  workletTimings() {
    if (!state.node) return Promise.resolve(null);
    return new Promise((resolve) => {
      timingRequest = resolve;
      state.node.port.postMessage({ type: 'timings' });
    });
  },
};

if ('serviceWorker' in navigator) {
  navigator.serviceWorker.register('sw.js').catch(() => {});  // offline use only; the page works without
}

loadModuleBytes().then((bytes) => {
  state.wasmBytes = bytes;
  document.body.dataset.ready = 'true';
  setStatus('Choose a file to begin.');
}).catch((error) => setStatus(`The effect could not be loaded: ${error.message || error}`));
