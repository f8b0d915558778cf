import { describe, expect, test } from 'vitest';
import {
  buildSectionPlane,
  keptBySection,
  SECTION_DEFAULT,
  sectionPlaneOption,
  SectionStore,
  type SectionState,
} from '../src/viewer/section/section_store';
import {
  ClipBoxStore,
  clipBoxOption,
  MIN_CLIP_SPAN,
  normalizeBox,
  type ClipBox,
  type ClipFace,
} from '../src/viewer/section/clip_box_store';
import { ClipGripDrag, dragMetres, layoutGrips } from '../src/viewer/section/clip_grips';
import type { Vec3 } from '../src/viewer/math/vec3';
import { box, PX_PER_M, topCamera } from './selection_fakes';

const close = (a: readonly number[], b: readonly number[], digits = 9) =>
  a.forEach((v, i) => expect(v).toBeCloseTo(b[i]!, digits));

describe('section store', () => {
  test.each<[string, Vec3]>([
    ['zero', [0, 0, 0]],
    ['shorter than 1e-6', [1e-7, 0, 0]],
    ['not finite', [Number.NaN, 1, 0]],
    ['infinite', [Infinity, 0, 0]],
  ])('setCustom refuses a %s vector and keeps the previous plane', (_name, v) => {
    const store = new SectionStore();
    expect(store.setCustom([0, 0, 2])).toBe(true);
    store.startPick('face');
    expect(store.setCustom(v)).toBe(false);
    expect(store.state.value.custom).toEqual([0, 0, 1]);
    expect(store.state.value.pickMode).toBe('face');
  });

  test('setCustom normalises and cancels a pick', () => {
    const store = new SectionStore();
    store.startPick('twoPoints');
    store.setPendingPoint([1, 2, 3]);
    expect(store.setCustom([3, 0, 4])).toBe(true);
    close(store.state.value.custom!, [0.6, 0, 0.8]);
    expect(store.state.value.pickMode).toBeNull();
    expect(store.state.value.pendingPoint).toBeNull();
  });

  test.each([
    [0, 0],
    [90, 0],
    [-135, 30],
    [45, -60],
    [170, 89],
  ])('angles round trip yaw %d pitch %d', (yaw, pitch) => {
    const store = new SectionStore();
    store.setCustomAngles(yaw, pitch);
    const a = store.angles();
    expect(a.yaw).toBeCloseTo(yaw, 9);
    expect(a.pitch).toBeCloseTo(pitch, 9);
  });

  test('angles follow the axis normal without a custom one', () => {
    const store = new SectionStore();
    store.setAxis('side');
    expect(store.angles()).toEqual({ yaw: 90, pitch: 0 });
  });

  test.each([
    [-5, 0],
    [42.5, 42.5],
    [250, 100],
    [Number.NaN, 30],
    [Infinity, 30],
  ])('setPosition(%d) leaves %d', (value, expected) => {
    const store = new SectionStore();
    store.setPosition(30);
    store.setPosition(value);
    expect(store.state.value.position).toBe(expected);
  });

  test('turning off cancels a pick; setAxis drops the custom normal and the pick', () => {
    const store = new SectionStore();
    store.toggle();
    store.startPick('face');
    store.toggle();
    expect(store.state.value).toMatchObject({ enabled: false, pickMode: null });
    store.setCustom([1, 1, 0]);
    store.startPick('twoPoints');
    store.setAxis('front');
    expect(store.state.value).toMatchObject({ axis: 'front', custom: null, pickMode: null });
  });

  test('reset puts the plane back in the middle, not flipped', () => {
    const store = new SectionStore();
    store.setPosition(80);
    store.setFlipped(true);
    store.reset();
    expect(store.state.value).toMatchObject({ position: 50, flipped: false });
  });
});

