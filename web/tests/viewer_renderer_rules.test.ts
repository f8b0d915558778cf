import { describe, expect, test } from 'vitest';
import {
  CLIP_BOX,
  CLIP_EXTRA,
  CLIP_FLIPPED,
  CLIP_SECTION,
  boxInFrustum,
  canvasSize,
  clipFlags,
  decodePickValue,
  extraPlanesOf,
  eyeDelta,
  fitEye,
  frameSkipReason,
  frustumPlanes,
  indexRuns,
  instancePickValue,
  instanceRuns,
  pixelRatio,
  pointKept,
  sectionBoxPlanes,
  sectionPlaneOf,
  shadowResolution,
  shadowSoftness,
  orderOpaque,
  pacingDelay,
  orderTransparent,
  sortBackToFront,
  sortFrontToBack,
} from '../src/viewer/renderer/rules';
import { lookAt, multiply, perspective } from '../src/viewer/math/mat4';
import type { Box3 } from '../src/viewer/types';

const box = (min: [number, number, number], max: [number, number, number]): Box3 => ({
  min: { x: min[0], y: min[1], z: min[2] },
  max: { x: max[0], y: max[1], z: max[2] },
});

describe('pixel ratio and canvas size', () => {
  test.each([
    // css w, css h, dpr, cap, max dim, expected ratio
    [800, 600, 1, undefined, 8192, 1],
    [800, 600, 3, undefined, 8192, 2],
    [800, 600, 2, 1.5, 8192, 1.5],
    [6000, 600, 2, undefined, 8192, 8192 / 6000],
    [800, 5000, 2, undefined, 8192, 8192 / 5000],
    [800, 600, 2, undefined, 0, 2],
  ])('%i×%i at dpr %d, cap %s, dimension %i → %d', (w, h, dpr, cap, dim, ratio) => {
    expect(pixelRatio(w, h, dpr, cap, dim)).toBeCloseTo(ratio, 9);
  });

  test('sizes are rounded and stay within 1 … the largest dimension', () => {
    expect(canvasSize(333.3, 100.4, 1.5)).toMatchObject({ width: 500, height: 151 });
    expect(canvasSize(0, 0, 2)).toMatchObject({ width: 1, height: 1 });
    expect(canvasSize(20_000, 10, 1, undefined, 8192).width).toBe(8192);
  });
});

describe('shadow map', () => {
  test.each([
    [100, 8192, 256],
    [100, undefined, 256],
    [3000, 8192, 3000],
    [16384, 8192, 8192],
    [4096, 512, 2048],
    [4096, undefined, 2048],
    [undefined, 16384, 4096],
    [undefined, 8192, 4096],
    [undefined, 4096, 2048],
    [undefined, 2048, 1024],
    [0, 16384, 4096],
  ])('requested %s on a device of %s → %i', (requested, dim, size) => {
    expect(shadowResolution(requested, dim)).toBe(size);
  });

  test.each([
    [undefined, 1.59],
    [0.1, 0.75],
    [1, 3],
    [5, 8],
  ])('softness for a sun of %s° is %d', (angle, softness) => {
    expect(shadowSoftness(angle)).toBeCloseTo(softness, 6);
  });
});

describe('frame skipping', () => {
  const ok = { deviceLost: false, ready: true, canvasHeight: 10, contextConfigured: true };
  test.each([
    [{}, null],
    [{ canvasHeight: 9 }, 'too-small'],
    [{ canvasHeight: Number.NaN }, 'too-small'],
    [{ deviceLost: true, canvasHeight: 9 }, 'device-lost'],
    [{ ready: false }, 'not-ready'],
    [{ contextConfigured: false }, 'no-context'],
  ])('%o → %s', (change, reason) => {
    expect(frameSkipReason({ ...ok, ...change })).toBe(reason);
  });
});

describe('interaction pacing', () => {
  test.each([
    [1000, 990, 50, true, 40],
    [1000, 940, 50, true, 0],
    [1000, 990, 50, false, 0],
    [1000, null, 50, true, 0],
    [1000, 990, undefined, true, 0],
    [1000, 990, 0, true, 0],
  ] as const)(
    'now %i, last %s, interval %s, interacting %s → wait %i',
    (now, last, iv, on, wait) => {
      expect(pacingDelay(now, last, iv, on)).toBe(wait);
    },
  );
});

