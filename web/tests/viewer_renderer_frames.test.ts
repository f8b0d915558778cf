import { afterEach, describe, expect, test, vi } from 'vitest';
import { WebGpuRenderer, RENDERER_MESSAGES } from '../src/viewer/renderer/renderer';
import { DEVICE_ERRORS, requestGpuDevice } from '../src/viewer/renderer/device';
import { fakeGpu } from './viewer_renderer_gpu_fake';
import { FixedCamera, TestScene, boxMesh } from './viewer_renderer_scene';

function setNavigatorGpu(gpu: GPU | undefined): void {
  Object.defineProperty(navigator, 'gpu', { value: gpu, configurable: true });
}

async function started(options: { maxTextureDimension2D?: number } = {}) {
  const fake = fakeGpu(options);
  setNavigatorGpu(fake.gpu);
  const scene = new TestScene();
  const camera = new FixedCamera();
  const renderer = new WebGpuRenderer(fake.canvas, { scene, camera });
  await renderer.init();
  return { fake, scene, camera, renderer };
}

afterEach(() => setNavigatorGpu(undefined));

describe('frames', () => {
  test('a canvas 9 pixels high draws nothing and counts a skipped frame', async () => {
    const { fake, renderer } = await started();
    renderer.resize(300, 9, 1);
    fake.calls.length = 0;
    renderer.render({});
    expect(renderer.getFrameStats()).toMatchObject({ frames: 0, skippedFrames: 1 });
    expect(fake.calls).not.toContain('context.getCurrentTexture');
    expect(fake.calls).not.toContain('device.queue.submit');

    renderer.resize(300, 10, 1);
    renderer.render({});
    expect(renderer.getFrameStats()).toMatchObject({ frames: 1, skippedFrames: 1 });
    expect(fake.calls).toContain('device.queue.submit');
  });

  test('while interacting, frames keep the interval and the latest options draw at its end', async () => {
    const { renderer } = await started();
    renderer.resize(300, 200, 1);
    const pace = { isInteracting: true, interactionFrameIntervalMs: 40 };
    renderer.render(pace);
    renderer.render({ ...pace, selectedId: 1 });
    renderer.render({ ...pace, selectedId: 2 });
    expect(renderer.getFrameStats()).toMatchObject({ frames: 1, skippedFrames: 0 });
    await new Promise((r) => setTimeout(r, 80));
    expect(renderer.getFrameStats().frames).toBe(2);
    renderer.render({});
    expect(renderer.getFrameStats().frames).toBe(3);
  });

  test('a frame before init is skipped, not drawn', () => {
    const fake = fakeGpu();
    const renderer = new WebGpuRenderer(fake.canvas, {
      scene: new TestScene(),
      camera: new FixedCamera(),
    });
    renderer.resize(300, 200, 1);
    renderer.render({});
    expect(renderer.getFrameStats()).toMatchObject({ frames: 0, skippedFrames: 1 });
  });

  test('the canvas is sized by the pixel ratio and the camera takes its aspect', async () => {
    const { fake, camera, renderer } = await started();
    renderer.resize(400, 200, 3);
    renderer.render({});
    expect([fake.canvas.width, fake.canvas.height]).toEqual([800, 400]);
    expect(camera.getAspect()).toBe(2);
    renderer.render({ maxPixelRatio: 1 });
    expect([fake.canvas.width, fake.canvas.height]).toEqual([400, 200]);
  });

  test('drawing a scene issues one draw per visible batch and culls what is behind the eye', async () => {
    const { scene, camera, renderer } = await started();
    renderer.resize(300, 200, 1);
    for (const box of [
      boxMesh(1, [0, 0, 0], [1, 1, 1], [1, 0, 0, 1]),
      boxMesh(2, [2, 0, 0], [1, 1, 1], [0, 1, 0, 1]),
      boxMesh(3, [0, 0, 40], [1, 1, 1], [0, 0, 1, 1]),
    ]) {
      scene.addMeshes([box]);
    }
    camera.setPose([0, 0, 10], [0, 0, 0]);
    renderer.render({});
    expect(renderer.getFrameStats()).toMatchObject({
      batchesDrawn: 2,
      batchesFrustumCulled: 1,
      drawCalls: 2,
    });
    renderer.render({ hiddenIds: new Set([2]) });
    expect(renderer.getFrameStats()).toMatchObject({ batchesDrawn: 1, drawCalls: 1 });
  });
});