describe('section plane', () => {
  const bounds = box([0, 0, 0], [10, 4, 6]);
  const state = (patch: Partial<SectionState>): SectionState => ({
    ...SECTION_DEFAULT,
    enabled: true,
    ...patch,
  });

  test.each<[SectionState['axis'], number, number]>([
    ['down', 25, 1],
    ['front', 50, 3],
    ['side', 100, 10],
  ])('axis %s at %d%% lies at %d', (axis, position, distance) => {
    const plane = buildSectionPlane(state({ axis, position }), bounds);
    expect(plane.distance).toBeCloseTo(distance, 12);
    expect(plane.side).toBe(1);
  });

  test('a diagonal normal spans the projected corners', () => {
    const plane = buildSectionPlane(
      state({ custom: [Math.SQRT1_2, Math.SQRT1_2, 0], position: 0 }),
      bounds,
    );
    expect(plane.distance).toBeCloseTo(0, 12);
    const top = buildSectionPlane(
      state({ custom: [Math.SQRT1_2, Math.SQRT1_2, 0], position: 100 }),
      bounds,
    );
    expect(top.distance).toBeCloseTo(14 * Math.SQRT1_2, 12);
  });

  test('the kept side is below the plane, above it when flipped', () => {
    const plane = buildSectionPlane(state({ position: 50 }), bounds);
    expect(keptBySection([5, 1, 3], plane)).toBe(true);
    expect(keptBySection([5, 2 + 5e-7, 3], plane)).toBe(true);
    expect(keptBySection([5, 2 + 5e-6, 3], plane)).toBe(false);
    expect(keptBySection([5, 3, 3], plane)).toBe(false);
    const flipped = buildSectionPlane(state({ position: 50, flipped: true }), bounds);
    expect(keptBySection([5, 3, 3], flipped)).toBe(true);
    expect(keptBySection([5, 1, 3], flipped)).toBe(false);
  });

  test('the renderer gets a custom plane with its side folded in and flipped false', () => {
    const custom: Vec3 = [0, 0, 1];
    const option = sectionPlaneOption(state({ custom, position: 50, flipped: true }), bounds);
    expect(option).toMatchObject({ enabled: true, flipped: false, normal: [-0, -0, -1] });
    expect(option.distance).toBeCloseTo(-3, 12);
    const axis = sectionPlaneOption(state({ axis: 'side', position: 20, flipped: true }), bounds);
    expect(axis).toEqual({ axis: 'side', position: 20, enabled: true, flipped: true });
  });
});

describe('clip box store', () => {
  const pipe: ClipBox = { min: [0, 0, 0], max: [2, 0.01, 0.01] };

  test.each<[string, ClipBox, ClipBox]>([
    ['ordered', { min: [0, 0, 0], max: [1, 1, 1] }, { min: [0, 0, 0], max: [1, 1, 1] }],
    ['inverted axes', { min: [1, 5, 0], max: [0, 2, 1] }, { min: [0, 2, 0], max: [1, 5, 1] }],
    ['flat', { min: [0, 3, 0], max: [1, 3, 1] }, { min: [0, 2.995, 0], max: [1, 3.005, 1] }],
  ])('normalises a %s box', (_name, input, expected) => {
    const out = normalizeBox(input);
    close(out.min, expected.min);
    close(out.max, expected.max);
  });

  test('the box in use is the base grown by the margin until the user shapes one', () => {
    const store = new ClipBoxStore();
    store.toggle({ min: [0, 0, 0], max: [1, 1, 1] });
    expect(store.box()).toEqual({ min: [-0.5, -0.5, -0.5], max: [1.5, 1.5, 1.5] });
    store.setFace('maxX', 1);
    expect(store.box()!.max[0]).toBe(1);
    store.setMargin(0.2);
    expect(store.box()).toEqual({ min: [-0.2, -0.2, -0.2], max: [1.2, 1.2, 1.2] });
    store.setMargin(-3);
    expect(store.state.value.margin).toBe(0);
  });

  test('nudge rounds the margin to the centimetre', () => {
    const store = new ClipBoxStore();
    store.nudge(0.1);
    store.nudge(0.1);
    store.nudge(0.1);
    expect(store.state.value.margin).toBe(0.8);
    store.nudge(-5);
    expect(store.state.value.margin).toBe(0);
  });

  test.each<[ClipFace, ClipFace, number]>([
    ['minX', 'maxX', 0],
    ['minY', 'maxY', 1],
    ['minZ', 'maxZ', 2],
  ])('a 1 cm pipe stays 1 cm deep when %s and %s are dragged together', (lo, hi, axis) => {
    const store = new ClipBoxStore();
    store.setMargin(0);
    store.toggle(pipe);
    const start = store.box()!;
    store.setFace(lo, start.max[axis]! + 1);
    store.setFace(hi, start.min[axis]! - 1);
    store.setFace(lo, 1e9);
    const b = store.box()!;
    for (let i = 0; i < 3; i++)
      expect(b.max[i]! - b.min[i]!).toBeGreaterThanOrEqual(MIN_CLIP_SPAN - 1e-12);
  });

  test('each change counts in rev; toggling off keeps the box for next time', () => {
    const store = new ClipBoxStore();
    const rev = store.state.value.rev;
    store.toggle(pipe);
    store.setFace('minX', 0.5);
    expect(store.state.value.rev).toBe(rev + 2);
    store.toggle(null);
    expect(clipBoxOption(store.state.value).enabled).toBe(false);
    expect(store.box()).not.toBeNull();
  });

  test('the renderer gets no box while on without a base', () => {
    const store = new ClipBoxStore();
    store.toggle(null);
    expect(clipBoxOption(store.state.value)).toMatchObject({ enabled: false });
    store.fitTo({ min: [0, 0, 0], max: [1, 1, 1] });
    expect(clipBoxOption(store.state.value)).toEqual({
      enabled: true,
      min: [-0.5, -0.5, -0.5],
      max: [1.5, 1.5, 1.5],
    });
  });
});

