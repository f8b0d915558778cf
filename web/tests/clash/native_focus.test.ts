// Focus through the native layout's clash bridge: the crop box reaches hub key `clash.clip` in the
// renderer's axes, the two ids `clash.ghostExcept`, the colours `colors.clash`, and the overlay
// goes to the renderer as one flat list of coordinates.

import { afterEach, expect, test } from 'vitest';
import { pageModels } from '../../src/data/sync/models';
import { resetHubKeys } from '../../src/platform/hub_keys';
import { sharedState } from '../../src/platform/shared_state';
import { clearFocus, focusBox, focusClash } from '../../src/panels/clash/focus';
import { nativeFocusViewer } from '../../src/panels/clash/host';
import { createClashStore } from '../../src/panels/clash/store';
import type { ClashRecord } from '../../src/panels/clash/types';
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
});

function sets(key: string): unknown[] {
  return bridge.calls
    .filter((c) => c.cmd === 'shared_state_set' && (c.args as { key: string }).key === key)
    .map((c) => (c.args as { value: unknown }).value);
}

const CLASH: ClashRecord = {
  id: 'r m1 A m1 B',
  a: { key: 'A', ref: 5, model: 'm1', tag: 'IfcPipeSegment', name: 'pipe' },
  b: { key: 'B', ref: 6, model: 'm1', tag: 'IfcWall', name: 'wall' },
  rule: 'r',
  status: 'hard',
  distance: -0.2,
  distanceKind: 'estimate',
  point: [1, 2, 3],
  bounds: { min: [0, 1, 2], max: [2, 3, 2.5] },
  severity: 'critical',
};

test('focus sets the crop, ghosting, colours and overlay; clearing puts the clip back', async () => {
  bridge = installBridge(hub({}), 'native-renderer-left');
  stop = startRole('left');
  await settle();
  pageModels.value = [
    pageModel(
      entities([
        [5, 'IfcPipeSegment'],
        [6, 'IfcWall'],
      ]),
      { id: 'm1' },
    ),
  ];
  const store = createClashStore();
  expect(focusClash(store, nativeFocusViewer('m1'), CLASH)).toBe(true);
  await settle();

  const box = focusBox(CLASH.bounds);
  // Page (x, y, z) is the renderer's (x, −z, y).
  const clip = sets('clash.clip').at(-1) as { min: number[]; max: number[]; margin: number };
  expect(clip.margin).toBe(1);
  [box.min[0], -box.max[2], box.min[1]].forEach((v, k) => expect(clip.min[k]).toBeCloseTo(v, 6));
  [box.max[0], -box.min[2], box.max[1]].forEach((v, k) => expect(clip.max[k]).toBeCloseTo(v, 6));
  expect(sets('clash.ghostExcept').at(-1)).toEqual([5, 6]);
  expect(sets('colors.clash').at(-1)).toEqual([
    [0xff800d, [5]],
    [0x00d1ff, [6]],
  ]);
  const overlays = bridge.calls
    .filter((c) => c.cmd === 'native_spike_clash_overlay')
    .map((c) => (c.args as { vertices: number[] }).vertices);
  const drawn = overlays.at(-1)!;
  expect(drawn.length % 6).toBe(0);
  // The clash box's twelve edges.
  expect(drawn).toHaveLength(72);
  expect(bridge.calls.some((c) => c.cmd === 'native_spike_focus_pivot')).toBe(true);

  clearFocus(store, nativeFocusViewer('m1'));
  await settle();
  expect(sets('clash.clip').at(-1)).toBeNull();
  expect(sets('clash.ghostExcept').at(-1)).toBeNull();
  expect(bridge.calls.filter((c) => c.cmd === 'native_spike_clash_overlay').at(-1)!.args).toEqual({
    vertices: [],
  });
});
