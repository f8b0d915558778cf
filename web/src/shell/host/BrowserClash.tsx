// The clash panel of the browser build: the page-wide clash store (kept in local storage as in
// the desktop), runs on the page's engine over the drawn scene, focus on this page's canvas.

import { pageModels } from '../../data/sync/models';
import { savedFilters } from '../../data/filter/saved_filters';
import { ClashPanel } from '../../panels/clash/ClashPanel';
import { clashStore } from '../../panels/clash/ClashMount';
import { clearFocus, focusClash, selectSide } from '../../panels/clash/focus';
import { reviewParts } from '../../panels/clash/review_parts';
import { cancelRun, runDuplicates, runElements, runMatrix } from '../../panels/clash/run';
import type { ClashStore } from '../../panels/clash/store';
import type { ClashRecord } from '../../panels/clash/types';
import type { CanvasTools } from './canvas_tools';
import { browserClashRunHost, browserFocusViewer, type ClashCanvas } from './clash_host';

/** The canvas of the page's tools, as the clash host sees it. */
export function toolsCanvas(tools: () => CanvasTools | null): ClashCanvas {
  return {
    parts: () => tools()?.savedViewParts() ?? null,
    requestRender: () => tools()?.requestRender(),
  };
}

/** Focuses one clash on the page's canvas with the run's elements and tolerance. */
export function focusInBrowser(store: ClashStore, canvas: ClashCanvas, clash: ClashRecord): void {
  focusClash(
    store,
    browserFocusViewer(canvas),
    clash,
    runElements(store),
    store.result.peek()?.settings.tolerance ?? 0,
  );
}

export function BrowserClash({ tools }: { tools: () => CanvasTools | null }) {
  const store = clashStore();
  const models = pageModels.value;
  const canvas = toolsCanvas(tools);
  const host = browserClashRunHost(canvas);
  const viewer = browserFocusViewer(canvas);
  const clear = () => clearFocus(store, viewer);
  return (
    <ClashPanel
      store={store}
      review={reviewParts(store, models)}
      models={models}
      filters={savedFilters.value}
      run={(pair) => {
        clear();
        void runMatrix(store, host, pair);
      }}
      runDuplicates={() => {
        clear();
        void runDuplicates(store, host);
      }}
      cancel={() => cancelRun(store)}
      focus={(c) => focusInBrowser(store, canvas, c)}
      clearFocus={clear}
      selectSide={(c, side) => void selectSide(viewer, c, side)}
    />
  );
}
