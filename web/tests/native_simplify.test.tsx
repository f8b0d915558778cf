// Simplification in the native layout: the desktop simplifies, the page records levels and
// triangle counts in the shared edit document, and every native page (the status bar's "−"
// count among them) reads them back from that document.

import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { SimplifyTools } from '../src/panels/properties/SimplifyTools';
import { PageEditStore } from '../src/data/edit/edit_store';
import {
  demeshedOf,
  mirrorDemeshed,
  readDemeshReply,
  restoreNatively,
  savedTriangles,
  simplifyNatively,
  targetLevels,
  type NativeRouteDeps,
} from '../src/data/simplify/native_route';
import { installDemeshMirror } from '../src/data/simplify/native_page';
import {
  simplifiedLevels,
  simplifyBusy,
  simplifyNotice,
  trianglesSaved,
} from '../src/data/simplify/state';
import { signal } from '@preact/signals';
import { StatusStrip } from '../src/shell/layout/StatusStrip';
import type { FakeBridge } from './fake_bridge';
import { newRoot, tearDownView } from './view_root';
import { mountStrip, nativeChange } from './strip_pages';

function resetState(): void {
  simplifiedLevels.value = new Map();
  trianglesSaved.value = 0;
  simplifyBusy.value = false;
  simplifyNotice.value = null;
}

beforeEach(resetState);
afterEach(resetState);

describe('the edit snapshot read back', () => {
  const info = (level: number, trisBefore?: unknown, trisAfter?: unknown) => ({
    level,
    created: [],
    voids: [],
    ...(trisBefore !== undefined ? { trisBefore } : {}),
    ...(trisAfter !== undefined ? { trisAfter } : {}),
  });
  test.each([
    ['counts of the same level', [[7, 5]], [[7, info(5, 1200, 12)]], 1188],
    [
      'two elements add up',
      [
        [7, 5],
        [8, 2],
      ],
      [
        [7, info(5, 100, 12)],
        [8, info(2, 40, 10)],
      ],
      118,
    ],
    ['counts taken at another level are stale', [[7, 3]], [[7, info(5, 100, 12)]], 0],
    ['no counts (the page engine or an old document)', [[7, 5]], [[7, info(5)]], 0],
    ['a grown element saves nothing', [[7, 1]], [[7, info(1, 10, 12)]], 0],
    ['negative or fractional counts are ignored', [[7, 1]], [[7, info(1, -5, 2)]], 0],
    ['counts for an element no longer listed', [], [[7, info(5, 100, 12)]], 0],
    ['a level outside 1-5 is no element', [[7, 6]], [[7, info(6, 100, 12)]], 0],
  ])('%s', (_name, demeshed, demeshInfo, saved) => {
    const entries = demeshedOf({ demeshed, demeshInfo });
    expect(savedTriangles(entries)).toBe(saved);
  });

  test('malformed documents give no elements, and levels are read per element', () => {
    for (const snap of [
      null,
      3,
      'x',
      {},
      { demeshed: 'x' },
      { demeshed: [[1.5, 2], ['a', 1], [3]] },
    ])
      expect(demeshedOf(snap).size).toBe(0);
    const entries = demeshedOf({
      demeshed: [
        [7, 2],
        [9, 5],
      ],
      demeshInfo: 'junk',
    });
    expect([...entries]).toEqual([
      [7, { level: 2 }],
      [9, { level: 5 }],
    ]);
  });
});

describe('the level of a press', () => {
  test.each([
    ['original to light', 0, undefined, 1],
    ['one deeper', 3, undefined, 4],
    ['strong to box', 4, undefined, 5],
    ['the box stays the box', 5, undefined, 5],
    ['a fixed level', 1, 4, 4],
  ])('%s', (_name, now, fixed, expected) => {
    const current = new Map(now > 0 ? [[7, now]] : []);
    expect([...targetLevels([7, 7], current, fixed)]).toEqual([[expected, [7]]]);
  });

  test('elements at different levels go in one call per level', () => {
    const byLevel = targetLevels([1, 2, 3], new Map([[2, 2]]));
    expect([...byLevel]).toEqual([
      [1, [1, 3]],
      [3, [2]],
    ]);
  });
});

describe("the desktop's reply", () => {
  const models = [
    { id: 'a', offset: 0 },
    { id: 'b', offset: 100000 },
  ];
  test('express ids become global ids by their model; unknown models and bad rows are left out', () => {
    const run = readDemeshReply(
      [
        {
          modelId: 'b',
          elements: [
            { id: 524, trisBefore: 700, trisAfter: 12 },
            { id: 525, trisBefore: 'x', trisAfter: 12 },
          ],
          skipped: [{ id: 173, reason: 'no-geometry' }],
        },
        { modelId: 'gone', elements: [{ id: 1, trisBefore: 9, trisAfter: 1 }], skipped: [] },
        null,
      ],
      models,
    );
    expect([...run.simplified]).toEqual([[100524, { trisBefore: 700, trisAfter: 12 }]]);
    expect(run.skipped).toBe(1);
    expect(readDemeshReply('not rows', models).simplified.size).toBe(0);
  });
});

