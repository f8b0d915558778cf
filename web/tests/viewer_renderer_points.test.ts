import { afterEach, describe, expect, test, vi } from 'vitest';
import { WebGpuRenderer } from '../src/viewer/renderer/renderer';
import {
  DEFAULT_EDL,
  DEFAULT_POINT_OPTIONS,
  PointCloudStore,
  classMasked,
  deviationRamp,
  effectiveMode,
  packChunk,
  pointUniform,
  resolveEdlOptions,
  resolvePointOptions,
  type PointCloudOptions,
  type EdlOptions,
} from '../src/viewer/renderer/point_clouds';
import { POINT_MESSAGES } from '../src/viewer/renderer/point_gpu';
import { clipBoxOf, clipFlags, extraPlanesOf, pointKept } from '../src/viewer/renderer/rules';
import type { FrameClip } from '../src/viewer/renderer/draw_list';
import type { SplatLayer, SplatSlots } from '../src/viewer/renderer/splats';
import { fakeGpu } from './viewer_renderer_gpu_fake';
import { FixedCamera, TestScene, boxMesh } from './viewer_renderer_scene';

afterEach(() => Object.defineProperty(navigator, 'gpu', { value: undefined, configurable: true }));

const chunk = (pts: number[][], extra: Partial<Parameters<typeof packChunk>[0]> = {}) => ({
  positions: new Float32Array(pts.flat()),
  pointCount: pts.length,
  ...extra,
});

describe('point assets', () => {
  test('a stream grows its asset chunk by chunk and takes nothing after its end', () => {
    const store = new PointCloudStore();
    const h = store.begin({
      expressId: 9,
      ifcType: 'IfcGeographicElement',
      modelIndex: 2,
      origin: [100, 0, -50],
    });
    store.append(
      h,
      chunk(
        [
          [0, 0, 0],
          [1, 2, 3],
        ],
        { colors: new Float32Array([1, 0, 0, 0, 0.5, 1]) },
      ),
    );
    store.append(
      h,
      chunk(
        [
          [-1, 5, NaN],
          [-2, -1, 4],
        ],
        { classifications: new Uint8Array([6, 2]) },
      ),
    );
    store.end(h);
    expect(store.append(h, chunk([[50, 50, 50]]))).toBe(false);
    const a = store.get(h)!;
    expect(a).toMatchObject({
      expressId: 9,
      modelIndex: 2,
      pointCount: 4,
      hasColor: true,
      hasClassification: true,
      hasIntensity: false,
    });
    // The non-finite point stays drawable-as-nothing and out of the bounds.
    expect(a.min).toEqual([-2, -1, 0]);
    expect(a.max).toEqual([1, 2, 4]);
    expect(store.bounds()).toEqual({ min: [98, -1, -50], max: [101, 2, -46] });
    expect(store.remove(h)).toBe(true);
    expect(store.bounds()).toBeNull();
    expect(store.remove(h)).toBe(false);
  });

  test('a chunk packs its colours as bytes and its class and intensity into one word', () => {
    const c = packChunk(
      chunk(
        [
          [1, 2, 3],
          [4, 5, 6],
        ],
        {
          colors: new Float32Array([1, 0.5, 0, 2, -1, 0.2]),
          intensities: new Uint16Array([65535, 300]),
          classifications: new Uint8Array([6, 255]),
        },
      ),
    );
    expect(c.count).toBe(2);
    expect([...new Float32Array(c.vertices, 16, 3)]).toEqual([4, 5, 6]);
    expect([...new Uint8Array(c.vertices, 12, 4)]).toEqual([255, 128, 0, 255]);
    expect([...new Uint8Array(c.vertices, 28, 4)]).toEqual([255, 0, 51, 255]);
    const words = new Uint32Array(c.attributes);
    expect(words[0]).toBe(((65535 << 16) | 6) >>> 0);
    expect(words[2]).toBe((300 << 16) | 255);
    expect(Number.isNaN(new Float32Array(c.attributes)[1])).toBe(true);
    // Without colours a point is white, so the rgb fallback still shows it.
    expect([...new Uint8Array(packChunk(chunk([[0, 0, 0]])).vertices, 12, 4)]).toEqual([
      255, 255, 255, 255,
    ]);
    // A count beyond the positions given reads no further than they go.
    expect(packChunk({ positions: new Float32Array(6), pointCount: 5 }).count).toBe(2);
  });

  test('deviations land on their points across chunks; a wrong count changes nothing', () => {
    const store = new PointCloudStore();
    const [h] = store.add([
      {
        expressId: 1,
        modelIndex: 0,
        ...chunk([
          [0, 0, 0],
          [1, 0, 0],
        ]),
      },
    ]);
    store.begin({ expressId: 2, ifcType: 'IfcGeographicElement', modelIndex: 1 });
    const a = store.get(h!)!;
    const before = a.chunks[0]!.revision;
    expect(store.setDeviations(h!, new Float32Array([0.1]))).toBe(false);
    expect(a.chunks[0]!.revision).toBe(before);
    expect(store.setDeviations(h!, new Float32Array([0.25, -0.5]))).toBe(true);
    const f = new Float32Array(a.chunks[0]!.attributes);
    expect([f[1], f[3]]).toEqual([0.25, -0.5]);
    expect(a.chunks[0]!.revision).toBe(before + 1);
    expect(a.hasDeviations).toBe(true);
  });
});

