import { afterEach, describe, expect, test, vi } from 'vitest';
import { WebGpuRenderer, RENDERER_MESSAGES } from '../src/viewer/renderer/renderer';
import { INSTANCE_STRIDE, instanceAnchor, packInstances } from '../src/viewer/renderer/gpu_scene';
import type { InstancedDrawable } from '../src/viewer/renderer/scene_contract';
import type { RenderOptions } from '../src/viewer/types';
import { fakeGpu } from './viewer_renderer_gpu_fake';
import { FixedCamera, TestScene, boxMesh } from './viewer_renderer_scene';

afterEach(() => Object.defineProperty(navigator, 'gpu', { value: undefined, configurable: true }));

async function started(maxTextureDimension2D = 8192, failPipelines?: RegExp) {
  const fake = failPipelines
    ? fakeGpu({ maxTextureDimension2D, failPipelines })
    : fakeGpu({ maxTextureDimension2D });
  Object.defineProperty(navigator, 'gpu', { value: fake.gpu, configurable: true });
  const scene = new TestScene();
  const camera = new FixedCamera([0, 0, 10], [0, 0, 0]);
  const renderer = new WebGpuRenderer(fake.canvas, { scene, camera });
  await renderer.init();
  renderer.resize(300, 200, 1);
  return { fake, scene, camera, renderer };
}

const shadowMaps = (fake: ReturnType<typeof fakeGpu>) =>
  fake.textures.filter((t) => t.label === 'shadow map').map((t) => (t.size as number[])[0]);

describe('shadow map', () => {
  test.each([
    [16384, undefined, 4096],
    [8192, 100, 256],
    [4096, undefined, 2048],
    [8192, 2048, 2048],
  ])('on a device of %i, requested %s, the map is %i square', async (dim, resolution, size) => {
    const { fake, scene, renderer } = await started(dim);
    scene.addMeshes([boxMesh(1, [0, 0, 0], [1, 1, 1], [1, 1, 1, 1])]);
    const sunShadows: NonNullable<RenderOptions['sunShadows']> = { enabled: true };
    if (resolution !== undefined) sunShadows.resolution = resolution;
    renderer.render({ sunShadows });
    expect(shadowMaps(fake)).toEqual([size]);
  });

  test('the map is kept while shadows stay on and released when they turn off', async () => {
    const { fake, scene, renderer } = await started();
    scene.addMeshes([boxMesh(1, [0, 0, 0], [1, 1, 1], [1, 1, 1, 1])]);
    renderer.render({ sunShadows: { enabled: true } });
    renderer.render({ sunShadows: { enabled: true } });
    expect(shadowMaps(fake)).toHaveLength(1);
    fake.calls.length = 0;
    renderer.render({});
    expect(fake.calls).toContain('texture(shadow map).destroy');
  });

  test('without model bounds no shadow map is made', async () => {
    const { fake, renderer } = await started();
    renderer.render({ sunShadows: { enabled: true } });
    expect(shadowMaps(fake)).toEqual([]);
  });
});

describe('partial batches', () => {
  test('isolating half of a batch draws a partial copy; clearing the isolation drops it', async () => {
    const { scene, renderer } = await started();
    scene.addMeshes([
      boxMesh(1, [-1, 0, 0], [1, 1, 1], [1, 1, 1, 1]),
      boxMesh(2, [1, 0, 0], [1, 1, 1], [1, 1, 1, 1]),
    ]);
    renderer.render({});
    const whole = renderer.gpuBytes();
    renderer.render({ isolatedIds: new Set([1]) });
    expect(scene.partials.size).toBe(1);
    const partial = [...scene.partials.values()][0]!;
    expect(partial.indices.length).toBe(36);
    expect(renderer.gpuBytes()).toBe(whole + partial.indices.byteLength);
    expect(renderer.getFrameStats()).toMatchObject({ batchesDrawn: 1, drawCalls: 1 });
    renderer.render({});
    expect(renderer.gpuBytes()).toBe(whole);
  });
});

