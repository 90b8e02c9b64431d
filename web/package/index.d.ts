// Types of the sheen package.

/** Frames the processed output lags behind its input (1536). */
export const LATENCY_FRAMES: number;
/** Largest piece one engine pass takes; longer blocks are cut into pieces. */
export const MAX_PIECE_FRAMES: number;
/** Floats in a spectrum snapshot (2048). */
export const SNAPSHOT_LENGTH: number;
export const MIN_SAMPLE_RATE: number;
export const MAX_SAMPLE_RATE: number;
export const MAX_FADE_TIME_MS: number;

/** Where the WebAssembly module comes from: compiled, bytes, a Response or a URL (file: under node). */
export type ModuleSource = WebAssembly.Module | ArrayBuffer | ArrayBufferView | Response | URL | string;

/** Compiles the module; without a source the package's own sheen-effect.wasm, once per context. */
export function loadModule(source?: ModuleSource): Promise<WebAssembly.Module>;
/** Compiles the module synchronously (for an audio worklet's processor). */
export function compileModuleSync(bytes: ArrayBuffer | ArrayBufferView): WebAssembly.Module;

export type SampleFormat = 'float32' | 'int16';
export type Layout = 'planar' | 'interleaved';

/** A stereo block: [left, right] (planar) or one array, left and right alternating (interleaved). */
export type Block<F extends SampleFormat, L extends Layout> =
  L extends 'interleaved' ? SampleArray<F> : [SampleArray<F>, SampleArray<F>];
export type SampleArray<F extends SampleFormat> = F extends 'int16' ? Int16Array : Float32Array;

export interface EffectOptions<F extends SampleFormat = SampleFormat, L extends Layout = Layout> {
  /** Hz, a whole number from MIN_SAMPLE_RATE to MAX_SAMPLE_RATE. */
  sampleRate: number;
  /** Default 'float32'. */
  format?: F;
  /** Default 'planar'. */
  layout?: L;
}

export interface BypassOptions {
  /** Fade down, switch and fade up over the fade time (default true); false switches at once. */
  crossFade?: boolean;
}

/** One effect instance on a module instance of its own (its own band-limit detector). */
export class SheenEffect<F extends SampleFormat = 'float32', L extends Layout = 'planar'> {
  constructor(module: WebAssembly.Module, options: EffectOptions<F, L>);
  readonly sampleRate: number;
  readonly format: F;
  readonly layout: L;
  readonly latencyFrames: number;
  readonly latencySeconds: number;
  readonly freed: boolean;
  /** Processes a block of any length into `output` (or a new block) and returns it; output may be the input. */
  process(input: Block<F, L>, output?: Block<F, L>): Block<F, L>;
  /** The mode in force (a cross-fade switches at its silent middle). */
  readonly bypassed: boolean;
  setBypass(on: boolean, options?: BypassOptions): void;
  /** Milliseconds a cross-fade takes, down and up together; whole numbers from 1 to MAX_FADE_TIME_MS. */
  fadeTime: number;
  /** Fades to silence over `seconds` and stays silent until the next cross-faded setBypass. */
  disable(seconds?: number): void;
  /** Empties the engine's history. */
  reset(): void;
  /** The latest snapshot, copied: packed spectrum of the left input (1024 floats), then of the left output. */
  spectrum(into?: Float32Array): Float32Array;
  /** Frees the instance and its buffers; later calls throw, a second free does nothing. */
  free(): void;
}

/** Loads the module (options.module or the package's own) and creates an effect. */
export function createEffect<F extends SampleFormat = 'float32', L extends Layout = 'planar'>(
  options: EffectOptions<F, L> & { module?: ModuleSource }): Promise<SheenEffect<F, L>>;

/** An AudioBuffer or what it holds: one or two channels of equal length. */
export type RenderInput =
  | { numberOfChannels: number; sampleRate: number; getChannelData(channel: number): Float32Array }
  | Array<Float32Array | Int16Array>;

export interface RenderOptions<F extends SampleFormat = SampleFormat> {
  /** Needed for an array input; an AudioBuffer's own rate otherwise. */
  sampleRate?: number;
  /** 'float32' gives `sheen enhance --format float`, 'int16' `--format pcm16` (default 'float32'). */
  format?: F;
  /** Render the bypass: the input itself. */
  bypass?: boolean;
  onProgress?: ((fraction: number) => void) | null;
  /** Frames between progress calls (default 65536). */
  progressEvery?: number;
}

/** The whole input through a fresh effect, aligned with the input and as long; as many channels as the input. */
export function renderOffline<F extends SampleFormat = 'float32'>(
  input: RenderInput, options?: RenderOptions<F> & { module?: ModuleSource }): Promise<SampleArray<F>[]>;
export function renderOfflineSync<F extends SampleFormat = 'float32'>(
  module: WebAssembly.Module, input: RenderInput, options?: RenderOptions<F>): SampleArray<F>[];

/** A RIFF/WAVE file: 16-bit PCM for Int16Arrays, 32-bit float for Float32Arrays. */
export function encodeWav(channels: Int16Array[] | Float32Array[], sampleRate: number): ArrayBuffer;
/** A decoded float sample to 16 bits as the program converts it: round(x * 32768), saturated. */
export function floatToInt16(x: number): number;

export interface SheenNodeOptions {
  /** Start in bypass (default false). */
  bypass?: boolean;
  /** Milliseconds of the A/B cross-fade (default 600); 0 switches at once. */
  fadeTime?: number;
  /** Frames between 'spectrum' events (default 2048, at least 128). */
  spectrumInterval?: number;
  /** The module's bytes; default the package's sheen-effect.wasm, fetched. */
  wasm?: ArrayBuffer | ArrayBufferView;
}

export interface SpectrumEvent extends Event {
  /** Packed spectra of the left input and the left output; in bypass both are of the input. */
  readonly snapshot: Float32Array;
  readonly bypassed: boolean;
}

export interface SheenNodeEventMap extends AudioWorkletNodeEventMap {
  spectrum: SpectrumEvent;
}

export interface WorkletTimings {
  /** Milliseconds per render quantum. */
  values: Float32Array;
  clock: string;
}

/** The effect in an audio graph: stereo in and out, the output delayed by the latency in both modes. */
export interface SheenNode extends AudioWorkletNode {
  /** 0 processed, 1 bypass (k-rate; switches with the effect's cross-fade). */
  readonly bypass: AudioParam;
  /** Cross-fade milliseconds (k-rate; 0 switches at once). */
  readonly fadeTime: AudioParam;
  readonly latencyFrames: number;
  readonly latencySeconds: number;
  /** The latest 'spectrum' event's snapshot, or null before the first. */
  readonly latestSpectrum: Float32Array | null;
  reset(): void;
  /** The processor's time per render quantum so far; null when the node was freed meanwhile. */
  timings(): Promise<WorkletTimings | null>;
  /** Disconnects the node and frees the effect in the processor. */
  free(): void;
  addEventListener<K extends keyof SheenNodeEventMap>(type: K,
    listener: (this: SheenNode, event: SheenNodeEventMap[K]) => unknown,
    options?: boolean | AddEventListenerOptions): void;
  addEventListener(type: string, listener: EventListenerOrEventListenerObject,
    options?: boolean | AddEventListenerOptions): void;
}

/** Creates the node in `context`; resolves once the processor runs the effect. */
export function createSheenNode(context: BaseAudioContext, options?: SheenNodeOptions): Promise<SheenNode>;
