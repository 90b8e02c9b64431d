// A TypeScript user of the installed package: every entry point used as the
// README shows, and wrong uses the declarations must refuse (each marked line
// fails the check if it compiles).
import {
  createEffect, createSheenNode, encodeWav, LATENCY_FRAMES, loadModule, renderOffline, renderOfflineSync,
  SheenEffect, type SheenNode, type SpectrumEvent,
} from 'sheen-effect';

export async function blocks(left: Float32Array, right: Float32Array): Promise<Float32Array> {
  const effect = await createEffect({ sampleRate: 48000, format: 'float32', layout: 'planar' });
  const out: [Float32Array, Float32Array] = effect.process([left, right]);
  effect.setBypass(true, { crossFade: false });
  effect.fadeTime = 300;
  const bypassed: boolean = effect.bypassed;
  effect.disable(0.5);
  effect.reset();
  const snapshot: Float32Array = effect.spectrum();
  const lag: number = effect.latencySeconds + LATENCY_FRAMES;
  effect.free();
  // @ts-expect-error: a planar effect takes [left, right]
  effect.process(left);
  // @ts-expect-error: formats are 'float32' and 'int16'
  await createEffect({ sampleRate: 48000, format: 'int24' });
  // @ts-expect-error: the sample rate is required
  await createEffect({ format: 'int16' });
  return bypassed && lag > 0 ? snapshot : out[0];
}

export async function interleaved16(block: Int16Array): Promise<Int16Array> {
  const module: WebAssembly.Module = await loadModule();
  const effect = new SheenEffect(module, { sampleRate: 44100, format: 'int16', layout: 'interleaved' });
  const out: Int16Array = effect.process(block);
  // @ts-expect-error: an int16 effect takes Int16Arrays
  effect.process(new Float32Array(4));
  effect.free();
  return out;
}

export async function render(buffer: AudioBuffer, module: WebAssembly.Module): Promise<ArrayBuffer> {
  const floats: Float32Array[] = await renderOffline(buffer, { onProgress: (f: number) => void f });
  const ints: Int16Array[] = renderOfflineSync(module, [new Int16Array(8)], { sampleRate: 8000, format: 'int16' });
  // @ts-expect-error: a render of format 'int16' gives Int16Arrays
  const wrong: Float32Array[] = await renderOffline(buffer, { format: 'int16' });
  void wrong;
  return ints.length ? encodeWav(ints, 8000) : encodeWav(floats, buffer.sampleRate);
}

export async function play(context: AudioContext, source: AudioNode): Promise<SheenNode> {
  const node = await createSheenNode(context, { fadeTime: 200, bypass: false });
  source.connect(node).connect(context.destination);
  node.bypass.setValueAtTime(1, context.currentTime + 1);
  node.fadeTime.value = 0;
  node.addEventListener('spectrum', (event: SpectrumEvent) => {
    const both: Float32Array = event.snapshot;
    void (both.length + (event.bypassed ? 1 : 0));
  });
  const timings = await node.timings();
  const seconds: number = node.latencySeconds + (timings ? timings.values.length : 0);
  void seconds;
  // @ts-expect-error: bypass is an AudioParam, not a boolean
  node.bypass = true;
  // @ts-expect-error: fadeTime is milliseconds as a number
  await createSheenNode(context, { fadeTime: '600' });
  return node;
}