describe('highlights and exemptions', () => {
  test('a selected entity adds one highlight draw over its range', async () => {
    const { scene, renderer } = await started();
    scene.addMeshes([
      boxMesh(1, [-1, 0, 0], [1, 1, 1], [1, 1, 1, 1]),
      boxMesh(2, [1, 0, 0], [1, 1, 1], [1, 1, 1, 1]),
    ]);
    renderer.render({});
    expect(renderer.getFrameStats().drawCalls).toBe(1);
    renderer.render({ selectedIds: new Set([2]) });
    expect(renderer.getFrameStats().drawCalls).toBe(2);
    // Selected and hovered: a highlight each, the hover's stencil mark and the rim pass.
    renderer.render({ selectedId: 1, hoverOutline: { id: 2, modelIndex: 0 } });
    expect(renderer.getFrameStats().drawCalls).toBe(5);
    // A hover on another model's entity of the same id draws nothing extra.
    renderer.render({ hoverOutline: { id: 2, modelIndex: 1 } });
    expect(renderer.getFrameStats().drawCalls).toBe(1);
  });

  test('an entity exempt from the section is drawn in its own unclipped run', async () => {
    const { scene, renderer } = await started();
    scene.addMeshes([
      boxMesh(1, [-1, 0, 0], [1, 1, 1], [1, 1, 1, 1]),
      boxMesh(2, [1, 0, 0], [1, 1, 1], [1, 1, 1, 1]),
      boxMesh(3, [3, 0, 0], [1, 1, 1], [1, 1, 1, 1]),
    ]);
    const sectionPlane = { axis: 'side' as const, position: 50, enabled: true, flipped: false };
    renderer.render({ sectionPlane });
    expect(renderer.getFrameStats().drawCalls).toBe(1);
    renderer.render({ sectionPlane, sectionExcludedIds: new Set([2]) });
    expect(renderer.getFrameStats().drawCalls).toBe(3);
    // Without any clipping the exemption changes nothing.
    renderer.render({ sectionExcludedIds: new Set([2]) });
    expect(renderer.getFrameStats().drawCalls).toBe(1);
  });
});

describe('the clip test', () => {
  const section = { axis: 'side' as const, position: 50, enabled: true, flipped: false };
  const threeBoxes = [
    boxMesh(1, [-1, 0, 0], [1, 1, 1], [1, 1, 1, 1]),
    boxMesh(2, [1, 0, 0], [1, 1, 1], [1, 1, 1, 1]),
    boxMesh(3, [3, 0, 0], [1, 1, 1], [1, 1, 1, 1]),
  ];
  test.each<[string, RenderOptions, string[]]>([
    ['nothing cuts', {}, ['flat-opaque-unclipped']],
    ['a section plane', { sectionPlane: section }, ['flat-opaque']],
    [
      'a clip box',
      { clipBox: { enabled: true, min: [-2, -2, -2], max: [0, 2, 2] } },
      ['flat-opaque'],
    ],
    [
      'an extra plane',
      { extraSectionPlanes: [{ normal: [0, 1, 0], distance: 0, flipped: false }] },
      ['flat-opaque'],
    ],
    // The exempt entity's run alone skips the test.
    [
      'a section with an exempt entity',
      { sectionPlane: section, sectionExcludedIds: new Set([2]) },
      ['flat-opaque', 'flat-opaque-unclipped', 'flat-opaque'],
    ],
    [
      'sun shadows',
      { sunShadows: { enabled: true } },
      ['flat-shadow-unclipped', 'flat-opaque-unclipped'],
    ],
    [
      'sun shadows and a section',
      { sunShadows: { enabled: true }, sectionPlane: section },
      ['flat-shadow', 'flat-opaque'],
    ],
  ])('with %s, opaque draws use %j', async (_what, options, expected) => {
    const { fake, scene, renderer } = await started();
    scene.addMeshes(threeBoxes);
    renderer.render(options);
    fake.calls.length = 0;
    renderer.render(options);
    expect(fake.pipelinesSet).toEqual(expected);
  });

  test('a pick uses the variant without the test unless something cuts', async () => {
    const { fake, scene, renderer, camera } = await started();
    scene.addMeshes(threeBoxes);
    const c = camera.projectToScreen([1, 0, 0.5], 300, 200)!;
    for (const [options, expected] of [
      [{}, 'flat-pick-unclipped'],
      [{ sectionPlane: section }, 'flat-pick'],
    ] as const) {
      renderer.render(options);
      fake.calls.length = 0;
      await renderer.pick(c.x, c.y);
      expect(fake.pipelinesSet).toEqual([expected]);
    }
  });
});

