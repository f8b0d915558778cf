import { describe, expect, test, vi } from 'vitest';
import { Camera } from '../src/viewer/camera/camera';
import {
  POSE_ERRORS,
  applyCameraPose,
  buildCaptureManifest,
  takeCameraPose,
  validateCameraPose,
  type CameraPoseV1,
} from '../src/viewer/camera/pose';
import type { Vec3 } from '../src/viewer/math/vec3';

const GOOD: CameraPoseV1 = {
  version: 1,
  coordinateSpace: 'ifc-local-z-up',
  eye: [10, -20, 5],
  target: [0, 0, 1],
  projection: 'perspective',
  verticalFovRadians: 0.8,
  viewport: { width: 1280, height: 720 },
};

const deg = (d: number) => (d * Math.PI) / 180;

function camera(eye: Vec3, target: Vec3, mode: 'perspective' | 'orthographic' = 'perspective') {
  const c = new Camera({ now: () => 0 });
  c.setAspect(1280 / 720);
  c.setPose(eye, target, [0, 1, 0]);
  c.setProjectionMode(mode);
  return c;
}

describe('pose validation', () => {
  test.each([
    ['not an object', null, POSE_ERRORS.notObject],
    ['an array', [1, 2], POSE_ERRORS.notObject],
    ['version 2', { ...GOOD, version: 2 }, POSE_ERRORS.version],
    ['version "1"', { ...GOOD, version: '1' }, POSE_ERRORS.version],
    ['a Y-up space', { ...GOOD, coordinateSpace: 'ifc-local-y-up' }, POSE_ERRORS.coordinateSpace],
    [
      'a space in other case',
      { ...GOOD, coordinateSpace: 'IFC-LOCAL-Z-UP' },
      POSE_ERRORS.coordinateSpace,
    ],
    ['an unknown projection', { ...GOOD, projection: 'fisheye' }, POSE_ERRORS.projection],
    ['a field of view under 1°', { ...GOOD, verticalFovRadians: deg(0.99) }, POSE_ERRORS.fov],
    ['a field of view over 170°', { ...GOOD, verticalFovRadians: deg(170.01) }, POSE_ERRORS.fov],
    [
      'a field of view that is not a number',
      { ...GOOD, verticalFovRadians: Number.NaN },
      POSE_ERRORS.fov,
    ],
    [
      'a viewport of width 0',
      { ...GOOD, viewport: { width: 0, height: 10 } },
      POSE_ERRORS.viewport,
    ],
    [
      'a viewport over 16384',
      { ...GOOD, viewport: { width: 16385, height: 10 } },
      POSE_ERRORS.viewport,
    ],
    [
      'a fractional viewport',
      { ...GOOD, viewport: { width: 100.5, height: 10 } },
      POSE_ERRORS.viewport,
    ],
    ['no viewport', { ...GOOD, viewport: undefined }, POSE_ERRORS.viewport],
    ['an eye of two numbers', { ...GOOD, eye: [1, 2] }, POSE_ERRORS.eye],
    ['an infinite eye', { ...GOOD, eye: [1, 2, Infinity] }, POSE_ERRORS.eye],
    ['a target with text', { ...GOOD, target: [1, '2', 3] }, POSE_ERRORS.target],
    ['eye and target 5e-5 apart', { ...GOOD, target: [10, -20, 5.00005] }, POSE_ERRORS.distinct],
    // The first failing rule wins.
    [
      'version and projection both wrong',
      { ...GOOD, version: 0, projection: 'x' },
      POSE_ERRORS.version,
    ],
  ])('%s fails', (_n, raw, error) => {
    expect(validateCameraPose(raw)).toEqual({ ok: false, error });
  });

  test.each([
    ['the pose as given', GOOD],
    [
      'the edges of the ranges',
      { ...GOOD, verticalFovRadians: deg(1), viewport: { width: 1, height: 16384 } },
    ],
    ['eye and target exactly 1e-4 apart', { ...GOOD, eye: [0, 0, 0], target: [0, 0, 1e-4] }],
    ['unknown keys', { ...GOOD, extra: true }],
  ])('%s passes', (_n, raw) => {
    const r = validateCameraPose(raw);
    expect(r.ok).toBe(true);
    if (r.ok) expect(Object.keys(r.pose)).toEqual(Object.keys(GOOD));
  });

  test('the messages are the exchanged texts', () => {
    expect(POSE_ERRORS.eye).toBe('camera pose eye must contain three finite numbers');
    expect(POSE_ERRORS.viewport).toBe(
      'camera pose viewport must use integer dimensions from 1 to 16384',
    );
  });
});

