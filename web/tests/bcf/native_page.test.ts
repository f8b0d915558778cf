// The page side of a native saved view over the real hub stores: what a restore leaves selected,
// hidden, isolated and coloured, and that a capture reads the same stores back.
import { signal } from '@preact/signals';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { hiddenStore } from '../../src/data/stores/hidden';
import { isolationGroups, isolationStore } from '../../src/data/stores/isolation';
import { selection, selectionStore } from '../../src/data/stores/selection';
import { hubIdSet, hubValue, resetHubKeys } from '../../src/platform/hub_keys';
import { sharedState } from '../../src/platform/shared_state';
import type { PageModel } from '../../src/data/sync/models';
import {
  BCF_VIEW_FILTER,
  guidIn,
  idIn,
  pageDeps,
  whenTrue,
} from '../../src/viewer/saved_view/native_page';

afterEach(() => {
  resetHubKeys();
  sharedState.reset();
});

const sorted = (ids: Iterable<number>) => [...ids].sort((a, b) => a - b);

describe('native saved view page stores', () => {
  test('a restore replaces the visibility, selection and colours, and clears other layers', () => {
    const deps = pageDeps();
    hiddenStore.hideDefault([90]);
    hiddenStore.hideMany([1, 2]);
    isolationStore.toggle('tree', [1, 2, 3], 'Tree');
    hubValue<unknown>('colors.clash').value = [[0xff0000, [5]]];
    hubIdSet('focus.ids').add(5);
    selectionStore.select(4);

    deps.clearLayers();
    expect(hubValue<unknown>('colors.clash').value).toBeNull();
    expect(hubIdSet('focus.ids').has(5)).toBe(false);

    deps.applyComponents(
      { colors: [[0x00ff00, [3], 128]], hide: [3, 6], isolate: null, select: [6, 3] },
      'Kitchen',
    );
    expect(isolationGroups.value).toEqual([]);
    // User hiding is replaced; what a load hid stays hidden.
    expect(sorted(hiddenStore.userHiddenIds())).toEqual([3, 6]);
    expect(hiddenStore.isHidden(90)).toBe(true);
    expect(selection.value).toMatchObject({ selectedId: 6, multi: [6, 3] });
    expect(hubValue<unknown>('colors.bcf').value).toEqual([[0x00ff00, [3], 128]]);
    expect(deps.state()).toEqual({ selected: [6, 3], hidden: [3, 6], isolated: null });

    deps.applyComponents({ colors: null, hide: [], isolate: [7, 8], select: [] }, 'Kitchen');
    expect(isolationGroups.value).toEqual([
      { key: BCF_VIEW_FILTER, ids: [7, 8], label: 'Kitchen' },
    ]);
    expect(hiddenStore.userHiddenIds()).toEqual([]);
    expect(selection.value.selectedId).toBeNull();
    expect(hubValue<unknown>('colors.bcf').value).toBeNull();
    expect(sorted(deps.state().isolated ?? [])).toEqual([7, 8]);
  });
});

describe('GlobalId lookups across models', () => {
  // Two models: "a" at offset 0 with local ids 1-2, "b" at offset 100 with local id 1.
  const model = (offset: number, guids: Record<number, string>) =>
    ({
      offset,
      maxExpressId: 50,
      store: {
        entity: (id: number) => (guids[id] ? { globalId: guids[id] } : null),
        modelStore: () => ({
          entities: {
            getExpressIdByGlobalId: (g: string) =>
              Number(Object.entries(guids).find(([, v]) => v === g)?.[0] ?? 0),
          },
        }),
      },
    }) as unknown as PageModel;
  // "c" at offset 200 has no full store, as the native reader's models: it is scanned.
  const bare = (offset: number, guids: Record<number, string>) =>
    ({
      offset,
      maxExpressId: 50,
      store: {
        ids: () => Object.keys(guids).map(Number),
        entity: (id: number) => (guids[id] ? { globalId: guids[id] } : null),
      },
    }) as unknown as PageModel;
  const models = [
    model(0, { 1: 'A1', 2: 'A2' }),
    model(100, { 1: 'B1' }),
    bare(200, { 3: 'C3', 4: 'C4' }),
  ];

  test.each<[number, string]>([
    [1, 'A1'],
    [2, 'A2'],
    [101, 'B1'],
    [203, 'C3'],
    [3, ''],
    [400, ''],
  ])('global id %i is %j', (id, guid) => {
    expect(guidIn(models, id)).toBe(guid);
  });

  test.each<[string, number | null]>([
    ['A2', 2],
    ['B1', 101],
    ['C4', 204],
    ['nope', null],
  ])('GlobalId %j is %j', (guid, id) => {
    expect(idIn(models, guid)).toBe(id);
  });
});

describe('waiting for the page models', () => {
  test('resolves when the flag turns true, at once when it already is, else at the limit', async () => {
    vi.useFakeTimers();
    try {
      const flag = signal(false);
      let done = false;
      void whenTrue(flag, 1000).then(() => (done = true));
      await vi.advanceTimersByTimeAsync(500);
      expect(done).toBe(false);
      flag.value = true;
      await vi.advanceTimersByTimeAsync(0);
      expect(done).toBe(true);

      let again = false;
      void whenTrue(flag, 1000).then(() => (again = true));
      await vi.advanceTimersByTimeAsync(0);
      expect(again).toBe(true);

      const never = signal(false);
      let late = false;
      void whenTrue(never, 1000).then(() => (late = true));
      await vi.advanceTimersByTimeAsync(999);
      expect(late).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(late).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});