describe('the main pass', () => {
  const lines = { enabled: true, quality: 'low' as const, intensity: 0.5 };
  test.each<[string, RenderOptions, GPUStoreOp, GPUStoreOp]>([
    ['a plain frame', {}, 'discard', 'discard'],
    [
      'edge lines',
      { visualEnhancement: { enabled: true, separationLines: lines } },
      'store',
      'discard',
    ],
    [
      'contact shading',
      { visualEnhancement: { enabled: true, contactShading: { quality: 'low' } } },
      'store',
      'discard',
    ],
    ['a hover rim', { hoverOutline: { id: 1, modelIndex: 0 } }, 'store', 'store'],
  ])('with %s keeps depth (%s) and stencil (%s) only for the post pass', async (_w, o, d, st) => {
    const { fake, scene, renderer } = await started();
    scene.addMeshes([boxMesh(1, [0, 0, 0], [1, 1, 1], [1, 1, 1, 1])]);
    renderer.render(o);
    fake.passes.length = 0;
    renderer.render(o);
    const main = fake.passes.find((p) => p.label === 'main')!;
    expect([
      main.depthStencilAttachment?.depthStoreOp,
      main.depthStencilAttachment?.stencilStoreOp,
    ]).toEqual([d, st]);
    expect(fake.passes.some((p) => p.label === 'post')).toBe(d === 'store');
  });
});

describe('steady frames', () => {
  test('repeat frames with contact shading make no texture or bind group until a resize', async () => {
    const { fake, scene, renderer } = await started();
    scene.addMeshes([boxMesh(1, [0, 0, 0], [1, 1, 1], [1, 1, 1, 1])]);
    const o: RenderOptions = {
      visualEnhancement: { enabled: true, contactShading: { quality: 'low' } },
    };
    renderer.render(o);
    fake.calls.length = 0;
    renderer.render(o);
    renderer.render(o);
    const made = () =>
      fake.calls.filter((c) => c === 'device.createTexture' || c === 'device.createBindGroup');
    expect(made()).toEqual([]);
    renderer.resize(320, 200, 1);
    renderer.render(o);
    expect(made()).toContain('device.createBindGroup');
  });
});

describe('pipelines that cannot be built', () => {
  test('X-ray ghosts fall back to the transparent pipeline, with the warning', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { scene, renderer } = await started(8192, /ghost/);
    scene.addMeshes([boxMesh(1, [-1, 0, 0], [1, 1, 1], [1, 1, 1, 1])]);
    scene.addMeshes([boxMesh(2, [1, 0, 0], [1, 1, 1], [1, 1, 1, 1])]);
    await new Promise((r) => setTimeout(r, 0));
    renderer.render({ ghostExceptIds: new Set([1]) });
    expect(renderer.getFrameStats().drawCalls).toBe(2);
    expect(warn).toHaveBeenCalledWith(
      '[Pipeline] flat:ghost:rgba8unorm/4/noid unavailable; drawing with the base pipeline:',
      expect.anything(),
    );
  });

  test('an optional pass that cannot be built is named and the frame goes on without it', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { scene, renderer } = await started(8192, /^sky$/);
    scene.addMeshes([boxMesh(1, [0, 0, 0], [1, 1, 1], [1, 1, 1, 1])]);
    await new Promise((r) => setTimeout(r, 0));
    // A frame the scene scheduled for itself may already have run on a slow machine: count
    // from here.
    const before = renderer.getFrameStats().frames;
    renderer.render({ environment: { sky: true } });
    expect(renderer.getFrameStats()).toMatchObject({ frames: before + 1, drawCalls: 1 });
    expect(warn).toHaveBeenCalledWith(
      '[Renderer] sky pass unavailable; rendering without it:',
      expect.anything(),
    );
  });

  test('a failed quantised probe keeps batches on 32-bit floats', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { scene, renderer } = await started(8192, /quantized/);
    expect(renderer.enableQuantizedBatches()).toBe(false);
    expect(scene.quantized).toBe(false);
    expect(warn).toHaveBeenCalledWith(RENDERER_MESSAGES.quantizedUnavailable, expect.anything());
  });

  test('a working quantised probe switches the scene to quantised batches', async () => {
    const { scene, renderer } = await started();
    expect(renderer.enableQuantizedBatches()).toBe(true);
    expect(scene.quantized).toBe(true);
  });
});

