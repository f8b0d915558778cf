// The page stores a native saved view reads and writes: selection, hiding, isolation and the
// hub's colour layers, with GlobalIds looked up in the page's copy of each loaded model. The
// panels are separate pages, each loading its own copy after the hub lists a model, so a lookup
// waits for that copy first: run too early it finds nothing and restores no components at all.

import { hiddenStore } from '../../data/stores/hidden';
import { isolatedIds, isolationStore } from '../../data/stores/isolation';
import { selectedIds, selection, selectionStore } from '../../data/stores/selection';
import { showAll } from '../../data/stores/show_all';
import type { ReadonlySignal } from '@preact/signals';
import { modelsInStep, pageModels, resolveGlobalId, type PageModel } from '../../data/sync/models';
import { modelStoreOf, type ModelData } from '../../data/sync/store';
import { hubIdSet, hubValue } from '../../platform/hub_keys';
import type { NativePageDeps } from './native_host';

/** The isolation a restored view with default-hidden visibility installs. */
export const BCF_VIEW_FILTER = 'bcf-view';

// Other panels' layers that would colour or cut the restored view in their own way.
const CLEARED_VALUES = [
  'colors.clash',
  'colors.ids',
  'colors.colorize',
  'clash.clip',
  'clash.ghostExcept',
];

export function guidIn(models: readonly PageModel[], id: number): string {
  const hit = resolveGlobalId(id, models);
  return hit ? (hit.model.store.entity(hit.localId)?.globalId ?? '') : '';
}

// Models without a full store (the native reader's) are indexed once, on the first lookup.
const guidIndexes = new WeakMap<ModelData, Map<string, number>>();

function localIdOf(data: ModelData, guid: string): number {
  const store = modelStoreOf(data);
  if (store) return store.entities.getExpressIdByGlobalId(guid);
  let index = guidIndexes.get(data);
  if (!index) {
    index = new Map();
    for (const id of data.ids()) {
      const g = data.entity(id)?.globalId;
      if (g && !index.has(g)) index.set(g, id);
    }
    guidIndexes.set(data, index);
  }
  return index.get(guid) ?? 0;
}

export function idIn(models: readonly PageModel[], guid: string): number | null {
  for (const m of models) {
    const local = localIdOf(m.store, guid);
    if (local > 0) return local + m.offset;
  }
  return null;
}

/** How long a restore waits for the page's models before it looks up what it has. */
export const MODELS_WAIT_MS = 30_000;

/** Resolves once `flag` is true, or after `ms` (the caller then works with what is there). */
export function whenTrue(flag: ReadonlySignal<boolean>, ms: number): Promise<void> {
  if (flag.peek()) return Promise.resolve();
  return new Promise((resolve) => {
    let stop = () => {};
    const timer = setTimeout(() => {
      stop();
      resolve();
    }, ms);
    stop = flag.subscribe((v) => {
      if (!v) return;
      clearTimeout(timer);
      queueMicrotask(() => stop());
      resolve();
    });
  });
}

export function pageDeps(): NativePageDeps {
  return {
    ready: () => whenTrue(modelsInStep, MODELS_WAIT_MS),
    lookupSummary: () =>
      pageModels
        .peek()
        .map((m) => `${m.id} (${modelStoreOf(m.store) ? 'model store' : 'entity scan'})`)
        .join(', ') || 'no models',
    state: () => ({
      selected: selectedIds(selection.peek()),
      hidden: hiddenStore.userHiddenIds(),
      isolated: isolatedIds.peek(),
    }),
    guidOf: (id) => guidIn(pageModels.peek(), id),
    idOf: (guid) => idIn(pageModels.peek(), guid),
    clearLayers() {
      for (const key of CLEARED_VALUES) hubValue<unknown>(key).value = null;
      hubIdSet('focus.ids').clear();
    },
    applyComponents(plan, label) {
      hubValue<unknown>('colors.bcf').value = plan.colors;
      showAll();
      if (plan.isolate) isolationStore.set([{ key: BCF_VIEW_FILTER, ids: plan.isolate, label }]);
      else hiddenStore.hideMany(plan.hide);
      selectionStore.selectMany(plan.select);
    },
  };
}
