import { afterEach, describe, expect, test } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { signal } from '@preact/signals';
import { selection, selectionStore, selectedIds } from '../src/data/stores/selection';
import { resetHubKeys } from '../src/platform/hub_keys';
import { sharedState } from '../src/platform/shared_state';
import type { PickOptions, PickResult, ScreenRect } from '../src/viewer/types';
import { clickSelect, type ClickSelectDeps } from '../src/viewer/selection/click_select';
import { MarqueeOverlay } from '../src/viewer/selection/MarqueeOverlay';
import {
  boundsRectanglePick,
  MarqueeController,
  rectangleHits,
  type MarqueeDrag,
  type RectangleSelectDeps,
} from '../src/viewer/selection/rectangle_select';
import { selectedModelIndex } from '../src/viewer/selection/targets';
import { box, boxScene, topCamera } from './selection_fakes';
import { newRoot, tearDownView } from './view_root';

afterEach(() => {
  selectedModelIndex.value = null;
  resetHubKeys();
  sharedState.reset();
});

// With the fake camera, world (x, y) lands at (400 + 10x, 300 − 10y) on an 800 × 600 canvas.
const scene = boxScene({
  1: box([0, 0, 0], [4, 2, 1]), // pixels 400..440 × 280..300
  2: box([10, 0, 0], [12, 2, 1]), // pixels 500..520 × 280..300
  3: box([-2, -2, -1], [2, 2, 60]), // reaches behind the eye at z = 50
});
const camera = topCamera();
const viewport = { width: 800, height: 600 };

function rectDeps(picked: number[]): RectangleSelectDeps & { asked: ScreenRect[] } {
  const asked: ScreenRect[] = [];
  return {
    asked,
    pickRectangle: (rect) => {
      asked.push(rect);
      return Promise.resolve(picked.map((id) => hit(id)));
    },
    pickOptions: () => ({}),
    scene: () => scene,
    camera: () => camera,
    viewport: () => viewport,
  };
}

function hit(expressId: number, modelIndex = 0): PickResult {
  return { expressId, modelIndex, kind: 'mesh', point: null, normal: null };
}

// A rectangle over pixels 420..530 × 270..310: it cuts through element 1, contains element 2.
const leftToRight: MarqueeDrag = { x0: 420, y0: 270, x1: 530, y1: 310 };
const rightToLeft: MarqueeDrag = { x0: 530, y0: 310, x1: 420, y1: 270 };