describe('culling', () => {
  test('contribution culling drops batches below the pixel radius, more while interacting', async () => {
    const { scene, renderer } = await started();
    scene.addMeshes([boxMesh(1, [0, 0, 0], [1, 1, 1], [1, 1, 1, 1])]);
    scene.addMeshes([boxMesh(2, [2, 0, 0], [0.05, 0.05, 0.05], [1, 1, 1, 1])]);
    const contributionCull = { pixelRadius: 0.5, interactingPixelRadius: 3 };
    renderer.render({ contributionCull });
    expect(renderer.getFrameStats()).toMatchObject({
      batchesDrawn: 2,
      batchesContributionCulled: 0,
    });
    renderer.render({ contributionCull, isInteracting: true });
    expect(renderer.getFrameStats()).toMatchObject({
      batchesDrawn: 1,
      batchesContributionCulled: 1,
    });
    renderer.render({ isInteracting: true });
    expect(renderer.getFrameStats()).toMatchObject({
      batchesDrawn: 2,
      batchesContributionCulled: 0,
    });
  });
});

describe('frame errors', () => {
  test('failing frames retry three times, then report the degradation once', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { scene, renderer } = await started();
    const degraded = vi.fn();
    renderer.onPersistentRenderDegradation(degraded);
    vi.spyOn(scene, 'visibleDraws').mockImplementation(() => {
      throw new Error('broken');
    });
    for (let i = 0; i < 6; i++) renderer.render({});
    expect(degraded).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith(RENDERER_MESSAGES.degraded(4));
    expect(renderer.getFrameStats().frames).toBe(0);
  });

  test('a frame that throws a DOM exception is a device loss', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { scene, renderer } = await started();
    const lost = vi.fn();
    renderer.onDeviceLost(lost);
    vi.spyOn(scene, 'visibleDraws').mockImplementation(() => {
      throw new DOMException('context lost', 'OperationError');
    });
    renderer.render({});
    expect(lost).toHaveBeenCalledWith('context lost');
    expect(renderer.isReady()).toBe(false);
  });
});

describe('instance buffers', () => {
  const drawable = (origin: [number, number, number]): InstancedDrawable => {
    const rows = (tx: number, ty: number, tz: number, turn = false) =>
      Float32Array.from(
        turn
          ? [0, 0, 1, tx, 0, 1, 0, ty, -1, 0, 0, tz, 0, 0, 0, 1]
          : [1, 0, 0, tx, 0, 1, 0, ty, 0, 0, 1, tz, 0, 0, 0, 1],
      );
    return {
      uid: 1,
      modelIndex: 0,
      template: {
        positions: new Float32Array(9),
        normals: new Float32Array(9),
        indices: Uint32Array.of(0, 1, 2),
        origin,
      },
      vertexData: new ArrayBuffer(84),
      vertexCount: 3,
      instances: [
        { templateIndex: 0, entityId: 7, color: [1, 0, 0, 1], transform: rows(1e6, 0, 0) },
        {
          templateIndex: 0,
          entityId: 8,
          color: [0, 1, 0, 0.5],
          transform: rows(1e6 + 5, 2, 0, true),
        },
      ],
      bounds: { min: { x: 0, y: 0, z: 0 }, max: { x: 1, y: 1, z: 1 } },
      largestOccurrenceRadius: 1,
    };
  };

  test('rows carry each occurrence relative to the first, with the template origin folded in', () => {
    const d = drawable([10, 0, 0]);
    const anchor = instanceAnchor(d);
    expect(anchor).toEqual([1e6 + 10, 0, 0]);
    const buf = packInstances(d, anchor, () => null);
    expect(buf.byteLength).toBe(2 * INSTANCE_STRIDE);
    const f = new Float32Array(buf);
    const b = INSTANCE_STRIDE / 4;
    // The first occurrence sits at the anchor: zero translation.
    expect([f[3], f[7], f[11]]).toEqual([0, 0, 0]);
    // The second is turned: its origin (10, 0, 0) maps to (0, 0, −10), then moves by its translation.
    expect(Array.from(f.subarray(b, b + 12))).toEqual([0, 0, 1, -5, 0, 1, 0, 2, -1, 0, 0, -10]);
  });

  test('occurrences write the instance pick value and their colour, overrides first', () => {
    const d = drawable([0, 0, 0]);
    const buf = packInstances(d, instanceAnchor(d), (id) => (id === 8 ? [0, 0, 1, 1] : null));
    const f = new Float32Array(buf);
    const u = new Uint32Array(buf);
    const b = INSTANCE_STRIDE / 4;
    expect(u[16]).toBe((0x40000000 | 7) >>> 0);
    expect(u[b + 16]).toBe((0x40000000 | 8) >>> 0);
    expect(Array.from(f.subarray(12, 16))).toEqual([1, 0, 0, 1]);
    expect(Array.from(f.subarray(b + 12, b + 16))).toEqual([0, 0, 1, 1]);
  });
});
