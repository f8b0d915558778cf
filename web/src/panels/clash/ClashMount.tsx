// The side panel's "clash" entry in native renderer mode: one store per page, loaded from local
// storage, running on the desktop's native clash sessions and focusing the native viewer.

import { useEffect } from 'preact/hooks';
import { pageModels } from '../../data/sync/models';
import { savedFilters } from '../../data/filter/saved_filters';
import { ClashPanel } from './ClashPanel';
import { reviewParts } from './review_parts';
import { clearFocus, focusClash, selectSide, type FocusViewer } from './focus';
import { ensureClashBridge, nativeFocusViewer, nativeRunHost } from './host';
import { cancelRun, runDuplicates, runElements, runMatrix } from './run';
import { loadMatrix, loadSettings } from './settings';
import { createClashStore, type ClashStore } from './store';
import type { ClashRecord } from './types';

let pageStore: ClashStore | null = null;
let lastViewer: FocusViewer | null = null;

export function clashStore(): ClashStore {
  pageStore ??= createClashStore({ matrix: loadMatrix(), settings: loadSettings() });
  return pageStore;
}

export function focusOnPage(store: ClashStore, clash: ClashRecord): void {
  const viewer = nativeFocusViewer(clash.a.model);
  lastViewer = viewer;
  focusClash(
    store,
    viewer,
    clash,
    runElements(store),
    store.result.peek()?.settings.tolerance ?? 0,
  );
}

export function clearOnPage(store: ClashStore): void {
  clearFocus(store, lastViewer ?? nativeFocusViewer(''));
}

export function ClashMount() {
  const store = clashStore();
  const models = pageModels.value;
  useEffect(() => {
    ensureClashBridge();
  }, []);
  const host = nativeRunHost();
  return (
    <ClashPanel
      store={store}
      review={reviewParts(store, models)}
      models={models}
      filters={savedFilters.value}
      run={(pair) => {
        clearOnPage(store);
        void runMatrix(store, host, pair);
      }}
      runDuplicates={() => {
        clearOnPage(store);
        void runDuplicates(store, host);
      }}
      cancel={() => cancelRun(store)}
      focus={(c) => focusOnPage(store, c)}
      clearFocus={() => clearOnPage(store)}
      selectSide={(c, side) => void selectSide(lastViewer ?? nativeFocusViewer(c.a.model), c, side)}
    />
  );
}