describe('rectangle selection', () => {
  test('a window through a box misses it; a crossing over the same area selects it', async () => {
    const deps = rectDeps([1, 2]);
    expect(await rectangleHits(deps, leftToRight)).toEqual([2]);
    expect(await rectangleHits(deps, rightToLeft)).toEqual([1, 2]);
    expect(deps.asked).toEqual([
      { left: 420, top: 270, right: 530, bottom: 310 },
      { left: 420, top: 270, right: 530, bottom: 310 },
    ]);
  });

  test('a window leaves out a box that reaches behind the eye', async () => {
    const deps = rectDeps([3]);
    expect(await rectangleHits(deps, { x0: 0, y0: 0, x1: 800, y1: 600 })).toEqual([]);
    expect(await rectangleHits(deps, { x0: 800, y0: 600, x1: 0, y1: 0 })).toEqual([3]);
  });

  test.each([
    ['replaces', { shift: false, ctrl: false, meta: false }, [2]],
    ['with Ctrl adds', { shift: false, ctrl: true, meta: false }, [1, 2]],
    ['with Cmd adds', { shift: false, ctrl: false, meta: true }, [1, 2]],
    ['with Shift removes', { shift: true, ctrl: false, meta: false }, [1]],
  ])('a release %s', async (_name, mods, expected) => {
    selectionStore.selectMany([1, 2]);
    if (!mods.shift) selectionStore.select(1);
    const marquee = new MarqueeController(rectDeps([2]));
    marquee.press(leftToRight.x0, leftToRight.y0);
    marquee.move(480, 290);
    expect(marquee.drag.value).toEqual({ x0: 420, y0: 270, x1: 480, y1: 290 });
    const out = await marquee.release(leftToRight.x1, leftToRight.y1, mods);
    expect(out).toEqual({ kind: 'rectangle', ids: [2] });
    expect([...selectedIds(selection.value)].sort()).toEqual(expected);
    expect(marquee.drag.value).toBeNull();
  });

  test('a release without movement is a click and picks nothing', async () => {
    const deps = rectDeps([1]);
    const marquee = new MarqueeController(deps);
    marquee.press(100, 100);
    const out = await marquee.release(102, 101, { shift: false, ctrl: false, meta: false });
    expect(out).toEqual({ kind: 'click', x: 102, y: 101 });
    expect(deps.asked).toEqual([]);
  });

  test('the box fallback skips hidden elements and keeps to the isolation', async () => {
    const pick = boundsRectanglePick(scene, camera, 800, 600);
    const all = { left: 0, top: 0, right: 800, bottom: 600 };
    const ids = async (o: PickOptions) => (await pick(all, o)).map((h) => h.expressId);
    expect(await ids({})).toEqual([1, 2, 3]);
    expect(await ids({ hiddenIds: new Set([2]) })).toEqual([1, 3]);
    expect(await ids({ isolatedIds: new Set([2, 3]), hiddenIds: new Set([3]) })).toEqual([2]);
  });

  test('the overlay draws a window solid and a crossing dashed', () => {
    const root = newRoot();
    const drag = signal<MarqueeDrag | null>(leftToRight);
    act(() => render(<MarqueeOverlay drag={drag} />, root));
    const el = root.querySelector<HTMLElement>('[data-marquee]')!;
    expect(el.dataset.marquee).toBe('window');
    expect([el.style.left, el.style.top, el.style.width, el.style.height]).toEqual([
      '420px',
      '270px',
      '110px',
      '40px',
    ]);
    act(() => {
      drag.value = rightToLeft;
    });
    expect(root.querySelector<HTMLElement>('[data-marquee]')!.dataset.marquee).toBe('crossing');
    act(() => {
      drag.value = null;
    });
    expect(root.querySelector('[data-marquee]')).toBeNull();
    tearDownView(root, null);
  });
});

describe('click selection', () => {
  function clickDeps(result: PickResult | null) {
    const state = { opened: 0, options: [] as PickOptions[] };
    const deps: ClickSelectDeps = {
      pick: (_x, _y, options) => {
        state.options.push(options);
        return Promise.resolve(result);
      },
      pickOptions: () => ({ hiddenIds: new Set([7]) }),
      openProperties: () => state.opened++,
    };
    return { deps, state };
  }
  const none = { ctrl: false, meta: false, shift: false };
  const ctrl = { ctrl: true, meta: false, shift: false };

  test('a hit becomes the selection and its model index is kept; a miss clears', async () => {
    const { deps, state } = clickDeps(hit(5, 2));
    await clickSelect(deps, 10, 10, none);
    expect(selection.value.selectedId).toBe(5);
    expect(selectedModelIndex.value).toBe(2);
    expect(state.options).toEqual([{ hiddenIds: new Set([7]) }]);
    await clickSelect(clickDeps(null).deps, 10, 10, none);
    expect(selection.value.selectedId).toBeNull();
  });

  test('Ctrl toggles in the multi-selection and opens the properties as it grows', async () => {
    selectionStore.select(1);
    const a = clickDeps(hit(2));
    await clickSelect(a.deps, 0, 0, ctrl);
    expect(selection.value.multi).toEqual([1, 2]);
    expect(a.state.opened).toBe(1);
    const b = clickDeps(hit(2));
    await clickSelect(b.deps, 0, 0, ctrl);
    expect(selection.value.selectedId).toBe(1);
    expect(b.state.opened).toBe(0);
    await clickSelect(clickDeps(null).deps, 0, 0, ctrl);
    expect(selection.value.selectedId).toBe(1);
  });
});
