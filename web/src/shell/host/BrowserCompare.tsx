// The compare panel of the browser build: the page's models, the geometry provider over the
// drawn scene, the result's colours on this page's canvas and the report as a download.

import { batch, effect, signal, untracked } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import { pageModels, type PageModel } from '../../data/sync/models';
import { hiddenStore } from '../../data/stores/hidden';
import { selectionStore } from '../../data/stores/selection';
import { yieldToPage } from '../../data/diff/build';
import { sceneGeometryProvider, type GeometryProvider } from '../../data/diff/geometry_provider';
import { ComparePanel } from '../../panels/compare/ComparePanel';
import { CompareOverlay, overlayPlan } from '../../panels/compare/overlay';
import { reportBaseName, reportCsv, reportJson, reportRows } from '../../panels/compare/report';
import {
  CompareStore,
  compareModelsOf as compareModels,
  type CompareHost,
} from '../../panels/compare/store';

export { compareModels };
import { saveText } from '../../platform/saves';
import type { CanvasTools } from './canvas_tools';

let store: CompareStore | null = null;
let stopOverlay: (() => void) | null = null;

/** Bumped when something outside the panel (an automation tool) wants it shown. */
export const compareOpenRequests = signal(0);

export function requestComparePanel(): void {
  compareOpenRequests.value += 1;
}

/** The page's one comparison. */
export function compareStore(): CompareStore {
  store ??= new CompareStore();
  return store;
}

export function browserCompareHost(tools: () => CanvasTools | null): CompareHost {
  let provider: GeometryProvider | null = null;
  const scene = () => tools()?.savedViewParts()?.renderer.getScene() ?? null;
  return {
    models: () => compareModels(pageModels.peek()),
    geometry: () => {
      if (!scene()) return null;
      provider ??= sceneGeometryProvider(scene);
      return provider;
    },
  };
}

// The ids the overlay hid that were visible before, so clearing shows only those again.
export function compareOverlayView(tools: () => CanvasTools | null) {
  const ownHidden = new Set<number>();
  return () => {
    const renderer = tools()?.savedViewParts()?.renderer;
    if (!renderer) return null;
    return {
      setColor: (id: number, c: [number, number, number, number] | null) =>
        renderer.setEntityColor(id, c),
      hide: (ids: readonly number[]) => {
        const fresh = ids.filter((id) => !hiddenStore.isHidden(id));
        for (const id of fresh) ownHidden.add(id);
        // One change of the hidden set for the whole plan, not one per element.
        batch(() => hiddenStore.hideMany(fresh));
      },
      show: (ids: readonly number[]) => {
        const mine = ids.filter((id) => ownHidden.delete(id));
        batch(() => hiddenStore.showMany(mine));
      },
      requestRender: () => tools()?.requestRender(),
    };
  };
}

function startOverlay(s: CompareStore, tools: () => CanvasTools | null): void {
  if (stopOverlay) return;
  const overlay = new CompareOverlay(compareOverlayView(tools));
  stopOverlay = effect(() => {
    const outcome = s.outcome.value;
    const ghost = s.showUnchanged.value;
    // The overlay reads and writes the hidden set; only the result and the ghost switch drive it.
    untracked(
      () => void overlay.apply(outcome ? overlayPlan(outcome.result, ghost) : null, yieldToPage),
    );
  });
}

async function exportReport(s: CompareStore, kind: 'csv' | 'json'): Promise<void> {
  const outcome = s.outcome.peek();
  if (!outcome) return;
  const meta = {
    baseModel: outcome.base.name,
    headModel: outcome.head.name,
    excludedTypes: outcome.excludedTypes,
  };
  const rows = reportRows(outcome.result, meta);
  const now = new Date();
  const name = reportBaseName(outcome.base.name, outcome.head.name, now);
  if (kind === 'csv') await saveText(reportCsv(rows), `${name}.csv`, 'text/csv');
  else
    await saveText(reportJson(outcome.result, meta, rows, now), `${name}.json`, 'application/json');
}

export function BrowserCompare({ tools }: { tools: () => CanvasTools | null }) {
  const s = compareStore();
  const models = compareModels(pageModels.value);
  const ids = models.map((m) => m.id).join('\n');
  useEffect(() => s.syncModels(compareModels(pageModels.peek())), [ids]);
  useEffect(() => startOverlay(s, tools), []);
  const host = browserCompareHost(tools);
  return (
    <ComparePanel
      store={s}
      models={models}
      run={() => void s.run(host)}
      cancel={() => s.cancel()}
      clear={() => s.clear()}
      exportReport={(kind) =>
        void exportReport(s, kind).catch((err: unknown) =>
          console.error('[compare] export failed:', err),
        )
      }
      select={(e) => {
        const fp = e.head ?? e.base;
        if (fp) selectionStore.select(fp.ref.globalId);
      }}
    />
  );
}