describe('display settings', () => {
  test.each<[string, Partial<PointCloudOptions>, Partial<PointCloudOptions>]>([
    ['size below range', { pointSizePx: 0.2 }, { pointSizePx: 1 }],
    ['size above range', { pointSizePx: 25 }, { pointSizePx: 20 }],
    ['size rounded', { pointSizePx: 6.6 }, { pointSizePx: 7 }],
    ['size not a number keeps the current', { pointSizePx: NaN }, { pointSizePx: 6 }],
    ['world radius below 1 mm', { worldRadius: 0 }, { worldRadius: 0.001 }],
    ['world radius above 500 mm', { worldRadius: 3 }, { worldRadius: 0.5 }],
    ['half range below 1 mm', { deviationHalfRange: 0 }, { deviationHalfRange: 0.001 }],
    ['half range above 1 m', { deviationHalfRange: 4 }, { deviationHalfRange: 1 }],
    ['centre below −1 m', { deviationCentre: -7 }, { deviationCentre: -1 }],
    ['centre above 1 m', { deviationCentre: 2 }, { deviationCentre: 1 }],
    [
      'an unknown mode keeps the current',
      { colourMode: 'rainbow' as never },
      { colourMode: 'rgb' },
    ],
    [
      'a mask of the wrong length shows every class',
      { classMask: new Uint32Array(3) },
      { classMask: null },
    ],
  ])('%s', (_name, given, expected) => {
    expect(resolvePointOptions(given, DEFAULT_POINT_OPTIONS)).toMatchObject(expected);
  });

  test.each<[Partial<EdlOptions>, Partial<EdlOptions>]>([
    [{ strength: -1 }, { strength: 0 }],
    [{ strength: 5 }, { strength: 3 }],
    [{ strength: 2.5 }, { strength: 2.5 }],
    [{ radiusPx: 0 }, { radiusPx: 1 }],
    [{ radiusPx: 9 }, { radiusPx: 4 }],
    [{ radiusPx: Infinity }, { radiusPx: 1 }],
    [{ enabled: true }, { enabled: true, strength: 1, radiusPx: 1, highQuality: true }],
  ])('eye-dome lighting %o gives %o', (given, expected) => {
    expect(resolveEdlOptions(given, DEFAULT_EDL)).toMatchObject(expected);
  });

  test.each([
    ['classification', { hasColor: true, hasClassification: false, hasIntensity: true }, 'rgb'],
    [
      'classification',
      { hasColor: true, hasClassification: true, hasIntensity: false },
      'classification',
    ],
    ['intensity', { hasColor: false, hasClassification: false, hasIntensity: false }, 'height'],
    ['rgb', { hasColor: false, hasClassification: true, hasIntensity: true }, 'height'],
    ['deviation', { hasColor: false, hasClassification: false, hasIntensity: false }, 'deviation'],
  ] as const)('%s over %o draws as %s', (mode, asset, drawn) => {
    expect(effectiveMode(mode, asset)).toBe(drawn);
  });

  test.each([
    [-0.2, [0, 0, 1]],
    [-0.05, [0, 0.5, 0.5]],
    [0, [0, 1, 0]],
    [0.05, [0.5, 0.5, 0]],
    [0.3, [1, 0, 0]],
    [NaN, [0.6, 0.6, 0.6]],
  ])('a deviation of %f m around a centre of 0 over ±0.1 m is %o', (d, rgb) => {
    deviationRamp(d, 0.1, 0).forEach((v, k) => expect(v).toBeCloseTo(rgb[k]!, 6));
  });

  test('the uniform carries the pick id with bit 31, the origin less the eye and the class mask', () => {
    const store = new PointCloudStore();
    const [h] = store.add([
      {
        expressId: 0x12345,
        modelIndex: 0,
        origin: [1000, 5, 0],
        ...chunk([
          [0, -2, 0],
          [0, 3, 0],
        ]),
      },
    ]);
    const mask = new Uint32Array(8);
    mask[0] = 1 << 7;
    mask[7] = 1 << 31;
    const o = resolvePointOptions(
      { colourMode: 'deviation', classMask: mask },
      DEFAULT_POINT_OPTIONS,
    );
    const vp = new Float64Array(16);
    const buf = pointUniform(
      store.get(h!)!,
      { viewProj: vp, eye: [990, 5, 10], width: 300, height: 200, pixelsPerUnit: 240, ratio: 2 },
      o,
    );
    const f = new Float32Array(buf);
    const u = new Uint32Array(buf);
    expect(u[40]).toBe((0x80000000 | 0x12345) >>> 0);
    expect([f[16], f[17], f[18]]).toEqual([10, 0, -10]);
    expect(f[24]).toBe(12); // 6 px at two device pixels per CSS pixel
    expect(f[31]).toBe(5);
    expect([f[32], f[33]]).toEqual([-2, 3]);
    expect([...u.slice(44, 52)]).toEqual([...mask]);
    expect(classMasked(mask, 7)).toBe(true);
    expect(classMasked(mask, 255)).toBe(true);
    expect(classMasked(mask, 6)).toBe(false);
    expect(classMasked(null, 7)).toBe(false);
  });

  // What the point shader's clip test reads from the uniform, for a position relative to the eye.
  function shaderKeeps(buf: ArrayBuffer, rel: number[]): boolean {
    const f = new Float32Array(buf);
    const u = new Uint32Array(buf);
    const dot = (at: number) => f[at]! * rel[0]! + f[at + 1]! * rel[1]! + f[at + 2]! * rel[2]!;
    const flags = u[52]!;
    if (flags & 1) {
      const s = (dot(56) - f[59]!) * (flags & 2 ? -1 : 1);
      if (s > 1e-6) return false;
    }
    if (flags & 8)
      for (let i = 0; i < Math.min(u[53]!, 6); i++)
        if (dot(68 + 4 * i) - f[68 + 4 * i + 3]! > 1e-6) return false;
    if (flags & 4)
      for (let k = 0; k < 3; k++)
        if (rel[k]! < f[60 + k]! - 1e-4 || rel[k]! > f[64 + k]! + 1e-4) return false;
    return true;
  }

  const clipOf = (o: {
    section?: { normal: [number, number, number]; distance: number };
    flipped?: boolean;
    box?: { min: [number, number, number]; max: [number, number, number] };
    extra?: { normal: [number, number, number]; distance: number; flipped: boolean }[];
  }): FrameClip => {
    const section = o.section ?? null;
    const box = o.box ? clipBoxOf({ enabled: true, ...o.box }) : null;
    const extra = extraPlanesOf(o.extra);
    const flipped = !!o.flipped;
    return {
      section,
      flipped,
      box,
      extra,
      flags: clipFlags({ section: !!section, flipped, box: !!box, extra: extra.length > 0 }),
    };
  };

  test.each([
    ['a section plane', clipOf({ section: { normal: [1, 0, 0], distance: 1002 } })],
    [
      'a flipped section',
      clipOf({ section: { normal: [1, 0, 0], distance: 1002 }, flipped: true }),
    ],
    ['a clip box', clipOf({ box: { min: [999, 4, -1], max: [1003, 6, 1] } })],
    [
      'two extra planes',
      clipOf({
        extra: [
          { normal: [0, 1, 0], distance: 5.5, flipped: false },
          { normal: [0, 0, 2], distance: 1, flipped: true },
        ],
      }),
    ],
    [
      'a section and a box at once',
      clipOf({
        section: { normal: [0, 0, -1], distance: 0.25 },
        box: { min: [1000, 0, -2], max: [1004, 10, 2] },
      }),
    ],
  ])('%s cuts the points the meshes would lose, measured from the eye', (_name, clip) => {
    const store = new PointCloudStore();
    const pts: number[][] = [];
    for (let x = -2; x <= 4; x++)
      for (let z = -2; z <= 2; z++) pts.push([x, (x + z) * 0.5, z * 0.6]);
    const [h] = store.add([{ expressId: 4, modelIndex: 0, origin: [1000, 5, 0], ...chunk(pts) }]);
    const eye: [number, number, number] = [990, 7, 12];
    const buf = pointUniform(
      store.get(h!)!,
      {
        viewProj: new Float64Array(16),
        eye,
        width: 10,
        height: 10,
        pixelsPerUnit: 1,
        ratio: 1,
        clip,
      },
      DEFAULT_POINT_OPTIONS,
    );
    let kept = 0;
    for (const p of pts) {
      const world: [number, number, number] = [1000 + p[0]!, 5 + p[1]!, p[2]!];
      const want = pointKept(world, clip.flags, clip.section, clip.extra, clip.box);
      const rel = [world[0] - eye[0], world[1] - eye[1], world[2] - eye[2]];
      expect(shaderKeeps(buf, rel), `${world}`).toBe(want);
      if (want) kept++;
    }
    // Each case keeps some points and cuts others.
    expect(kept > 0 && kept < pts.length).toBe(true);
  });

  test('a scan exempt from the section, or a frame without clipping, draws uncut', () => {
    const store = new PointCloudStore();
    const [h] = store.add([{ expressId: 4, modelIndex: 0, ...chunk([[0, 0, 0]]) }]);
    const clip = clipOf({ section: { normal: [1, 0, 0], distance: -1 } });
    const view = {
      viewProj: new Float64Array(16),
      eye: [0, 0, 5] as [number, number, number],
      width: 10,
      height: 10,
      pixelsPerUnit: 1,
      ratio: 1,
    };
    const words = (v: Parameters<typeof pointUniform>[1]) => [
      ...new Uint32Array(pointUniform(store.get(h!)!, v, DEFAULT_POINT_OPTIONS)).slice(52, 92),
    ];
    const none = words(view);
    expect(none.every((w) => w === 0)).toBe(true);
    expect(words({ ...view, clip })[0]).toBe(1);
    expect(words({ ...view, clip, sectionExcludedIds: new Set([4]) })).toEqual(none);
    expect(words({ ...view, clip, sectionExcludedIds: new Set([5]) })[0]).toBe(1);
  });
});

