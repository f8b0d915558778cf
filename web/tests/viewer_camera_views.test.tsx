import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { signal } from '@preact/signals';
import { Camera } from '../src/viewer/camera/camera';
import { boxCorners } from '../src/viewer/camera/box';
import {
  FIT_NO_GEOMETRY_LOG,
  fitCameraToScene,
  SELECTION_FIT_PADDING,
  runViewCommand,
  type ViewCommandDeps,
} from '../src/viewer/camera/view_commands';
import {
  OrientationCube,
  cubeTransform,
  type CubeRotation,
} from '../src/viewer/camera/OrientationCube';
import { HoverOutlineToggle, SurfaceZoomToggle } from '../src/viewer/camera/CameraToggles';
import {
  HOVER_OUTLINE_STORAGE_KEY,
  SURFACE_ZOOM_STORAGE_KEY,
  hoverOutlineSetting,
  surfaceZoomSetting,
} from '../src/viewer/camera/settings';
import { distance, normalize, sub, type Vec3 } from '../src/viewer/math/vec3';
import type { Box3 } from '../src/viewer/types';
import { locale } from '../src/translations';
import { newRoot, tearDownView } from './view_root';

const W = 800;
const H = 600;

const box = (min: Vec3, max: Vec3): Box3 => ({
  min: { x: min[0], y: min[1], z: min[2] },
  max: { x: max[0], y: max[1], z: max[2] },
});

const MODEL = box([0, 0, 0], [20, 9, 12]);

function commands(opts: { model?: Box3 | null; selection?: Box3 | null; eye?: Vec3 } = {}) {
  const camera = new Camera({ now: () => 0 });
  camera.setAspect(W / H);
  camera.setPose(opts.eye ?? [40, 30, 50], [0, 0, 0]);
  const deps = {
    camera,
    modelBounds: () => (opts.model === undefined ? MODEL : opts.model),
    selectionBounds: () => opts.selection ?? null,
    fitToView: vi.fn<() => void>(),
    endWalking: vi.fn<() => void>(),
    requestRender: vi.fn<() => void>(),
  } satisfies ViewCommandDeps;
  return { camera, deps };
}

const settle = (c: Camera) => c.update(Number.POSITIVE_INFINITY);

function expectInside(c: Camera, b: Box3) {
  for (const corner of boxCorners(b)) {
    const s = c.projectToScreen(corner, W, H);
    expect(s).not.toBeNull();
    expect(s!.x).toBeGreaterThanOrEqual(0);
    expect(s!.x).toBeLessThanOrEqual(W);
    expect(s!.y).toBeGreaterThanOrEqual(0);
    expect(s!.y).toBeLessThanOrEqual(H);
  }
}

