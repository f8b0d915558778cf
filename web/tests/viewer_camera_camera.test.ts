import { describe, expect, test, vi } from 'vitest';
import {
  Camera,
  MIN_PHI,
  PRESET_BOUNDS_WARNING,
  orientationOf,
  toNdc,
} from '../src/viewer/camera/camera';
import type { InteractionMode, PresetView } from '../src/viewer/camera/camera';
import { boxCorners } from '../src/viewer/camera/box';
import { distance, dot, normalize, sub, type Vec3 } from '../src/viewer/math/vec3';
import type { Box3 } from '../src/viewer/types';

const W = 800;
const H = 600;

function box(min: Vec3, max: Vec3): Box3 {
  return {
    min: { x: min[0], y: min[1], z: min[2] },
    max: { x: max[0], y: max[1], z: max[2] },
  };
}

function camera(
  position: Vec3 = [0, 0, 100],
  target: Vec3 = [0, 0, 0],
  mode: 'perspective' | 'orthographic' = 'perspective',
): Camera {
  const c = new Camera({ now: () => 0 });
  c.setAspect(W / H);
  c.setPose(position, target, [0, 1, 0]);
  c.setProjectionMode(mode);
  return c;
}

const settle = (c: Camera) => c.update(Number.POSITIVE_INFINITY);

function expectVec(actual: Vec3, expected: Vec3, digits = 6) {
  for (let i = 0; i < 3; i++) expect(actual[i]).toBeCloseTo(expected[i]!, digits);
}

function polarFromY(c: Camera): number {
  const o = normalize(sub(c.getPosition(), c.getTarget()));
  return Math.acos(o[1]);
}

