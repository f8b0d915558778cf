import { describe, expect, test } from 'vitest';
import {
  createPickPreview,
  sectionPickClick,
  sectionPickEscape,
  sectionPickPrompt,
  type SectionPickDeps,
} from '../src/viewer/section/section_pick';
import { buildSectionPlane, SectionStore } from '../src/viewer/section/section_store';
import {
  cutStateOf,
  MAX_CUT_HITS,
  sectionAwarePick,
  sectionAwarePickAt,
} from '../src/viewer/section/section_aware_pick';
import { ClipBoxStore } from '../src/viewer/section/clip_box_store';
import type { Box3, Ray, RayHit } from '../src/viewer/types';
import type { Vec3 } from '../src/viewer/math/vec3';
import { box, topCamera } from './selection_fakes';

/** Without signed zeros, so normals compare as plain numbers. */
const plain = (v: readonly number[] | null) => v?.map((x) => x + 0) ?? null;

const bounds: Box3 = box([0, 0, 0], [10, 10, 10]);

function hitAt(point: Vec3, normal: Vec3, expressId = 1): RayHit {
  return { point, normal, distance: 1, expressId, modelIndex: 0 };
}

function deps(
  store: SectionStore,
  hits: (RayHit | null)[],
  extra: Partial<SectionPickDeps> = {},
): SectionPickDeps {
  return {
    store,
    castRay: () => hits.shift() ?? null,
    cameraPosition: () => [5, 20, 30],
    modelBounds: () => bounds,
    requestRender: () => {},
    ...extra,
  };
}

describe('section by face pick', () => {
  test('the plane takes the face normal turned toward the eye, through the hit point', () => {
    const store = new SectionStore();
    store.setFlipped(true);
    store.startPick('face');
    // A face seen from its back: its normal points away from the camera at z = 30.
    const outcome = sectionPickClick(deps(store, [hitAt([5, 5, 4], [0, 0, -1])]), 100, 100);
    expect(outcome.kind).toBe('placed');
    const s = store.state.value;
    expect(s).toMatchObject({ enabled: true, flipped: false, pickMode: null });
    expect(plain(s.custom)).toEqual([0, 0, 1]);
    expect(s.position).toBeCloseTo(40, 9);
    const plane = buildSectionPlane(s, bounds);
    expect(plane.distance).toBeCloseTo(4, 9);
  });

  test('a miss ends the pick and leaves the plane as it was', () => {
    const store = new SectionStore();
    store.startPick('face');
    expect(sectionPickClick(deps(store, [null]), 1, 1)).toEqual({ kind: 'missed' });
    expect(store.state.value).toMatchObject({ enabled: false, pickMode: null, custom: null });
  });

  test('without a pick the click is not taken', () => {
    const store = new SectionStore();
    expect(sectionPickClick(deps(store, [hitAt([1, 1, 1], [0, 1, 0])]), 1, 1).kind).toBe('idle');
  });
});

describe('section by two points', () => {
  test('two points give a vertical plane through the first, facing the camera', () => {
    const store = new SectionStore();
    store.startPick('twoPoints');
    const d = deps(store, [hitAt([2, 1, 5], [0, 1, 0]), hitAt([8, 3, 5], [0, 1, 0])]);
    expect(sectionPickClick(d, 0, 0)).toEqual({ kind: 'pending', point: [2, 1, 5] });
    expect(sectionPickPrompt(store.state.value)).toBe('canvas.section.pickSecond');
    expect(sectionPickClick(d, 0, 0).kind).toBe('placed');
    const s = store.state.value;
    // (−dz, 0, dx) = (0, 0, 6), already on the camera's side (z = 30).
    expect(plain(s.custom)).toEqual([0, 0, 1]);
    expect(s).toMatchObject({ enabled: true, flipped: false, pickMode: null });
    expect(buildSectionPlane(s, bounds).distance).toBeCloseTo(5, 9);
  });

  test('the normal is turned toward the camera side', () => {
    const store = new SectionStore();
    store.startPick('twoPoints');
    const d = deps(store, [hitAt([8, 0, 5], [0, 1, 0]), hitAt([2, 0, 5], [0, 1, 0])]);
    sectionPickClick(d, 0, 0);
    sectionPickClick(d, 0, 0);
    expect(plain(store.state.value.custom)).toEqual([0, 0, 1]);
  });

  test('points stacked vertically are refused and the first point waits for another', () => {
    const store = new SectionStore();
    store.startPick('twoPoints');
    const d = deps(store, [
      hitAt([4, 0, 4], [0, 1, 0]),
      hitAt([4 + 5e-5, 9, 4], [0, 1, 0]),
      hitAt([4, 2, 7], [0, 1, 0]),
    ]);
    sectionPickClick(d, 0, 0);
    expect(sectionPickClick(d, 0, 0)).toEqual({ kind: 'refused', reason: 'vertical' });
    expect(store.state.value).toMatchObject({
      enabled: false,
      custom: null,
      pickMode: 'twoPoints',
      pendingPoint: [4, 0, 4],
    });
    expect(sectionPickClick(d, 0, 0).kind).toBe('placed');
    expect(plain(store.state.value.custom)).toEqual([1, 0, 0]);
  });

  test('the snapped point wins over the plain hit', () => {
    const store = new SectionStore();
    store.startPick('twoPoints');
    const d = deps(store, [hitAt([9, 9, 9], [0, 1, 0])], { snapPoint: () => [1, 1, 1] });
    expect(sectionPickClick(d, 0, 0)).toEqual({ kind: 'pending', point: [1, 1, 1] });
  });
});

