// sheen: the stereo enhancement effect for JavaScript. The effect on sample
// blocks in any context (createEffect), as an AudioWorkletNode
// (createSheenNode), and whole files rendered offline with the command-line
// program's bits (renderOffline).

export {
  LATENCY_FRAMES, MAX_PIECE_FRAMES, SNAPSHOT_LENGTH,
} from './interface.js';
export {
  compileModuleSync, createEffect, loadModule, MAX_FADE_TIME_MS, MAX_SAMPLE_RATE, MIN_SAMPLE_RATE, SheenEffect,
} from './effect.js';
export { encodeWav, floatToInt16, renderOffline, renderOfflineSync } from './render.js';
export { createSheenNode } from './node.js';