describe('matrices and the screen', () => {
  test.each([
    ['perspective', [12, 7, 40], [1, -2, 3]],
    ['orthographic', [12, 7, 40], [1, -2, 3]],
    ['perspective', [1e8 + 3, 2, 5e7], [1e8, 0, 5e7 - 30]],
  ] as const)(
    'a point projected to the screen lies on the ray unprojected there (%s, eye %j)',
    (mode, eye, target) => {
      const c = camera(eye, target, mode);
      c.setSceneBounds(box([-60, -60, -60], [60, 60, 60]));
      const { forward, right, up } = c.getBasis();
      const d = distance(eye, target);
      const points: Vec3[] = [
        target,
        [
          target[0] + right[0] * 0.2 * d,
          target[1] + up[1] * 0.1 * d,
          target[2] + right[2] * 0.2 * d,
        ],
        [
          eye[0] + forward[0] * d * 0.5 + up[0] * 3,
          eye[1] + forward[1] * d * 0.5 + up[1] * 3,
          eye[2] + forward[2] * d * 0.5 + up[2] * 3,
        ],
      ];
      for (const p of points) {
        const s = c.projectToScreen(p, W, H);
        expect(s).not.toBeNull();
        const ray = c.unprojectToRay(s!.x, s!.y, W, H);
        expect(Math.hypot(...ray.direction)).toBeCloseTo(1, 9);
        // Distance of p from the ray line, relative to its distance from the origin.
        const rel = sub(p, ray.origin);
        const along = dot(rel, ray.direction);
        const off = sub(rel, ray.direction.map((v) => v * along) as unknown as Vec3);
        expect(Math.hypot(...off) / Math.max(1, Math.abs(along))).toBeLessThan(1e-6);
      }
    },
  );

  test('a lens shift moves the picture and the rays with it', () => {
    const c = camera();
    c.setLensShift(0.25, -0.1);
    const s = c.projectToScreen([0, 0, 0], W, H)!;
    expect(s.x).toBeCloseTo(((0.25 + 1) / 2) * W, 6);
    expect(s.y).toBeCloseTo(((1 + 0.1) / 2) * H, 6);
    const ray = c.unprojectToRay(s.x, s.y, W, H);
    expectVec(ray.direction, [0, 0, -1]);
  });

  test.each([
    ['behind the eye', [0, 0, 150] as Vec3],
    ['beyond the far plane', [0, 0, -5000] as Vec3],
    ['closer than the near plane', [0, 0, 99.95] as Vec3],
  ])('a point %s has no screen position', (_name, p) => {
    expect(camera().projectToScreen(p, W, H)).toBeNull();
  });

  test('an eye beyond 1e9 has no camera-relative frame: nothing projects, rays fall back', () => {
    const c = camera([2e9, 0, 10], [2e9, 0, 0]);
    expect(c.getRelativeViewProjection()).toBeNull();
    expect(c.projectToScreen([2e9, 0, 0], W, H)).toBeNull();
    const ray = c.unprojectToRay(0, 0, W, H);
    expect(ray.origin).toEqual([2e9, 0, 10]);
    expectVec(ray.direction, [0, 0, -1]);
  });

  test('unprojecting with a zero-sized canvas gives the central ray', () => {
    const ray = camera().unprojectToRay(10, 10, 0, 0);
    expectVec(ray.direction, [0, 0, -1]);
  });

  test('perspective depth range follows the eye distance', () => {
    expect(camera([0, 0, 100]).getDepthRange()).toEqual({ near: 0.1, far: 1000 });
    expect(camera([0, 0, 5]).getDepthRange()).toEqual({ near: 0.01, far: 1000 });
    expect(camera([0, 0, 1e4]).getDepthRange()).toEqual({ near: 10, far: 1e5 });
  });

  test.each([
    ['no bounds', null, null, { near: -500, far: 500 }],
    // Centre at depth 100; half diagonal √3 × 10, margin 0.1 h + 1.
    ['a box ahead', box([-10, -10, -10], [10, 10, 10]), null, 'fit'],
    ['a point-sized box', box([0, 0, 0], [0, 0, 0]), null, { near: 99, far: 101 }],
  ] as const)('orthographic depth range with %s', (_n, scene, depth, expected) => {
    const c = camera([0, 0, 100], [0, 0, 0], 'orthographic');
    c.setSceneBounds(scene);
    c.setDepthOnlyBounds(depth);
    const r = c.getDepthRange();
    if (expected === 'fit') {
      const h = Math.sqrt(3) * 10;
      expect(r.near).toBeCloseTo(100 - h - (0.1 * h + 1), 9);
      expect(r.far).toBeCloseTo(100 + h + (0.1 * h + 1), 9);
    } else {
      expect(r).toEqual(expected);
    }
  });

  test('depth-only bounds widen the orthographic depth range', () => {
    const c = camera([0, 0, 100], [0, 0, 0], 'orthographic');
    c.setSceneBounds(box([-1, -1, -1], [1, 1, 1]));
    const before = c.getDepthRange();
    c.setDepthOnlyBounds(box([-1, -1, 150], [1, 1, 160]));
    const after = c.getDepthRange();
    expect(after.near).toBeLessThan(-50);
    expect(after.far).toBeGreaterThanOrEqual(before.far);
  });
});