describe('view commands', () => {
  test('fit whole model from an oblique view jumps at once to the standard view', () => {
    const { camera, deps } = commands();
    expect(runViewCommand(deps, 'fitAll')).toBe(true);
    expect(camera.isAnimating()).toBe(false);
    expect(camera.getTarget()).toEqual([10, 4.5, 6]);
    const offset = sub(camera.getPosition(), camera.getTarget());
    [0.6, 0.5, 0.6].forEach((k, i) => expect(offset[i]).toBeCloseTo(2 * 20 * k, 9));
    expect(deps.requestRender).toHaveBeenCalled();
  });

  test('fit whole model along an axis keeps the axis view and frames the model', () => {
    const { camera, deps } = commands({ eye: [0, 0, 80] });
    runViewCommand(deps, 'fitAll');
    expect(camera.isAnimating()).toBe(true);
    settle(camera);
    const dir = camera.getViewDirection();
    [0, 0, -1].forEach((v, i) => expect(dir[i]).toBeCloseTo(v, 9));
    expectInside(camera, MODEL);
  });

  test('fit whole model without model bounds asks the renderer', () => {
    const { camera, deps } = commands({ model: null });
    runViewCommand(deps, 'fitAll');
    expect(deps.fitToView).toHaveBeenCalledTimes(1);
    expect(camera.getPosition()).toEqual([40, 30, 50]);
  });

  test('zoom to selection on a point-sized element frames a cube of half side 0.001', () => {
    const p = box([3, 2, 1], [3, 2, 1]);
    const { camera, deps } = commands({ selection: p });
    const frame = vi.spyOn(camera, 'frameBounds');
    runViewCommand(deps, 'zoomSelection');
    expect(frame).toHaveBeenCalledWith(
      box([2.999, 1.999, 0.999], [3.001, 2.001, 1.001]),
      SELECTION_FIT_PADDING,
    );
    settle(camera);
    expect(camera.getTarget()).toEqual([3, 2, 1]);
    // Close in, yet behind the near plane so the element is drawn.
    expect(camera.getDistance()).toBeLessThan(0.02);
    expectInside(camera, box([2.999, 1.999, 0.999], [3.001, 2.001, 1.001]));
  });

  // A 10 m wall, 0.36 m thick and 3 m high (the viewer's frame is Y up), and a 0.3 m column 3 m
  // high, from the front, from an oblique view and looking straight down, in both projections.
  const WALL = box([0, 0, 0], [10, 3, 0.36]);
  const COLUMN = box([4, 0, 4], [4.3, 3, 4.3]);
  test.each([
    ['the wall from the front', WALL, [5, 1.5, 40], 'perspective'],
    ['the wall from an oblique view', WALL, [30, 20, 30], 'perspective'],
    ['the wall from above', WALL, [5, 60, 0.18], 'perspective'],
    ['the column from the front', COLUMN, [4.15, 1.5, 40], 'perspective'],
    ['the wall from the front, orthographic', WALL, [5, 1.5, 40], 'orthographic'],
    ['the column from an oblique view, orthographic', COLUMN, [30, 20, 30], 'orthographic'],
  ] as const)('zoom to selection on %s fills most of the view', (_name, sel, eye, mode) => {
    const { camera, deps } = commands({ selection: sel, eye: [...eye] });
    if (mode === 'orthographic') runViewCommand(deps, 'toggleProjection');
    runViewCommand(deps, 'zoomSelection');
    settle(camera);
    expectInside(camera, sel);
    const pts = boxCorners(sel).map((c) => camera.projectToScreen(c, W, H)!);
    const xs = pts.map((p) => p.x);
    const ys = pts.map((p) => p.y);
    const wide = (Math.max(...xs) - Math.min(...xs)) / W;
    const high = (Math.max(...ys) - Math.min(...ys)) / H;
    // On its limiting side the box spans most of the view: its farthest corner lands 1 / 1.12 of
    // the way to the edge, and in perspective the near corners spread wider than the far ones.
    expect(Math.max(wide, high)).toBeGreaterThan(2 / 3);
    expect(camera.getTarget()).toEqual([
      (sel.min.x + sel.max.x) / 2,
      (sel.min.y + sel.max.y) / 2,
      (sel.min.z + sel.max.z) / 2,
    ]);
  });

  test('zoom to selection brings the eye to the wall, not four wall lengths away', () => {
    const { camera, deps } = commands({ selection: WALL, eye: [5, 1.5, 40] });
    runViewCommand(deps, 'zoomSelection');
    settle(camera);
    // 45 degrees of view at 4:3: the 10 m wide wall fits from about 10 m.
    expect(camera.getDistance()).toBeGreaterThan(9);
    expect(camera.getDistance()).toBeLessThan(12);
  });

  test('zoom to selection without a selection fits the whole model', () => {
    const { camera, deps } = commands();
    runViewCommand(deps, 'zoomSelection');
    expect(camera.getTarget()).toEqual([10, 4.5, 6]);
  });

  test.each([
    ['viewTop', [0, 1, 0]],
    ['viewBottom', [0, -1, 0]],
    ['viewFront', [0, 0, 1]],
    ['viewBack', [0, 0, -1]],
    ['viewLeft', [-1, 0, 0]],
    ['viewRight', [1, 0, 0]],
  ] as const)('%s shows the model from %j', (action, side) => {
    const { camera, deps } = commands();
    runViewCommand(deps, action);
    settle(camera);
    const from = normalize(sub(camera.getPosition(), camera.getTarget()));
    side.forEach((v, i) => expect(from[i]).toBeCloseTo(v, 9));
    expectInside(camera, MODEL);
  });

  test('switching to orthographic ends walking; switching back does not', () => {
    const { camera, deps } = commands();
    runViewCommand(deps, 'toggleProjection');
    expect(camera.getProjectionMode()).toBe('orthographic');
    expect(deps.endWalking).toHaveBeenCalledTimes(1);
    runViewCommand(deps, 'toggleProjection');
    expect(camera.getProjectionMode()).toBe('perspective');
    expect(deps.endWalking).toHaveBeenCalledTimes(1);
  });

  test('other actions are not view commands', () => {
    const { deps } = commands();
    expect(runViewCommand(deps, 'hideSelection')).toBe(false);
    expect(deps.requestRender).not.toHaveBeenCalled();
  });

  test("the renderer's fit puts the eye above and in front at 1.5 times the largest extent", () => {
    const { camera } = commands();
    fitCameraToScene(camera, MODEL);
    expect(camera.getTarget()).toEqual([10, 4.5, 6]);
    const offset = sub(camera.getPosition(), camera.getTarget());
    [0.5, 0.5, 1].forEach((k, i) => expect(offset[i]).toBeCloseTo(30 * k, 9));
  });

  test("the renderer's fit with nothing loaded logs and keeps the camera", () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    const { camera } = commands();
    fitCameraToScene(camera, null);
    expect(log).toHaveBeenCalledWith(FIT_NO_GEOMETRY_LOG);
    expect(camera.getPosition()).toEqual([40, 30, 50]);
    log.mockRestore();
  });
});