describe('pick prompts, Escape and preview', () => {
  test.each([
    ['face', null, 'canvas.section.pickFace'],
    ['twoPoints', null, 'canvas.section.pickFirst'],
    ['twoPoints', [1, 2, 3], 'canvas.section.pickSecond'],
  ] as const)('%s with pending %j prompts %s', (mode, pending, key) => {
    const store = new SectionStore();
    store.startPick(mode);
    if (pending) store.setPendingPoint(pending);
    expect(sectionPickPrompt(store.state.value)).toBe(key);
  });

  test('Escape is consumed only while picking', () => {
    const store = new SectionStore();
    expect(sectionPickEscape(store)).toBe(false);
    store.startPick('face');
    expect(sectionPickEscape(store)).toBe(true);
    expect(store.state.value.pickMode).toBeNull();
  });

  test('the preview snaps once per frame with the latest pointer position', () => {
    const frames: (() => void)[] = [];
    const asked: number[] = [];
    const shown: (Vec3 | null)[] = [];
    const preview = createPickPreview({
      requestFrame: (cb) => frames.push(cb),
      snapPoint: (x) => {
        asked.push(x);
        return [x, 0, 0];
      },
      show: (p) => shown.push(p),
    });
    preview.move(1, 0);
    preview.move(2, 0);
    preview.move(3, 0);
    expect(frames).toHaveLength(1);
    frames.shift()!();
    expect(asked).toEqual([3]);
    expect(shown).toEqual([[3, 0, 0]]);
  });
});

describe('section-aware pick', () => {
  // Slabs across the ray's path along −Z, each a pair of faces (front, back) with an id.
  function slabCast(faces: { z: number; id: number }[]) {
    const casts: Ray[] = [];
    const cast = (ray: Ray, maxDistance: number): RayHit | null => {
      casts.push(ray);
      let best: RayHit | null = null;
      for (const f of faces) {
        const t = ray.origin[2] - f.z;
        if (t < 0 || t > maxDistance || (best && best.distance <= t)) continue;
        best = {
          point: [ray.origin[0], ray.origin[1], f.z],
          normal: [0, 0, 1],
          distance: t,
          expressId: f.id,
          modelIndex: 0,
        };
      }
      return best;
    };
    return { cast, casts };
  }

  const ray: Ray = { origin: [1, 1, 20], direction: [0, 0, -1] };

  test('a pivot on the cut face lands on the wall behind the cut', () => {
    // Wall 7 from z = 2 to 6 is cut at z = 4 (the plane keeps z ≤ 4); wall 8 stands behind it.
    const { cast } = slabCast([
      { z: 6, id: 7 },
      { z: 2, id: 7 },
      { z: 1, id: 8 },
      { z: 0, id: 8 },
    ]);
    const plane = { normal: [0, 0, 1] as Vec3, distance: 4, side: 1 as const };
    const hit = sectionAwarePick(ray, cast, { plane, box: null });
    expect(hit).toMatchObject({ expressId: 7, point: [1, 1, 2] });
    expect(hit!.distance).toBeCloseTo(18, 9);
  });

  test('a canvas pixel casts along the camera ray', () => {
    const { cast, casts } = slabCast([{ z: 3, id: 4 }]);
    const hit = sectionAwarePickAt(410, 290, topCamera(), { width: 800, height: 600 }, cast, {
      plane: null,
      box: null,
    });
    expect(hit).toMatchObject({ expressId: 4, point: [1, 1, 3] });
    expect(casts[0]!.origin).toEqual([1, 1, 50]);
  });

  test('hits outside the clip box are skipped', () => {
    const { cast } = slabCast([
      { z: 9, id: 1 },
      { z: 3, id: 2 },
    ]);
    const clip = { min: [0, 0, 0] as Vec3, max: [5, 5, 5] as Vec3 };
    expect(sectionAwarePick(ray, cast, { plane: null, box: clip })?.expressId).toBe(2);
  });

  test('the cut follows the stores: only what is switched on cuts', () => {
    const store = new SectionStore();
    const clip = new ClipBoxStore();
    expect(cutStateOf(store.state.value, clip.state.value, bounds)).toEqual({
      plane: null,
      box: null,
    });
    store.toggle();
    clip.toggle({ min: [0, 0, 0], max: [1, 1, 1] });
    const cut = cutStateOf(store.state.value, clip.state.value, bounds);
    expect(cut.plane).toMatchObject({ distance: 5, side: 1 });
    expect(cut.box).toEqual({ min: [-0.5, -0.5, -0.5], max: [1.5, 1.5, 1.5] });
    expect(cutStateOf(store.state.value, clip.state.value, null).plane).toBeNull();
  });

  test('after 32 cut-away hits nothing is returned', () => {
    const faces = Array.from({ length: 40 }, (_, i) => ({ z: 19 - i * 0.1, id: i }));
    const { cast, casts } = slabCast(faces);
    const plane = { normal: [0, 0, 1] as Vec3, distance: -100, side: 1 as const };
    expect(sectionAwarePick(ray, cast, { plane, box: null })).toBeNull();
    expect(casts).toHaveLength(MAX_CUT_HITS);
    expect(casts[1]!.origin[2]).toBeCloseTo(19 - 0.001, 9);
  });
});