describe('orbit, pan and zoom', () => {
  test.each([
    ['straight down', [0, 100, 0]],
    ['down, a hair off toward +X', [0.5, 100, 0]],
  ] as const)(
    'orbiting while looking %s first steps off the pole on the side the up shows',
    (_n, eye) => {
      const c = camera();
      c.setPose(eye as Vec3, [0, 0, 0], [0, 0, -1]);
      expect(c.orbit(10, 0)).toBe(true);
      const o = sub(c.getPosition(), c.getTarget());
      // Off the pole by exactly MIN_PHI, on the +Z side (opposite the up), then turned by the yaw.
      expect(polarFromY(c)).toBeCloseTo(MIN_PHI, 9);
      expect(Math.atan2(o[0], o[2])).toBeCloseTo(-0.1, 9);
      expect(c.getUp()).toEqual([0, 1, 0]);
      expect(distance(c.getPosition(), c.getTarget())).toBeCloseTo(
        distance(eye as Vec3, [0, 0, 0]),
        9,
      );
    },
  );

  test('orbiting looking straight up steps off on the side of the up', () => {
    const c = camera();
    c.setPose([0, -100, 0], [0, 0, 0], [1, 0, 0]);
    c.orbit(0, 0);
    const o = sub(c.getPosition(), c.getTarget());
    expect(polarFromY(c)).toBeCloseTo(Math.PI - MIN_PHI, 9);
    expect(o[0]).toBeGreaterThan(0);
    expect(Math.abs(o[2])).toBeLessThan(1e-9);
  });

  test('orbit without a pivot turns the eye about the target, clamped short of the poles', () => {
    const c = camera([0, 0, 100]);
    c.orbit(-Math.PI * 50, 0); // yaw +π/2: from +Z to +X
    expectVec(c.getPosition(), [100, 0, 0]);
    c.orbit(0, 1000); // a long drag down lifts the eye past the pole
    expect(polarFromY(c)).toBeCloseTo(MIN_PHI, 9);
    c.orbit(0, -2000);
    expect(polarFromY(c)).toBeCloseTo(Math.PI - MIN_PHI, 9);
    expectVec(c.getTarget(), [0, 0, 0]);
  });

  test('orbit about a pivot keeps the eye at its distance from the pivot', () => {
    const c = camera([0, 10, 100], [0, 10, 0]);
    c.setOrbitCenter([20, 0, 0]);
    const r0 = distance(c.getPosition(), [20, 0, 0]);
    c.orbit(37, -12);
    expect(distance(c.getPosition(), [20, 0, 0])).toBeCloseTo(r0, 9);
    expect(distance(c.getPosition(), c.getTarget())).toBeCloseTo(100, 9);
  });

  test('first-person orbit turns the view about the eye', () => {
    const c = camera([5, 1.7, 5], [5, 1.7, 0]);
    c.enableFirstPersonMode(true);
    c.orbit(-Math.PI * 50, 0);
    expectVec(c.getPosition(), [5, 1.7, 5]);
    expectVec(c.getTarget(), [0, 1.7, 5]);
  });

  test('pan moves eye, target and pivot together and the picture follows the drag', () => {
    const c = camera();
    c.setOrbitCenter([1, 2, 3]);
    const before = c.projectToScreen([0, 0, 0], W, H)!;
    c.pan(50, 20);
    const moved = sub(c.getPosition(), [0, 0, 100]);
    expectVec(sub(c.getTarget(), [0, 0, 0]), moved);
    expectVec(sub(c.getOrbitCenter()!, [1, 2, 3]), moved);
    expect(Math.hypot(...moved)).toBeCloseTo(Math.hypot(50, 20) * 100 * 0.001, 9);
    const after = c.projectToScreen([0, 0, 0], W, H)!;
    expect(after.x).toBeGreaterThan(before.x);
    expect(after.y).toBeGreaterThan(before.y);
  });

  test('pan in a top view moves along the screen, not along the degenerate world up', () => {
    const c = camera();
    c.setPose([0, 100, 0], [0, 0, 0], [0, 0, -1]);
    const before = c.projectToScreen([0, 0, 0], W, H)!;
    c.pan(40, 0);
    const after = c.projectToScreen([0, 0, 0], W, H)!;
    expect(after.x).toBeGreaterThan(before.x);
    expect(after.y).toBeCloseTo(before.y, 6);
  });

  test.each([
    ['all', true, true, true],
    ['orbit', true, false, false],
    ['pan', false, true, false],
    ['none', false, false, false],
  ] as const)('interaction mode %s: orbit %s, pan %s, zoom %s', (mode, orbits, pans, zooms) => {
    const c = camera();
    c.setInteractionMode(mode as InteractionMode);
    const start = c.getPosition();
    expect(c.orbit(10, 0)).toBe(orbits);
    expect(c.getPosition() !== start).toBe(orbits);
    const afterOrbit = c.getPosition();
    expect(c.pan(10, 0)).toBe(pans);
    expect(c.getPosition() !== afterOrbit).toBe(pans);
    const afterPan = c.getPosition();
    expect(c.zoom(-50)).toBe(zooms);
    expect(c.getPosition() !== afterPan).toBe(zooms);
  });

  test.each([
    ['orbit', (c: Camera) => c.orbit(Number.NaN, 1)],
    ['pan', (c: Camera) => c.pan(1, Number.POSITIVE_INFINITY)],
    ['zoom', (c: Camera) => c.zoom(Number.NaN)],
    ['zoom at a cursor', (c: Camera) => c.zoom(10, { x: Number.NaN, y: 0 })],
  ])('a non-finite %s is ignored', (_n, move) => {
    const c = camera();
    expect(move(c)).toBe(false);
    expect(c.getPosition()).toEqual([0, 0, 100]);
  });

  test.each([
    [24, 1.024],
    [-24, 0.976],
    [500, 1.1],
    [-500, 0.9],
  ])('perspective zoom step %d scales the eye-to-old-target distance by %d', (e, u) => {
    const c = camera();
    c.zoom(e);
    expect(distance(c.getPosition(), [0, 0, 0])).toBeCloseTo(100 * u, 9);
    // Half the move goes into the target.
    expect(c.getTarget()[2]).toBeCloseTo(-(100 * (1 - u)) / 2, 9);
  });

  test('orthographic zoom changes the size and the shift toward the cursor, never the eye distance', () => {
    const c = camera([0, 0, 100], [0, 0, 0], 'orthographic');
    const size = c.getOrthoSize();
    c.zoom(-24, { x: 0.5, y: -0.5 });
    expect(c.getOrthoSize()).toBeCloseTo(size * 0.976, 9);
    expect(c.getDistance()).toBeCloseTo(100, 9);
    expect(c.getTarget()[0]).toBeGreaterThan(0);
    expect(c.getTarget()[1]).toBeLessThan(0);
    expect(c.getTarget()[2]).toBe(0);
  });

  test.each(['perspective', 'orthographic'] as const)(
    'zooming at a cursor keeps the point under it in place (%s)',
    (mode) => {
      const c = camera([0, 0, 100], [0, 0, 0], mode);
      c.setLensShift(0.1, 0.05);
      const cursor = { x: 600, y: 150 };
      const ray = c.unprojectToRay(cursor.x, cursor.y, W, H);
      // The point of the target plane under the cursor.
      const t = (0 - ray.origin[2]) / ray.direction[2];
      const p: Vec3 = [
        ray.origin[0] + ray.direction[0] * t,
        ray.origin[1] + ray.direction[1] * t,
        0,
      ];
      for (const e of [-60, -60, 40]) {
        c.zoom(e, toNdc(cursor.x, cursor.y, W, H));
        const s = c.projectToScreen(p, W, H)!;
        expect(s.x).toBeCloseTo(cursor.x, 6);
        expect(s.y).toBeCloseTo(cursor.y, 6);
      }
    },
  );

  test('a zoom step that would push the eye past 1e9 is undone', () => {
    const c = camera([0, 0, 9.9e8], [0, 0, 0]);
    c.setOrbitCenter([0, 0, 5]);
    expect(c.zoom(100)).toBe(false);
    expect(c.getPosition()).toEqual([0, 0, 9.9e8]);
    expect(c.getTarget()).toEqual([0, 0, 0]);
    expect(c.getOrbitCenter()).toEqual([0, 0, 5]);
    // Zooming in from there is fine.
    expect(c.zoom(-100)).toBe(true);
  });

  test('an orthographic size-only step far out is not undone', () => {
    const c = camera([0, 0, 2e9], [0, 0, 1.5e9], 'orthographic');
    const size = c.getOrthoSize();
    expect(c.zoom(100)).toBe(true);
    expect(c.getOrthoSize()).toBeCloseTo(size * 1.1, 6);
  });

  test('surface zoom approaches the point under the cursor and never crosses it', () => {
    const c = camera([0, 0, 10], [0, 0, -50]);
    const surface: Vec3 = [1, 0, 0];
    let last = distance(c.getPosition(), surface);
    for (let i = 0; i < 200; i++) {
      c.zoom(-100, null, surface);
      const p = distance(c.getPosition(), surface);
      expect(p).toBeLessThanOrEqual(last);
      last = p;
      // The eye stays on the near side of the surface along the view direction.
      expect(dot(sub(surface, c.getPosition()), c.getViewDirection())).toBeGreaterThan(0);
    }
    expect(last).toBeGreaterThan(0.019);
    expect(last).toBeLessThan(0.03);
    // The view direction did not turn.
    expectVec(c.getViewDirection(), [0, 0, -1]);
  });

  test('surface zoom applies only when zooming in with perspective', () => {
    const out = camera();
    out.zoom(50, null, [0, 0, 0]);
    expect(distance(out.getPosition(), [0, 0, 0])).toBeCloseTo(105, 9);
    const ortho = camera([0, 0, 100], [0, 0, 0], 'orthographic');
    ortho.zoom(-50, null, [0, 0, 0]);
    expect(ortho.getPosition()).toEqual([0, 0, 100]);
  });
});