async function started(opts: Parameters<typeof fakeGpu>[0] = {}) {
  const fake = fakeGpu(opts);
  Object.defineProperty(navigator, 'gpu', { value: fake.gpu, configurable: true });
  const scene = new TestScene();
  const camera = new FixedCamera([0, 0, 10], [0, 0, 0]);
  const renderer = new WebGpuRenderer(fake.canvas, { scene, camera });
  await renderer.init();
  renderer.resize(300, 200, 1);
  return { fake, scene, camera, renderer };
}

/** A frame, then one more once the point pipelines (built on the first frame) are ready. */
async function frame(renderer: WebGpuRenderer, fake: ReturnType<typeof fakeGpu>) {
  renderer.render({});
  await new Promise((r) => setTimeout(r, 0));
  fake.passes.length = 0;
  fake.calls.length = 0;
  renderer.render({});
}

const passLabels = (fake: ReturnType<typeof fakeGpu>) => fake.passes.map((p) => p.label);
const mainDepthStore = (fake: ReturnType<typeof fakeGpu>) =>
  fake.passes.filter((p) => p.label === 'main').map((p) => p.depthStencilAttachment?.depthStoreOp);

describe('points in the frame', () => {
  test('a streamed scan draws its points and their eye-dome pass after the main pass; removing it ends both', async () => {
    const { fake, scene, renderer } = await started();
    scene.addMeshes([boxMesh(1, [0, 0, 0], [1, 1, 1], [1, 1, 1, 1])]);
    renderer.render({});
    expect(passLabels(fake)).toEqual(['main']);
    expect(mainDepthStore(fake)).toEqual(['discard']);

    const h = renderer.beginPointCloudStream({
      expressId: 77,
      ifcType: 'IfcGeographicElement',
      modelIndex: 1,
    });
    renderer.appendPointCloudChunk(
      h,
      chunk([
        [0, 0, 0],
        [1, 1, 1],
        [2, 2, 2],
      ]),
    );
    renderer.endPointCloudStream(h);
    await frame(renderer, fake);
    expect(passLabels(fake)).toEqual(['main', 'points', 'points edl']);
    // The points read the scene's depth, so it must outlive the main pass.
    expect(mainDepthStore(fake)).toEqual(['store']);
    expect(fake.pipelinesSet).toEqual(expect.arrayContaining(['points', 'points edl']));
    // One instanced draw of the chunk's three sprites, one full-screen triangle (meshes draw indexed).
    expect(fake.calls.filter((c) => c === 'beginRenderPass.draw')).toHaveLength(2);

    renderer.removePointCloudAsset(h);
    fake.passes.length = 0;
    fake.calls.length = 0;
    renderer.render({});
    expect(passLabels(fake)).toEqual(['main']);
    // Its two uniforms and the chunk's two vertex buffers.
    expect(fake.calls.filter((c) => c === 'buffer.destroy')).toHaveLength(4);
  });

  test('the eye-dome uniform follows the clamped options', async () => {
    const { fake, renderer } = await started();
    renderer.addPointClouds([{ expressId: 3, modelIndex: 0, ...chunk([[0, 0, 0]]) }]);
    const edl = (): number[] => {
      const w = fake.writes.filter((x) => x.label === 'points edl').at(-1)!;
      return [...new Float32Array(w.bytes.buffer, w.bytes.byteOffset, 4)];
    };
    await frame(renderer, fake);
    expect(edl()).toEqual([1, 1, 0, 1]);
    expect(renderer.setEdlOptions({ enabled: true, strength: 9, radiusPx: 2.5 })).toMatchObject({
      strength: 3,
      radiusPx: 2.5,
    });
    renderer.render({});
    expect(edl()).toEqual([3, 2.5, 1, 1]);
  });

  test('a point pipeline that fails is logged once and the frame goes on without points', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { fake, renderer } = await started({ failPipelines: /^points/ });
    renderer.addPointClouds([{ expressId: 3, modelIndex: 0, ...chunk([[0, 0, 0]]) }]);
    await frame(renderer, fake);
    renderer.render({});
    expect(passLabels(fake).filter((l) => l === 'main')).toHaveLength(2);
    expect(passLabels(fake)).not.toContain('points edl');
    expect(warn.mock.calls.filter((c) => c[0] === POINT_MESSAGES.unavailable)).toHaveLength(1);
    warn.mockRestore();
  });

  test('the model bounds take in the points, placed at their origin', async () => {
    const { renderer } = await started();
    renderer.addPointClouds([
      {
        expressId: 3,
        modelIndex: 0,
        origin: [10, 0, 0],
        ...chunk([
          [0, 0, 0],
          [1, 2, 3],
        ]),
      },
    ]);
    expect(renderer.getModelBounds()).toEqual({
      min: { x: 10, y: 0, z: 0 },
      max: { x: 11, y: 2, z: 3 },
    });
  });
});

