// The compare overlay hides tens of thousands of elements in chunks with the page's turns
// between them; the hidden set must end as a one-shot change leaves it, and the frame's
// trigger must follow each chunk without copying the set each time.

import { effect } from '@preact/signals';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { hiddenStore } from '../src/data/stores/hidden';
import { resetHubKeys } from '../src/platform/hub_keys';
import { SharedIdSet, sharedState } from '../src/platform/shared_state';
import { compareOverlayView } from '../src/shell/host/BrowserCompare';
import type { CanvasTools } from '../src/shell/host/canvas_tools';
import { trackFrameInputs } from '../src/shell/host/frame_options';
import { startWebLabels } from '../src/shell/host/web_labels';
import { CompareOverlay, type OverlayPlan } from '../src/panels/compare/overlay';
import type { LabelLayer } from '../src/viewer/labels/label_layer';
import { hiddenIdSet } from '../src/viewer/selection/frame_inputs';

// A canvas whose renderer takes colours and does nothing else.
const tools = {
  savedViewParts: () => ({ renderer: { setEntityColor: () => undefined } }),
  requestRender: () => undefined,
} as unknown as CanvasTools;

const range = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => from + i);
const plan = (hidden: number[]): OverlayPlan => ({ colors: new Map(), hidden: new Set(hidden) });
const sorted = (s: Iterable<number>) => [...s].sort((a, b) => a - b);
const turn = () => new Promise<void>((r) => setTimeout(r, 0));

// Before the comparison: a few hidden by default, a few by the user, inside and outside the plan.
function before(): void {
  hiddenStore.hideDefault([3, 20_005]);
  hiddenStore.hideMany([7, 30_001]);
}

afterEach(() => {
  resetHubKeys();
  sharedState.reset();
  vi.restoreAllMocks();
});

describe('the hidden set under a chunked overlay', () => {
  // The plans: a first large one, then one that keeps part, drops part and adds more.
  const first = range(0, 12_000).concat(range(20_000, 21_000));
  const second = range(6_000, 15_000);

  test.each([
    ['a first plan', [first]],
    ['a plan following another', [first, second]],
    ['a cleared plan', [first, null]],
  ] as const)('%s leaves the set a one-shot change leaves', async (_name, plans) => {
    // One shot: what the overlay's plans amount to, written at once.
    before();
    const own = new Set<number>();
    for (const p of plans) {
      const want = new Set(p ?? []);
      const show = [...own].filter((id) => !want.has(id));
      hiddenStore.showMany(show);
      for (const id of show) own.delete(id);
      const fresh = [...want].filter((id) => !own.has(id) && !hiddenStore.isHidden(id));
      hiddenStore.hideMany(fresh);
      for (const id of fresh) own.add(id);
    }
    const oneShot = sorted(hiddenIdSet.value);
    const oneShotUser = sorted(hiddenStore.userHiddenIds());
    resetHubKeys();
    sharedState.reset();

    before();
    const overlay = new CompareOverlay(compareOverlayView(() => tools));
    for (const p of plans) await overlay.apply(p ? plan(p) : null, turn);
    expect(sorted(hiddenIdSet.value)).toEqual(oneShot);
    expect(sorted(hiddenStore.userHiddenIds())).toEqual(oneShotUser);
    // What was hidden before the comparison stays hidden after it is cleared.
    if (plans[plans.length - 1] === null) expect(oneShot).toEqual([3, 7, 20_005, 30_001]);
  });

  test('the frame and the labels follow every chunk but copy the set only when it is read', async () => {
    before();
    let frames = 0;
    const stop = effect(() => {
      trackFrameInputs();
      frames++;
    });
    // The canvas labels (off by default) follow the hidden set too.
    const layer = { clear: () => undefined, setLabels: () => undefined } as unknown as LabelLayer;
    const stopLabels = startWebLabels({ layer, scene: () => null, requestRender: () => undefined });
    const copies = vi.spyOn(SharedIdSet.prototype, 'snapshot');
    const overlay = new CompareOverlay(compareOverlayView(() => tools));
    const afterFirst = frames;
    let pauses = 0;
    let seen = 0;
    await overlay.apply(plan(range(100, 10_100)), async () => {
      // A frame drawn between two chunks sees the set whole up to the last chunk.
      if (++pauses === 2) seen = hiddenIdSet.peek().size;
      await turn();
    });
    stop();
    stopLabels();
    // 10,000 ids in chunks of 4,096: three chunks, each seen by the frame's trigger.
    expect(frames - afterFirst).toBe(3);
    expect(seen).toBe(4 + 8192);
    // One copy for the one read, none for the trigger itself.
    expect(copies).toHaveBeenCalledTimes(1);
    expect(hiddenIdSet.peek().size).toBe(10_004);
    expect(copies).toHaveBeenCalledTimes(2);
  });
});
