// The review hook of the left page: each action goes through the clash panel's focus and reaches
// the hub keys the desktop's check reads, in the renderer's axes.

import { afterEach, expect, test } from 'vitest';
import { clashCrop, clashViewer } from '../../src/data/sync/clash_bridge';
import { pageModels } from '../../src/data/sync/models';
import { resetHubKeys } from '../../src/platform/hub_keys';
import { sharedState } from '../../src/platform/shared_state';
import { nativeFocusViewer } from '../../src/panels/clash/host';
import { reviewAction, type ReviewDeps } from '../../src/panels/clash/review_hook';
import { createClashStore } from '../../src/panels/clash/store';
import type { Bounds } from '../../src/panels/clash/types';
import { startRole } from '../../src/shell/layout/start_steps';
import { installBridge, settle, snapshotHandler as hub, type FakeBridge } from '../fake_bridge';
import { entities, pageModel } from './clash_fixture';

let bridge: FakeBridge;
let stop: (() => void) | null = null;

afterEach(() => {
  stop?.();
  stop = null;
  pageModels.value = [];
  resetHubKeys();
  sharedState.reset();
  bridge?.uninstall();
  window.history.replaceState(null, '', '/');
});

function sets(key: string): unknown[] {
  return bridge.calls
    .filter((c) => c.cmd === 'shared_state_set' && (c.args as { key: string }).key === key)
    .map((c) => (c.args as { value: unknown }).value);
}

function frames(): { min: number[]; max: number[] }[] {
  return bridge.calls
    .filter((c) => c.cmd === 'native_spike_frame_bounds')
    .map((c) => c.args as { min: number[]; max: number[] });
}

// Framing waits for the next animation frame.
async function framesReach(n: number): Promise<void> {
  for (let i = 0; i < 100 && frames().length < n; i++) await new Promise((r) => setTimeout(r, 10));
}

const OFFSET = 1000;
// A thin wall in page axes (y up): 4 m long, 3 m high, 0.2 m thick.
const WALL: Bounds = { min: [1, 0, -0.3], max: [5, 3, -0.1] };

async function leftPage(bounds: (id: number) => Bounds | null): Promise<ReviewDeps> {
  bridge = installBridge(hub({}), 'native-renderer-left');
  stop = startRole('left');
  await settle();
  pageModels.value = [
    pageModel(
      entities([
        [100, 'IfcWall'],
        [101, 'IfcWall'],
      ]),
      { id: 'm1', offset: OFFSET },
    ),
  ];
  const store = createClashStore();
  return { store: () => store, models: () => pageModels.peek(), bounds, viewer: nativeFocusViewer };
}

const both = (id: number) =>
  id === OFFSET + 100
    ? WALL
    : id === OFFSET + 101
      ? { min: [5, 0, -0.3], max: [9, 3, -0.1] }
      : null;

test('ghost, isolate, highlight and clear review the two walls in the renderer frame', async () => {
  const deps = await leftPage(both as (id: number) => Bounds | null);

  const start = frames().length;
  expect(reviewAction(deps, 'ghost', true)).toBe(true);
  await settle();
  await framesReach(start + 1);
  // The crop is the wall's own box, in z-up axes: (x, y, z) → (x, −z, y), ordered.
  expect(sets('clash.clip').at(-1)).toEqual({ min: [1, 0.1, 0], max: [5, 0.3, 3], margin: 1 });
  expect(sets('clash.ghostExcept').at(-1)).toEqual([OFFSET + 100, OFFSET + 101]);
  const framed = frames().at(-1)!;
  const centre = [0, 1, 2].map((k) => (framed.min[k]! + framed.max[k]!) / 2);
  [3, 0.2, 1.5].forEach((v, k) => expect(centre[k]).toBeCloseTo(v, 9));

  const framesBefore = frames().length;
  expect(reviewAction(deps, 'isolate', true)).toBe(true);
  await settle();
  await framesReach(framesBefore + 1);
  expect(sets('clash.clip').at(-1)).toBeNull();
  expect(sets('clash.ghostExcept').at(-1)).toBeNull();
  const groups = sets('filter.groups').at(-1) as { ids: number[] }[];
  expect(groups.some((g) => g.ids.length === 2)).toBe(true);
  expect(frames().length).toBe(framesBefore + 1);

  expect(reviewAction(deps, 'highlight', false)).toBe(true);
  await settle();
  await new Promise((r) => setTimeout(r, 50));
  expect(sets('filter.groups').at(-1)).toEqual([]);
  expect(sets('clash.ghostExcept').at(-1) ?? null).toBeNull();
  expect(sets('colors.clash').at(-1)).not.toBeNull();
  // Without the flag the camera stays.
  expect(frames().length).toBe(framesBefore + 1);

  expect(reviewAction(deps, 'clear', false)).toBe(true);
  await settle();
  expect(sets('colors.clash').at(-1)).toBeNull();
});

test.each([
  ['an unknown action', 'Highlight', both],
  ['a text flag for an action', 7, both],
  [
    'the second wall without geometry',
    'ghost',
    (id: number) => (id === OFFSET + 100 ? WALL : null),
  ],
])('%s does nothing', async (_name, action, bounds) => {
  const deps = await leftPage(bounds as (id: number) => Bounds | null);
  // A frame asked for by an earlier test may still be on its way.
  await new Promise((r) => setTimeout(r, 50));
  const before = frames().length;
  expect(reviewAction(deps, action, true)).toBe(false);
  await new Promise((r) => setTimeout(r, 50));
  expect(sets('clash.clip')).toEqual([]);
  expect(frames().length).toBe(before);
});

test('the left page carries the hook only when opened for verification', async () => {
  bridge = installBridge(hub({}), 'native-renderer-left');
  stop = startRole('left');
  expect(window.__quovixNativeReviewClash).toBeUndefined();
  stop();
  window.history.replaceState(null, '', '/?panel=left&verify=1');
  stop = startRole('left');
  expect(typeof window.__quovixNativeReviewClash).toBe('function');
  stop();
  stop = null;
  expect(window.__quovixNativeReviewClash).toBeUndefined();
});

test('the native focus viewer crops and frames in the table frame, whatever the origin', () => {
  const framed: number[][] = [];
  clashViewer.value = {
    frameBounds: (min, max) => framed.push([...min, ...max]),
    setFocusPivot: () => {},
    coordinates: () => ({
      box: { min: [0, 0, 0], max: [1, 1, 1] },
      origin: [500, 20, -300],
      originShift: [500, 20, -300],
      hasLargeCoordinates: false,
    }),
    overlay: () => {},
  };
  try {
    const viewer = nativeFocusViewer('m1');
    viewer.crop(WALL, 0.5);
    expect(clashCrop.peek()).toEqual({ min: WALL.min, max: WALL.max, margin: 0.5 });
    viewer.frame(WALL);
    expect(framed).toEqual([[...WALL.min, ...WALL.max]]);
  } finally {
    clashViewer.value = null;
    clashCrop.value = null;
  }
});