describe('orientation cube', () => {
  let root: HTMLElement;
  beforeEach(() => {
    root = newRoot();
  });
  afterEach(() => {
    tearDownView(root, null);
    locale.value = 'en';
  });

  test.each([
    [{ azimuth: 0, elevation: 0 }, 'rotateX(0.000deg) rotateY(0.000deg)'],
    [{ azimuth: 90.12345, elevation: 30.5 }, 'rotateX(-30.500deg) rotateY(-90.123deg)'],
    [{ azimuth: 359.9999, elevation: -89.99951 }, 'rotateX(90.000deg) rotateY(-360.000deg)'],
    [{ azimuth: 0.0001, elevation: -0.0001 }, 'rotateX(0.000deg) rotateY(0.000deg)'],
  ])('rotation %j turns the cube by %s', (r, transform) => {
    expect(cubeTransform(r)).toBe(transform);
  });

  test('it follows the camera and its faces call the preset views', async () => {
    const camera = new Camera({ now: () => 0 });
    camera.setPose([50, 0, 0], [0, 0, 0]);
    const rotation = signal<CubeRotation>(camera.getRotation());
    const onView = vi.fn();
    await act(() => render(<OrientationCube rotation={rotation} onView={onView} />, root));
    const body = root.querySelector<HTMLElement>('.orientation-cube-body')!;
    expect(body.style.transform).toBe('rotateX(0.000deg) rotateY(-90.000deg)');
    const faces = [...root.querySelectorAll<HTMLButtonElement>('[data-cube-face]')];
    expect(faces.map((f) => f.textContent)).toEqual([
      'Front',
      'Back',
      'Right',
      'Left',
      'Top',
      'Bottom',
    ]);
    faces[4]!.click();
    expect(onView).toHaveBeenCalledWith('top');

    camera.setPresetView('top', null, 0);
    await act(() => {
      rotation.value = camera.getRotation();
    });
    expect(body.style.transform).toBe('rotateX(-90.000deg) rotateY(0.000deg)');
    await act(() => {
      locale.value = 'de';
    });
    expect(faces[4]!.textContent).toBe('Oben');
  });
});

describe('navigation preferences', () => {
  let root: HTMLElement;
  beforeEach(() => {
    root = newRoot();
  });
  afterEach(() => {
    tearDownView(root, null);
    window.localStorage.clear();
    surfaceZoomSetting.reload();
    hoverOutlineSetting.reload();
  });

  test.each([
    [null, false],
    ['1', true],
    ['0', false],
    ['yes', false],
  ])('a stored surface zoom of %s reads as %s', (stored, on) => {
    if (stored !== null) window.localStorage.setItem(SURFACE_ZOOM_STORAGE_KEY, stored);
    surfaceZoomSetting.reload();
    expect(surfaceZoomSetting.get()).toBe(on);
  });

  test.each([
    [
      'surface zoom',
      SurfaceZoomToggle,
      SURFACE_ZOOM_STORAGE_KEY,
      'Surface zoom',
      /^Zoom toward the surface/,
    ],
    [
      'hover outline',
      HoverOutlineToggle,
      HOVER_OUTLINE_STORAGE_KEY,
      'Hover outline',
      /^Outline the element/,
    ],
  ] as const)('the %s toggle stores "1" and "0"', async (_n, Toggle, key, label, hint) => {
    await act(() => render(<Toggle />, root));
    const button = root.querySelector<HTMLButtonElement>('[data-camera-toggle]')!;
    expect(button.textContent).toBe(label);
    expect(button.title).toMatch(hint);
    expect(button.getAttribute('aria-pressed')).toBe('false');
    await act(() => button.click());
    expect(window.localStorage.getItem(key)).toBe('1');
    expect(button.getAttribute('aria-pressed')).toBe('true');
    await act(() => button.click());
    expect(window.localStorage.getItem(key)).toBe('0');
    expect(button.getAttribute('aria-pressed')).toBe('false');
  });
});