// A route over a fake desktop whose records land in a real page edit store; the store's
// snapshots feed the mirror as the shared document would.
function fakeRoute(replies: (ids: number[], level: number) => unknown) {
  const store = new PageEditStore({ models: () => [], notify: () => {} });
  const snapshot = signal<unknown>(store.takeUndoSnapshot());
  const stop = mirrorDemeshed(snapshot);
  const calls: [number[], number][] = [];
  const route: NativeRouteDeps = {
    models: () => [{ id: 'm', offset: 1000 }],
    async demesh(ids, level) {
      calls.push([ids, level]);
      return replies(ids, level);
    },
    record(ids, level, counts) {
      const ok = store.applyDemeshGeometry(ids, level, counts);
      snapshot.value = store.takeUndoSnapshot();
      return ok;
    },
    restore(ids) {
      const ok = store.revertDemesh(ids);
      snapshot.value = store.takeUndoSnapshot();
      return ok;
    },
  };
  return { route, calls, store, snapshot, stop };
}

const boxReply = (ids: number[], level: number) => [
  {
    modelId: 'm',
    elements: ids.map((g) => ({
      id: g - 1000,
      trisBefore: 600,
      trisAfter: level === 5 ? 12 : 300,
    })),
    skipped: [],
  },
];

describe('pressing Simplify in a native page', () => {
  test('presses go one level deeper to the box; the saved count follows; restore clears it', async () => {
    const f = fakeRoute(boxReply);
    for (let i = 0; i < 6; i++) await simplifyNatively(f.route, [1524]);
    expect(f.calls.map((c) => c[1])).toEqual([1, 2, 3, 4, 5, 5]);
    expect(simplifiedLevels.value.get(1524)).toBe(5);
    expect(trianglesSaved.value).toBe(588);
    expect(f.snapshot.value).toMatchObject({
      demeshed: [[1524, 5]],
      demeshInfo: [[1524, { level: 5, trisBefore: 600, trisAfter: 12 }]],
    });
    restoreNatively(f.route, [1524, 1999]);
    expect(simplifiedLevels.value.size).toBe(0);
    expect(trianglesSaved.value).toBe(0);
    expect(simplifyBusy.value).toBe(false);
    f.stop();
  });

  test('only skipped elements say nothing was simplified and record nothing', async () => {
    const f = fakeRoute(() => [
      { modelId: 'm', elements: [], skipped: [{ id: 173, reason: 'no-geometry' }] },
    ]);
    await simplifyNatively(f.route, [1173]);
    expect(simplifyNotice.value).toEqual({ kind: 'nothing' });
    expect(f.store.undoDepth.value).toBe(0);
    f.stop();
  });

  test("the desktop's refusal is the failure shown; busy is cleared and nothing recorded", async () => {
    const f = fakeRoute(() => {
      throw new Error('Element is no longer loaded');
    });
    await simplifyNatively(f.route, [1524]);
    expect(simplifyNotice.value).toEqual({
      kind: 'failed',
      message: 'Element is no longer loaded',
    });
    expect(simplifyBusy.value).toBe(false);
    expect(simplifiedLevels.value.size).toBe(0);
    f.stop();
  });

  test('a press while another runs does nothing', async () => {
    const f = fakeRoute(boxReply);
    simplifyBusy.value = true;
    await simplifyNatively(f.route, [1524]);
    expect(f.calls).toEqual([]);
    f.stop();
  });
});

describe("the status bar's saved count in the native layout", () => {
  let bridge: FakeBridge | null = null;
  let root: HTMLElement;
  let stop: (() => void) | null = null;
  beforeEach(() => {
    root = newRoot();
    root.className = 'app-shell native-panel native-panel-bottom';
  });
  afterEach(() => {
    stop?.();
    stop = null;
    tearDownView(root, bridge);
    bridge = null;
  });

  test('follows the shared edit document: shown once counted, gone after an undo', async () => {
    bridge = await mountStrip('native-app-bottom', <StatusStrip />, root);
    await act(async () => {
      stop = installDemeshMirror();
    });
    expect(root.querySelector('[data-status-saved]')).toBeNull();
    const doc = (snapshot: unknown, revision: number) => ({
      deleted: [],
      undoDepth: 1,
      redoDepth: 0,
      request: null,
      revision,
      snapshot,
    });
    await nativeChange(
      bridge,
      'native.edits',
      doc(
        {
          demeshed: [
            [1524, 5],
            [1525, 5],
          ],
          demeshInfo: [
            [1524, { level: 5, created: [], voids: [], trisBefore: 1200, trisAfter: 12 }],
            [1525, { level: 5, created: [], voids: [], trisBefore: 48, trisAfter: 12 }],
          ],
        },
        1,
      ),
      20,
    );
    expect(root.querySelector('[data-status-saved]')?.textContent).toBe('−1,224');
    await nativeChange(bridge, 'native.edits', doc({ demeshed: [], demeshInfo: [] }, 2), 21);
    expect(root.querySelector('[data-status-saved]')).toBeNull();
  });
});

describe("the properties panel's buttons for an assembly", () => {
  test.each([
    ['none of its parts simplified', 0, false, false],
    ['its shallowest part at 3', 3, false, true],
    ['every part a box', 5, true, true],
  ])('%s', async (_name, level, pressDisabled, restoreShown) => {
    const root = newRoot();
    await act(async () => {
      render(
        <SimplifyTools
          id={173}
          ifcClass="IfcElementAssembly"
          onSimplify={() => {}}
          onRestore={() => {}}
          levelOf={() => level}
        />,
        root,
      );
    });
    const tools = root.querySelector('[data-simplify-level]');
    expect(tools?.getAttribute('data-simplify-level')).toBe(String(level));
    expect(root.querySelector<HTMLButtonElement>('[data-simplify]')?.disabled).toBe(pressDisabled);
    expect(root.querySelector('[data-simplify-restore]') !== null).toBe(restoreShown);
    tearDownView(root, null);
  });
});