describe('animation, framing and views', () => {
  test('moves ease out cubically and end in the exact end state', () => {
    let now = 1000;
    const c = new Camera({ now: () => now });
    c.setPose([0, 0, 100], [0, 0, 0]);
    c.animateTo({ position: [0, 0, 200] }, 500);
    expect(c.update(1250)).toBe(true);
    expect(c.getPosition()[2]).toBeCloseTo(100 + 100 * (1 - 0.5 ** 3), 9);
    expect(c.update(1500)).toBe(false);
    expect(c.getPosition()).toEqual([0, 0, 200]);
    now = 2000;
    c.animateTo({ position: [0, 0, 50] }, 0);
    expect(c.isAnimating()).toBe(false);
    expect(c.getPosition()).toEqual([0, 0, 50]);
  });

  test('a new animation replaces a running one, and input stops it', () => {
    const c = camera();
    c.animateTo({ position: [0, 0, 300] }, 500);
    c.animateTo({ position: [0, 0, 20] }, 500);
    settle(c);
    expect(c.getPosition()).toEqual([0, 0, 20]);
    c.animateTo({ position: [0, 0, 300] }, 500);
    c.pan(1, 0);
    expect(c.isAnimating()).toBe(false);
  });

  const frameCases: [string, Box3, Vec3, number, 'perspective' | 'orthographic'][] = [
    ['a cube seen at an angle', box([-5, -5, -5], [5, 5, 5]), [30, 20, 40], 1.6, 'perspective'],
    ['a long beam, wide canvas', box([0, 0, 0], [80, 1, 1]), [10, 50, 60], 2.5, 'perspective'],
    ['a tall tower, narrow canvas', box([0, 0, 0], [4, 120, 4]), [100, 10, 0], 0.5, 'perspective'],
    [
      'a far-off site',
      box([1e6, 0, 1e6], [1e6 + 300, 40, 1e6 + 200]),
      [1, 1, 1],
      1.33,
      'perspective',
    ],
    ['a slab, orthographic', box([-20, 0, -20], [20, 0.3, 20]), [5, 30, 40], 1.6, 'orthographic'],
  ];

  test.each(frameCases)(
    'framing %s puts every corner inside the view',
    (_n, b, dir, aspect, mode) => {
      const c = new Camera({ now: () => 0 });
      c.setAspect(aspect);
      c.setPose(dir, [0, 0, 0]);
      c.setProjectionMode(mode);
      c.setSceneBounds(b);
      c.frameBounds(b);
      settle(c);
      const width = Math.round(600 * aspect);
      let touches = 0;
      for (const corner of boxCorners(b)) {
        const s = c.projectToScreen(corner, width, 600);
        expect(s).not.toBeNull();
        expect(s!.x).toBeGreaterThanOrEqual(-1e-6);
        expect(s!.x).toBeLessThanOrEqual(width + 1e-6);
        expect(s!.y).toBeGreaterThanOrEqual(-1e-6);
        expect(s!.y).toBeLessThanOrEqual(600 + 1e-6);
        if (s!.x < 0.15 * width || s!.x > 0.85 * width || s!.y < 90 || s!.y > 510) touches++;
      }
      // Tight: with padding 1.2 some corner reaches into the outer band of the view.
      expect(touches).toBeGreaterThan(0);
      // The view direction is kept.
      expectVec(c.getViewDirection(), normalize(sub([0, 0, 0], dir)));
    },
  );

  test('framing a box smaller than 1e-6 keeps the eye offset and moves the target', () => {
    const c = camera([0, 0, 100], [0, 0, 0]);
    c.frameBounds(box([5, 5, 5], [5, 5, 5.0000001]));
    settle(c);
    expectVec(c.getTarget(), [5, 5, 5.00000005]);
    expectVec(sub(c.getPosition(), c.getTarget()), [0, 0, 100]);
  });

  test('framing an invalid box does nothing', () => {
    const c = camera();
    c.frameBounds(box([0, 0, 0], [Number.NaN, 1, 1]));
    c.frameBounds(box([1, 0, 0], [0, 1, 1]));
    expect(c.isAnimating()).toBe(false);
    expect(c.getPosition()).toEqual([0, 0, 100]);
  });

  test('the top view pressed four times turns a quarter each time and returns to the first up', () => {
    const c = camera([30, 20, 40]);
    const b = box([-10, 0, -5], [10, 8, 5]);
    const ups: Vec3[] = [];
    for (let i = 0; i < 5; i++) {
      c.setPresetView('top', b);
      settle(c);
      ups.push(c.getUp());
      expectVec(normalize(sub(c.getPosition(), c.getTarget())), [0, 1, 0]);
    }
    expectVec(ups[0]!, [0, 0, -1]);
    expectVec(ups[1]!, [-1, 0, 0]);
    expectVec(ups[2]!, [0, 0, 1]);
    expectVec(ups[3]!, [1, 0, 0]);
    expectVec(ups[4]!, ups[0]!);
  });

  test.each([
    ['top', [0, 1, 0], [0, 0, -1]],
    ['bottom', [0, -1, 0], [0, 0, -1]],
    ['front', [0, 0, 1], [0, 1, 0]],
    ['back', [0, 0, -1], [0, 1, 0]],
    ['left', [-1, 0, 0], [0, 1, 0]],
    ['right', [1, 0, 0], [0, 1, 0]],
  ] as const)('the %s view looks from %j with up %j and fits the box', (view, side, up) => {
    const c = camera([30, 20, 40]);
    const b = box([-10, 0, -5], [10, 8, 5]);
    c.setPresetView(view as PresetView, b);
    settle(c);
    expectVec(normalize(sub(c.getPosition(), c.getTarget())), side as Vec3);
    expectVec(c.getUp(), up as Vec3);
    expectVec(c.getTarget(), [0, 4, 0]);
    for (const corner of boxCorners(b)) {
      const s = c.projectToScreen(corner, W, H)!;
      expect(s.x).toBeGreaterThan(0);
      expect(s.x).toBeLessThan(W);
    }
  });

  test('another preset resets the rotation index, an orbit forgets the tracking', () => {
    const c = camera();
    c.setPresetView('top');
    c.setPresetView('top');
    expect(c.getPresetTracking()).toEqual({ view: 'top', rotationIndex: 1 });
    c.setPresetView('front');
    expect(c.getPresetTracking()).toEqual({ view: 'front', rotationIndex: 0 });
    settle(c);
    c.orbit(5, 0);
    expect(c.getPresetTracking().view).toBeNull();
    c.setPresetView('front');
    expect(c.getPresetTracking().rotationIndex).toBe(0);
  });

  test('a preset without a model frames a cube around the target of half the viewing distance', () => {
    const c = camera([0, 0, 100], [3, 0, 0]);
    c.setPresetView('right');
    settle(c);
    expectVec(c.getTarget(), [3, 0, 0]);
    expect(c.getPosition()[0]).toBeGreaterThan(3 + 50);
  });

  test('a preset with non-finite bounds warns and keeps the view', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const c = camera();
    c.setPresetView('top', box([0, 0, 0], [Number.POSITIVE_INFINITY, 1, 1]));
    expect(warn).toHaveBeenCalledWith(PRESET_BOUNDS_WARNING);
    expect(c.isAnimating()).toBe(false);
    expect(c.getPresetTracking().view).toBeNull();
    warn.mockRestore();
  });

  test.each([
    ['the target', [0, 0, 0]],
    ['a point on the target plane', [20, -15, 0]],
  ] as const)('switching projection keeps the image scale at %s', (_n, p) => {
    const c = camera();
    const before = c.projectToScreen(p as Vec3, W, H)!;
    c.toggleProjectionMode();
    expect(c.getProjectionMode()).toBe('orthographic');
    expect(c.getOrthoSize()).toBeCloseTo(100 * Math.tan(Math.PI / 8), 9);
    const ortho = c.projectToScreen(p as Vec3, W, H)!;
    expect(ortho.x).toBeCloseTo(before.x, 6);
    expect(ortho.y).toBeCloseTo(before.y, 6);
    c.toggleProjectionMode();
    expect(c.getProjectionMode()).toBe('perspective');
    expect(c.getDistance()).toBeCloseTo(100, 9);
  });

  test('the standard fit jumps to the three-quarter view at twice the largest extent', () => {
    const c = camera();
    c.fitToBounds(box([0, 0, 0], [10, 4, 2]));
    expect(c.isAnimating()).toBe(false);
    expectVec(c.getTarget(), [5, 2, 1]);
    expectVec(c.getPosition(), [5 + 12, 2 + 10, 1 + 12]);
  });

  test('field of view is clamped and non-finite values are ignored', () => {
    const c = camera();
    c.setFOV(4);
    expect(c.getFOV()).toBeCloseTo(Math.PI - 0.01, 12);
    c.setFOV(0);
    expect(c.getFOV()).toBe(0.01);
    c.setFOV(Number.NaN);
    expect(c.getFOV()).toBe(0.01);
    c.setAspect(0);
    c.setAspect(Number.POSITIVE_INFINITY);
    expect(c.getAspect()).toBeCloseTo(W / H, 12);
    c.setLensShift(Number.NaN, 0);
    expect(c.getLensShift()).toEqual({ x: 0, y: 0 });
  });

  test('reset clears the pivot, the animation, the tracking and the orbit-anchor bounds', () => {
    const c = camera();
    c.setOrbitCenter([1, 1, 1]);
    c.setOrbitAnchorBounds(box([0, 0, 0], [1, 1, 1]));
    c.setPresetView('top');
    c.reset();
    expect(c.getOrbitCenter()).toBeNull();
    expect(c.isAnimating()).toBe(false);
    expect(c.getPresetTracking()).toEqual({ view: null, rotationIndex: 0 });
    expect(c.getOrbitAnchorBounds()).toBeNull();
  });
});