describe('picking points', () => {
  test('a pick value with bit 31 names the scan by its express id and has no normal', async () => {
    const value = { v: 0 };
    const { renderer, fake } = await started({
      maps: {
        contents: (b) => {
          if (b.label !== 'pick readback') return null;
          const out = new ArrayBuffer(256);
          new Uint32Array(out, 0, 1)[0] = value.v;
          new Float32Array(out, 4, 1)[0] = 0.5;
          return out;
        },
      },
    });
    renderer.addPointClouds([{ expressId: 4242, modelIndex: 0, ...chunk([[0, 0, 0]]) }]);
    await frame(renderer, fake);
    fake.calls.length = 0;
    value.v = (0x80000000 | 4242) >>> 0;
    const hit = await renderer.pick(150, 100);
    expect(hit).toMatchObject({ expressId: 4242, kind: 'point', normal: null });
    expect(hit!.point).not.toBeNull();
    // The points drew into the pick pass with their own pick pipeline.
    expect(fake.pipelinesSet).toContain('points pick');
    expect(fake.calls).toContain('beginRenderPass.draw');
  });
});

describe('splat slots', () => {
  test('a splat layer draws under and over the transparent geometry, in that order', async () => {
    const { renderer } = await started();
    const inner = renderer as unknown as {
      splats: SplatSlots;
      encodeDraws: (pass: unknown, cmds: readonly unknown[], ...rest: unknown[]) => number;
    };
    expect(inner.splats.list()).toEqual([]);
    const seen: string[] = [];
    (inner.splats.list() as SplatLayer[]).push({
      encode: (_pass, slot) => {
        seen.push(slot);
        return 1;
      },
    });
    // The main pass draws its lists in order: opaque, transparent, highlight, …
    const encode = inner.encodeDraws.bind(renderer);
    let list = 0;
    inner.encodeDraws = (pass, cmds, ...rest) => {
      seen.push(`list ${list++}`);
      return encode(pass, cmds, ...rest);
    };
    renderer.render({});
    expect(seen.slice(0, 4)).toEqual(['list 0', 'under-transparent', 'list 1', 'over-transparent']);
  });
});