describe('device and lifetime', () => {
  test.each([
    ['no WebGPU', undefined, DEVICE_ERRORS.noWebGpu],
    ['no adapter', { requestAdapter: () => Promise.resolve(null) }, DEVICE_ERRORS.noAdapter],
    [
      'a refused adapter request',
      { requestAdapter: () => Promise.reject(new Error('boom')) },
      DEVICE_ERRORS.noAdapter,
    ],
  ])('%s fails with its text', async (_name, gpu, text) => {
    const r = await requestGpuDevice(gpu as GPU | undefined);
    expect(r).toEqual({ ok: false, error: text });
  });

  test('an adapter that never answers times out', async () => {
    vi.useFakeTimers();
    try {
      const pending = requestGpuDevice({
        requestAdapter: () => new Promise(() => {}),
      } as unknown as GPU);
      vi.advanceTimersByTime(10_000);
      await expect(pending).resolves.toEqual({ ok: false, error: DEVICE_ERRORS.adapterTimeout });
    } finally {
      vi.useRealTimers();
    }
  });

  test('a refused device request falls back with a warning, twice at most', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    let tries = 0;
    const adapter = {
      limits: { maxBufferSize: 1, maxStorageBufferBindingSize: 1 },
      features: new Set(['timestamp-query']),
      requestDevice: (d: GPUDeviceDescriptor) => {
        tries++;
        return d.requiredLimits
          ? Promise.reject(new Error('refused'))
          : Promise.resolve({} as GPUDevice);
      },
    };
    const r = await requestGpuDevice({
      requestAdapter: () => Promise.resolve(adapter),
    } as unknown as GPU);
    expect(r.ok).toBe(true);
    expect(tries).toBe(3);
    expect(warn).toHaveBeenCalledTimes(2);
  });

  test('device loss halts frames, warns, rejects waiters and tells each listener once', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { fake, scene, renderer } = await started();
    renderer.resize(300, 200, 1);
    const heard: string[] = [];
    renderer.onDeviceLost((r) => heard.push(`a:${r}`));
    renderer.onDeviceLost((r) => heard.push(`b:${r}`));
    fake.loseDevice('gone');
    await new Promise((r) => setTimeout(r, 0));
    expect(heard).toEqual(['a:gone', 'b:gone']);
    expect(warn).toHaveBeenCalledWith(RENDERER_MESSAGES.deviceLost, 'gone');
    expect(renderer.isReady()).toBe(false);
    await expect(renderer.whenReady()).rejects.toThrow('gone');
    const skipped = renderer.getFrameStats().skippedFrames;
    renderer.render({});
    expect(renderer.getFrameStats()).toMatchObject({ frames: 0, skippedFrames: skipped + 1 });
    expect(renderer.addMeshes([boxMesh(1, [0, 0, 0], [1, 1, 1], [1, 1, 1, 1])], false)).toEqual({
      ok: false,
      reason: 'device-lost',
    });
    expect(scene.meshCount()).toBe(0);
    expect(await renderer.pick(10, 10)).toBeNull();
  });

  test('a pick in flight when the renderer is torn down answers nothing', async () => {
    const { scene, renderer } = await started();
    renderer.resize(300, 200, 1);
    scene.addMeshes([boxMesh(1, [0, 0, 0], [4, 4, 4], [1, 1, 1, 1])]);
    renderer.render({});
    const pending = renderer.pick(150, 100);
    renderer.destroy();
    expect(await pending).toBeNull();
  });

  test('after destroy nothing is drawn or picked and readiness is refused', async () => {
    const { renderer } = await started();
    renderer.resize(300, 200, 1);
    renderer.destroy();
    renderer.render({});
    expect(renderer.getFrameStats().frames).toBe(0);
    expect(await renderer.pick(5, 5)).toBeNull();
    await expect(renderer.whenReady()).rejects.toThrow(RENDERER_MESSAGES.destroyed);
  });

  test('a second init while the first runs supersedes it and destroys its device', async () => {
    const fake = fakeGpu();
    setNavigatorGpu(fake.gpu);
    const renderer = new WebGpuRenderer(fake.canvas, {
      scene: new TestScene(),
      camera: new FixedCamera(),
    });
    const first = renderer.init();
    const second = renderer.init();
    await Promise.all([first, second]);
    expect(renderer.isReady()).toBe(true);
    expect(fake.calls.filter((c) => c === 'device.destroy')).toHaveLength(1);
    await renderer.init();
    expect(fake.calls.filter((c) => c === 'device.destroy')).toHaveLength(1);
  });

  test('an init superseded by destroy settles with the refusal', async () => {
    const fake = fakeGpu();
    setNavigatorGpu(fake.gpu);
    const renderer = new WebGpuRenderer(fake.canvas, {
      scene: new TestScene(),
      camera: new FixedCamera(),
    });
    const pending = renderer.init();
    renderer.destroy();
    await expect(pending).rejects.toThrow(RENDERER_MESSAGES.destroyed);
    expect(renderer.isReady()).toBe(false);
  });

  test('an empty mesh list warns and succeeds; fit without geometry warns', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { renderer, camera } = await started();
    expect(renderer.addMeshes([], false)).toEqual({ ok: true });
    expect(warn).toHaveBeenCalledWith(RENDERER_MESSAGES.emptyMeshes);
    const before = camera.getPosition();
    renderer.fitToView();
    expect(warn).toHaveBeenCalledWith(RENDERER_MESSAGES.noGeometryToFit);
    expect(camera.getPosition()).toEqual(before);
  });

  test('the first refused upload fails its load with out-of-memory; later loads go on', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const fake = fakeGpu({ maxBufferBytes: 20_000 });
    setNavigatorGpu(fake.gpu);
    const renderer = new WebGpuRenderer(fake.canvas, {
      scene: new TestScene(),
      camera: new FixedCamera(),
    });
    await renderer.init();
    const small = boxMesh(1, [0, 0, 0], [1, 1, 1], [1, 1, 1, 1]);
    expect(renderer.addMeshes([small], false)).toEqual({ ok: true });
    const big = Array.from({ length: 40 }, (_, i) =>
      boxMesh(10 + i, [i, 0, 0], [1, 1, 1], [1, 1, 1, 1]),
    );
    expect(renderer.addMeshes(big, false)).toEqual({ ok: false, reason: 'out-of-memory' });
    expect(warn).toHaveBeenCalledWith(
      RENDERER_MESSAGES.outOfMemory,
      expect.stringContaining('refused'),
    );
    expect(renderer.addMeshes([boxMesh(2, [0, 2, 0], [1, 1, 1], [1, 1, 1, 1])], false)).toEqual({
      ok: true,
    });
  });

  test('fit to view frames the loaded geometry', async () => {
    const { renderer, camera } = await started();
    renderer.addMeshes([boxMesh(1, [5, 1, 2], [10, 2, 4], [1, 1, 1, 1])], false);
    renderer.fitToView();
    expect(camera.getPosition()).toEqual([12.5, 8.5, 17]);
    expect(camera.getTarget()).toEqual([5, 1, 2]);
  });
});