describe('pick values', () => {
  test.each([
    [0, null],
    [1, { kind: 'mesh', meshIndex: 0 }],
    [0x3fffffff, { kind: 'mesh', meshIndex: 0x3ffffffe }],
    [(0x40000000 | 123) >>> 0, { kind: 'instance', expressId: 123 }],
    [(0x80000000 | 77) >>> 0, { kind: 'point', expressId: 77 }],
    [0xc0000005, { kind: 'point', expressId: 0x40000005 }],
  ])('%i decodes to %o', (value, decoded) => {
    expect(decodePickValue(value)).toEqual(decoded);
  });

  test('an occurrence writes its express id in bits 0-29 with bit 30 set', () => {
    const v = instancePickValue(0x2345_6789 & 0x3fffffff);
    expect(v & 0x40000000).toBe(0x40000000);
    expect(v & 0x80000000).toBe(0);
    expect(decodePickValue(v)).toEqual({ kind: 'instance', expressId: 0x2345_6789 & 0x3fffffff });
  });
});

describe('section plane and clipping', () => {
  const bounds = box([0, 0, 0], [10, 4, 20]);
  test.each([
    ['down', 50, [0, 1, 0], 2],
    ['down', 0, [0, 1, 0], 0],
    ['front', 25, [0, 0, 1], 5],
    ['side', 100, [1, 0, 0], 10],
    ['side', 150, [1, 0, 0], 10],
  ] as const)('axis %s at %i%% lies on %o at %d', (axis, position, normal, distance) => {
    const p = sectionPlaneOf({ axis, position, enabled: true, flipped: false }, bounds);
    expect(p?.normal).toEqual(normal);
    expect(p?.distance).toBeCloseTo(distance, 9);
  });

  test('an off section or one without bounds gives no plane; a custom plane needs no bounds', () => {
    expect(
      sectionPlaneOf({ axis: 'down', position: 50, enabled: false, flipped: false }, bounds),
    ).toBeNull();
    expect(
      sectionPlaneOf({ axis: 'down', position: 50, enabled: true, flipped: false }, null),
    ).toBeNull();
    const custom = sectionPlaneOf(
      { axis: 'down', position: 50, enabled: true, flipped: false, normal: [0, 2, 0], distance: 4 },
      null,
    );
    expect(custom).toEqual({ normal: [0, 1, 0], distance: 2 });
  });

  test('the kept side follows the flag word, exempt drawables keep everything', () => {
    const plane = { normal: [0, 1, 0] as const, distance: 2 };
    const below = [0, 1, 0] as const;
    const above = [0, 3, 0] as const;
    const on = clipFlags({ section: true, flipped: false, box: false, extra: false });
    const flipped = clipFlags({ section: true, flipped: true, box: false, extra: false });
    expect(on).toBe(CLIP_SECTION);
    expect(flipped).toBe(CLIP_SECTION | CLIP_FLIPPED);
    expect(pointKept(below, on, plane, [], null)).toBe(true);
    expect(pointKept(above, on, plane, [], null)).toBe(false);
    expect(pointKept(below, flipped, plane, [], null)).toBe(false);
    expect(pointKept(above, flipped, plane, [], null)).toBe(true);
    expect(pointKept(above, 0, plane, [], null)).toBe(true);
  });

  test('extra planes fold their side in, and a clip box keeps its inside', () => {
    const extra = extraPlanesOf([{ normal: [1, 0, 0], distance: 1, flipped: true }]);
    const flags = clipFlags({ section: false, flipped: false, box: true, extra: true });
    expect(flags).toBe(CLIP_BOX | CLIP_EXTRA);
    const clip = { min: [0, 0, 0] as const, max: [5, 5, 5] as const };
    expect(pointKept([2, 2, 2], flags, null, extra, clip)).toBe(true);
    expect(pointKept([0.5, 2, 2], flags, null, extra, clip)).toBe(false); // x < 1 removed by the flipped plane
    expect(pointKept([6, 2, 2], flags, null, extra, clip)).toBe(false);
  });

  test('a clip box is six named planes that keep its inside', () => {
    const planes = sectionBoxPlanes({ min: [0, 1, 2], max: [3, 4, 5] });
    expect([...planes.keys()]).toEqual([
      'section-box:minX',
      'section-box:maxX',
      'section-box:minY',
      'section-box:maxY',
      'section-box:minZ',
      'section-box:maxZ',
    ]);
    const kept = (p: [number, number, number]): boolean =>
      [...planes.values()].every(
        (q) => q.normal[0] * p[0] + q.normal[1] * p[1] + q.normal[2] * p[2] - q.distance <= 0,
      );
    expect(kept([1, 2, 3])).toBe(true);
    expect(kept([-0.1, 2, 3])).toBe(false);
    expect(kept([1, 2, 5.1])).toBe(false);
  });
});