describe('taking and applying poses', () => {
  test('a pose is taken in the model frame: (x, y, z) becomes (x, −z, y)', () => {
    const r = takeCameraPose(camera([1, 2, 3], [4, 5, 6]), { width: 640, height: 480 });
    expect(r).toEqual({
      ok: true,
      pose: {
        version: 1,
        coordinateSpace: 'ifc-local-z-up',
        eye: [1, -3, 2],
        target: [4, -6, 5],
        projection: 'perspective',
        verticalFovRadians: Math.PI / 4,
        viewport: { width: 640, height: 480 },
      },
    });
  });

  test('an orthographic pose puts the eye where a perspective camera shows the same scale', () => {
    const c = camera([0, 0, 30], [0, 0, 0], 'orthographic');
    c.setOrthoSize(12);
    const r = takeCameraPose(c, { width: 640, height: 480 });
    expect(r.ok).toBe(true);
    if (!r.ok) return;
    const d = 12 / Math.tan(Math.PI / 8);
    expect(r.pose.eye[0]).toBeCloseTo(0, 9);
    expect(r.pose.eye[1]).toBeCloseTo(-d, 9);
    expect(r.pose.eye[2]).toBeCloseTo(0, 9);
  });

  test('a camera whose state cannot be a pose reports why', () => {
    const c = camera([0, 0, 30], [0, 0, 0]);
    c.setFOV(3);
    expect(takeCameraPose(c, { width: 10, height: 10 })).toEqual({
      ok: false,
      error: POSE_ERRORS.fov,
    });
    expect(takeCameraPose(camera([0, 0, 1], [0, 0, 0]), { width: 0, height: 10 })).toEqual({
      ok: false,
      error: POSE_ERRORS.viewport,
    });
  });

  const sample: Vec3[] = [
    [0, 0, 0],
    [3, 2, -1],
    [-4, 6, 2],
    [8, -3, 5],
  ];

  test.each([
    ['perspective', [30, 20, 40], [1, 2, 3]],
    ['orthographic', [30, 20, 40], [1, 2, 3]],
    ['perspective from below', [5, -40, 8], [0, 0, 0]],
    ['perspective straight down', [2, 50, 3], [2, 0, 3]],
  ] as const)(
    'a %s pose taken and applied elsewhere gives the same picture',
    (mode, eye, target) => {
      const ortho = mode === 'orthographic';
      const a = camera(eye as Vec3, target as Vec3, ortho ? 'orthographic' : 'perspective');
      a.setFOV(0.9);
      if (ortho) a.setOrthoSize(17);
      if (mode === 'perspective straight down') a.setPose(eye as Vec3, target as Vec3, [0, 0, -1]);
      const taken = takeCameraPose(a, { width: 1280, height: 720 });
      expect(taken.ok).toBe(true);
      if (!taken.ok) return;
      const b = new Camera({ now: () => 0 });
      b.setOrbitCenter([9, 9, 9]);
      const resize = vi.fn();
      const wire = JSON.parse(JSON.stringify(taken.pose)) as unknown;
      expect(applyCameraPose(b, wire, { resize })).toEqual({ ok: true, pose: taken.pose });
      expect(resize).toHaveBeenCalledWith(1280, 720);
      expect(b.getOrbitCenter()).toBeNull();
      expect(b.getProjectionMode()).toBe(a.getProjectionMode());
      expect(b.getFOV()).toBeCloseTo(0.9, 12);
      if (ortho) expect(b.getOrthoSize()).toBeCloseTo(17, 9);
      else for (let i = 0; i < 3; i++) expect(b.getPosition()[i]).toBeCloseTo(eye[i]!, 9);
      for (let i = 0; i < 3; i++) expect(b.getTarget()[i]).toBeCloseTo(target[i]!, 9);
      if (mode === 'perspective straight down') return; // the roll of a vertical view is the pose's own
      for (const p of sample) {
        const sa = a.projectToScreen(p, 1280, 720);
        const sb = b.projectToScreen(p, 1280, 720);
        expect(sb === null).toBe(sa === null);
        if (sa && sb) {
          expect(sb.x).toBeCloseTo(sa.x, 5);
          expect(sb.y).toBeCloseTo(sa.y, 5);
        }
      }
    },
  );

  test('a straight-down pose gets the up of its fixed side axis', () => {
    const b = new Camera({ now: () => 0 });
    applyCameraPose(b, { ...GOOD, eye: [0, 0, 50], target: [0, 0, 0] }, { resize: () => {} });
    // d = (0, 0, −1), side (1, 0, 0), up = d × side = (0, −1, 0) in Z-up: (0, 0, 1) here.
    const up = b.getUp();
    expect(up[0]).toBeCloseTo(0, 12);
    expect(up[1]).toBeCloseTo(0, 12);
    expect(up[2]).toBeCloseTo(1, 12);
  });

  test('an invalid pose leaves camera and drawing alone', () => {
    const b = camera([0, 0, 30], [0, 0, 0]);
    const resize = vi.fn();
    expect(applyCameraPose(b, { ...GOOD, version: 3 }, { resize })).toEqual({
      ok: false,
      error: POSE_ERRORS.version,
    });
    expect(resize).not.toHaveBeenCalled();
    expect(b.getPosition()).toEqual([0, 0, 30]);
  });
});

describe('capture manifest', () => {
  test('it carries the pose, the window in device pixels and each model by path or name', () => {
    const m = buildCaptureManifest({
      viewport: { width: 1280, height: 720 },
      page: { innerWidth: 1001, innerHeight: 700, devicePixelRatio: 1.25 },
      cameraPose: GOOD,
      quality: { edgeEnhancement: true, ambientOcclusion: false },
      section: { enabled: true, axis: 'down', position: 40, flipped: false },
      models: [
        { name: 'house.ifc', sourcePath: '/m/house.ifc' },
        { name: 'bytes.ifc', sourcePath: null },
      ],
    });
    expect(m).toEqual({
      version: 1,
      renderer: 'webview2',
      imageFormat: 'png',
      viewport: { width: 1280, height: 720 },
      window: { width: 1251, height: 875 },
      cameraPose: GOOD,
      camera: {
        eye: [10, -20, 5],
        target: [0, 0, 1],
        distance: Math.hypot(10, 20, 4),
        projection: 'perspective',
        fovYRadians: 0.8,
      },
      quality: { edgeEnhancement: true, ambientOcclusion: false },
      section: { enabled: true, axis: 'down', position: 40, flipped: false },
      models: ['/m/house.ifc', 'bytes.ifc'],
    });
  });
});