describe('orientation', () => {
  test.each([
    ['front', [0, 0, 10], [0, 1, 0], 0, 0],
    ['right', [10, 0, 0], [0, 1, 0], 90, 0],
    ['back', [0, 0, -10], [0, 1, 0], 180, 0],
    ['left', [-10, 0, 0], [0, 1, 0], 270, 0],
    ['front, raised 45°', [0, 10, 10], [0, 1, 0], 0, 45],
    ['top with up −Z', [0, 10, 0], [0, 0, -1], 0, 90],
    ['top turned a quarter', [0, 10, 0], [-1, 0, 0], 90, 90],
    ['bottom with up −Z', [0, -10, 0], [0, 0, -1], 180, -90],
  ] as const)('%s: azimuth %s, elevation %s', (_n, eye, up, az, el) => {
    const r = orientationOf(eye as Vec3, [0, 0, 0], up as Vec3);
    expect(r.azimuth).toBeCloseTo(az, 6);
    expect(r.elevation).toBeCloseTo(el, 6);
  });

  test('the azimuth moves smoothly through the last 10° before the pole', () => {
    const at = (deg: number) => {
      const a = (deg * Math.PI) / 180;
      return orientationOf([Math.cos(a) * 0.2, Math.sin(a), Math.cos(a)], [0, 0, 0], [0, 0, -1]);
    };
    let last = at(79).azimuth;
    for (let deg = 79.5; deg < 90; deg += 0.5) {
      const r = at(deg).azimuth;
      expect(Math.abs(r - last)).toBeLessThan(2);
      last = r;
    }
  });
});