describe('entity runs', () => {
  const ranges = [
    { id: 1, firstIndex: 0, indexCount: 6 },
    { id: 2, firstIndex: 6, indexCount: 6 },
    { id: 3, firstIndex: 12, indexCount: 6 },
    { id: 4, firstIndex: 18, indexCount: 6 },
  ];
  test('adjacent visible ranges merge; hidden ones and changes of clipping split', () => {
    expect(
      indexRuns(
        ranges,
        () => true,
        () => false,
      ),
    ).toEqual([{ firstIndex: 0, indexCount: 24, unclipped: false }]);
    expect(
      indexRuns(
        ranges,
        (id) => id !== 2,
        () => false,
      ),
    ).toEqual([
      { firstIndex: 0, indexCount: 6, unclipped: false },
      { firstIndex: 12, indexCount: 12, unclipped: false },
    ]);
    expect(
      indexRuns(
        ranges,
        () => true,
        (id) => id === 3,
      ),
    ).toEqual([
      { firstIndex: 0, indexCount: 12, unclipped: false },
      { firstIndex: 12, indexCount: 6, unclipped: true },
      { firstIndex: 18, indexCount: 6, unclipped: false },
    ]);
  });

  test('instance runs cover exactly the kept occurrences', () => {
    expect(instanceRuns(6, (i) => i !== 2 && i !== 3)).toEqual([
      { first: 0, count: 2 },
      { first: 4, count: 2 },
    ]);
    expect(instanceRuns(0, () => true)).toEqual([]);
  });
});

describe('culling, deltas and order', () => {
  const vp = multiply(
    perspective(Math.PI / 3, 1, 0.1, 1000),
    lookAt([0, 0, 0], [0, 0, -1], [0, 1, 0]),
  );
  const planes = frustumPlanes(vp);
  test.each([
    [[-1, -1, -11], [1, 1, -9], true],
    [[-1, -1, 9], [1, 1, 11], false],
    [[100, -1, -11], [102, 1, -9], false],
    [[-1, -1, -2000], [1, 1, -1500], false],
    [[-1, -1, -0.5], [1, 1, 0.5], true],
  ] as const)('box %o … %o in view: %s', (min, max, inside) => {
    expect(boxInFrustum(planes, min, max)).toBe(inside);
  });

  test('a delta beyond what f32 uniforms hold, or not finite, cannot be packed', () => {
    expect(eyeDelta([1e6 + 3, 0, 0], [1e6, 0, 0])).toEqual([3, 0, 0]);
    expect(eyeDelta([2e9, 0, 0], [0, 0, 0])).toBeNull();
    expect(eyeDelta([Number.NaN, 0, 0], [0, 0, 0])).toBeNull();
  });

  test('opaque draws go front to back, transparent ones back to front', () => {
    const items = () => [
      { distance: 5, key: 1 },
      { distance: 1, key: 2 },
      { distance: 9, key: 3 },
    ];
    expect(sortFrontToBack(items()).map((i) => i.key)).toEqual([2, 1, 3]);
    expect(sortBackToFront(items()).map((i) => i.key)).toEqual([3, 1, 2]);
  });

  test('transparent groups go partial, instanced, batch, each back to front; opaque the reverse groups', () => {
    const items = () => [
      { group: 'batch' as const, distance: 9, key: 1 },
      { group: 'instance' as const, distance: 2, key: 2 },
      { group: 'partial' as const, distance: 1, key: 3 },
      { group: 'batch' as const, distance: 3, key: 4 },
      { group: 'partial' as const, distance: 7, key: 5 },
    ];
    expect(orderTransparent(items()).map((i) => i.key)).toEqual([5, 3, 2, 1, 4]);
    expect(orderOpaque(items()).map((i) => i.key)).toEqual([4, 1, 2, 3, 5]);
  });

  test('fit to view puts the eye at centre + 1.5 × extent × (0.5, 0.5, 1)', () => {
    expect(fitEye(box([0, 0, 0], [10, 2, 4]))).toEqual({ eye: [12.5, 8.5, 17], target: [5, 1, 2] });
  });
});