describe('clip box grips', () => {
  const viewport = { width: 800, height: 600 };

  test('a motion is read in metres along the axis direction on screen', () => {
    expect(dragMetres({ x: 20, y: 0 }, { x: 10, y: 0 })).toBe(2);
    expect(dragMetres({ x: 0, y: 30 }, { x: 10, y: 0 })).toBe(0);
    expect(dragMetres({ x: 6, y: 8 }, { x: 3, y: 4 })).toBe(2);
  });

  test('dragging the maxX grip moves that face and release commits', () => {
    const store = new ClipBoxStore();
    store.setMargin(0);
    store.toggle({ min: [0, 0, 0], max: [4, 2, 2] });
    const drag = new ClipGripDrag({
      store,
      camera: topCamera(),
      viewport: () => viewport,
      requestRender: () => {},
    });
    const grip = drag.grips().find((g) => g.face === 'maxX')!.screen!;
    expect(drag.press(grip.x + 3, grip.y, 0)).toBe(true);
    expect(store.state.value.dragging).toBe(true);
    expect(drag.active.value).toBe('maxX');
    drag.move(grip.x + 3 + 2 * PX_PER_M, grip.y + 7);
    expect(store.box()!.max[0]).toBeCloseTo(6, 9);
    drag.release();
    expect(store.state.value.dragging).toBe(false);
    expect(store.state.value.explicit!.max[0]).toBeCloseTo(6, 9);
  });

  test('a grip whose axis points at the eye, a far press or another button does not drag', () => {
    const store = new ClipBoxStore();
    store.toggle({ min: [0, 0, 0], max: [4, 2, 2] });
    const camera = topCamera();
    const drag = new ClipGripDrag({
      store,
      camera,
      viewport: () => viewport,
      requestRender: () => {},
    });
    const grips = layoutGrips(store.box()!, camera, viewport.width, viewport.height);
    const maxZ = grips.find((g) => g.face === 'maxZ')!.screen!;
    const minX = grips.find((g) => g.face === 'minX')!.screen!;
    expect(drag.press(maxZ.x, maxZ.y, 0)).toBe(false);
    expect(drag.press(minX.x + 17, minX.y, 0)).toBe(false);
    expect(drag.press(minX.x, minX.y, 2)).toBe(false);
    expect(store.state.value.dragging).toBe(false);
  });
});
