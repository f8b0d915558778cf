import { afterEach, describe, expect, test, vi } from 'vitest';
import { GPU_TIMING_LABELS, passTimes } from '../src/viewer/renderer/gpu_timing';
import { WebGpuRenderer } from '../src/viewer/renderer/renderer';
import type { RenderOptions } from '../src/viewer/types';
import { fakeGpu } from './viewer_renderer_gpu_fake';
import { FixedCamera, TestScene, boxMesh } from './viewer_renderer_scene';

afterEach(() => {
  Object.defineProperty(navigator, 'gpu', { value: undefined, configurable: true });
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

/** Nanosecond timestamps as the resolve writes them: begin and end of shadow, main, post. */
function stamps(values: number[]): ArrayBuffer {
  return BigUint64Array.from(values.map((v) => BigInt(v))).buffer;
}

/** A renderer on a device with or without timestamp queries; the staging buffer's maps wait
 * for `completeMap` (or `failMap`) and then read `staging`. */
async function timed(timestamps: boolean) {
  // Frames come only from the test's own render calls.
  vi.stubGlobal('requestAnimationFrame', () => 0);
  let staging = stamps([0, 0, 0, 0, 0, 0]);
  const waiting: { resolve: () => void; reject: (e: Error) => void }[] = [];
  const fake = fakeGpu({
    features: timestamps ? ['timestamp-query'] : [],
    maps: {
      contents: (b) => (b.label === GPU_TIMING_LABELS.staging ? staging : null),
      gate: (b) =>
        b.label === GPU_TIMING_LABELS.staging
          ? new Promise<void>((resolve, reject) => waiting.push({ resolve, reject }))
          : null,
    },
  });
  Object.defineProperty(navigator, 'gpu', { value: fake.gpu, configurable: true });
  const scene = new TestScene();
  scene.addMeshes([boxMesh(1, [0, 0, 0], [1, 1, 1], [1, 1, 1, 1])]);
  const renderer = new WebGpuRenderer(fake.canvas, {
    scene,
    camera: new FixedCamera([0, 0, 10], [0, 0, 0]),
  });
  await renderer.init();
  renderer.resize(300, 200, 1);
  const settle = () => new Promise((r) => setTimeout(r, 0));
  return {
    fake,
    renderer,
    waiting,
    setStaging: (values: number[]) => (staging = stamps(values)),
    completeMap: async () => {
      waiting.shift()!.resolve();
      await settle();
    },
    failMap: async () => {
      waiting.shift()!.reject(new Error('map failed'));
      await settle();
    },
    /** The timestamp query slots of each pass of the frames drawn since the last call. */
    frame: (options: RenderOptions = {}) => {
      fake.passes.length = 0;
      renderer.render(options);
      return Object.fromEntries(
        fake.passes.map((p) => [
          p.label,
          p.timestampWrites
            ? [p.timestampWrites.beginningOfPassWriteIndex, p.timestampWrites.endOfPassWriteIndex]
            : null,
        ]),
      );
    },
    resolves: () =>
      fake.calls.filter((c) => c.endsWith('.resolveQuerySet') || c === 'device.createQuerySet'),
  };
}

const everything: RenderOptions = {
  sunShadows: { enabled: true },
  visualEnhancement: {
    enabled: true,
    separationLines: { enabled: true, quality: 'low', intensity: 0.5 },
  },
};

describe('GPU pass timing', () => {
  test('without timestamp queries nothing is timed and the stats carry no GPU times', async () => {
    const t = await timed(false);
    expect(t.frame(everything)).toEqual({ shadow: null, main: null, post: null });
    t.frame();
    expect(t.resolves()).toEqual([]);
    expect(t.waiting).toHaveLength(0);
    expect(t.renderer.getFrameStats()).not.toHaveProperty('gpuPassMs');
  });

  test.each<[string, RenderOptions, Record<string, [number, number] | null>]>([
    ['the main pass alone', {}, { main: [2, 3] }],
    ['shadow, main and post', everything, { shadow: [0, 1], main: [2, 3], post: [4, 5] }],
  ])('a frame with %s writes each pass its own query pair', async (_name, options, slots) => {
    const t = await timed(true);
    expect(t.frame(options)).toEqual(slots);
    expect(t.resolves()).toEqual(['device.createQuerySet', 'createCommandEncoder.resolveQuerySet']);
    expect(t.waiting).toHaveLength(1);
  });

  test('results are read back later without holding frames, and timing resumes after', async () => {
    const t = await timed(true);
    t.frame(everything);
    // While the readback is out, frames go on and write no timestamps over the pending ones.
    expect(t.frame(everything)).toEqual({ shadow: null, main: null, post: null });
    expect(t.renderer.getFrameStats()).toMatchObject({ frames: 2 });
    expect(t.renderer.getFrameStats()).not.toHaveProperty('gpuPassMs');
    expect(t.resolves().filter((c) => c.endsWith('resolveQuerySet'))).toHaveLength(1);
    t.setStaging([1_000, 1_500_000, 2_000_000, 4_500_000, 5_000_000, 5_250_000]);
    await t.completeMap();
    expect(t.renderer.getFrameStats().gpuPassMs).toEqual({ shadow: 1.499, main: 2.5, post: 0.25 });
    // A frame of the main pass alone reports only that pass.
    expect(t.frame()).toEqual({ main: [2, 3] });
    t.setStaging([0, 0, 10_000_000, 11_000_000, 0, 0]);
    await t.completeMap();
    expect(t.renderer.getFrameStats().gpuPassMs).toEqual({ main: 1 });
  });

  test('a failed map keeps the results pending and is tried again after the next frame', async () => {
    const t = await timed(true);
    t.frame();
    await t.failMap();
    expect(t.frame()).toEqual({ main: null });
    expect(t.waiting).toHaveLength(1);
    t.setStaging([0, 0, 0, 3_000_000, 0, 0]);
    await t.completeMap();
    expect(t.renderer.getFrameStats().gpuPassMs).toEqual({ main: 3 });
  });

  test('a device loss drops the timer; a readback finishing after it reports nothing', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const t = await timed(true);
    t.frame();
    t.fake.loseDevice('gone');
    await new Promise((r) => setTimeout(r, 0));
    expect(t.fake.calls).toContain('createQuerySet.destroy');
    t.setStaging([0, 0, 0, 3_000_000, 0, 0]);
    await t.completeMap();
    expect(t.renderer.getFrameStats()).not.toHaveProperty('gpuPassMs');
  });
});

describe('passTimes', () => {
  test.each<[string, number[], number, Record<string, number>]>([
    ['only the passes of the mask', [0, 1e6, 0, 2e6, 0, 3e6], 0b010, { main: 2 }],
    [
      'a pass whose end comes before its begin is left out',
      [5e6, 1e6, 0, 2e6, 0, 0],
      0b011,
      { main: 2 },
    ],
    ['a pass that took no time reads 0', [7, 7, 0, 0, 0, 0], 0b001, { shadow: 0 }],
  ])('%s', (_name, values, mask, expected) => {
    expect(passTimes(BigUint64Array.from(values.map(BigInt)), mask)).toEqual(expected);
  });
});
