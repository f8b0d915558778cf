// What each native-layout role starts when its page mounts, beyond the strips' own steps (the top
// bar and the status strip start theirs in their components). Every step returns its stop
// function, so a page torn down leaves nothing running.

import { startTreeHost } from '../../panels/tree/host';
import { startNativeToolHost } from '../automation/native_host';
import { hubIdSet } from '../../platform/hub_keys';
import { invoke } from '../../platform/ipc';
import type { LayoutRole } from '../roles';
import { installClashBridge } from '../../data/sync/clash_bridge';
import { installReviewHook } from '../../panels/clash/review_hook';
import { startColorSync } from '../../data/sync/colors';
import { startFilterSync } from '../../data/sync/filter_result';
import { startGeometryIndex } from '../../data/sync/geometry_index';
import { watchGeoreferences, watchNativeFrames } from '../../panels/georef/page';
import { loadDesktopServices } from '../../data/crs/services';
import { startGridSync } from '../../data/sync/grids';
import { setIfcxDataBuilder } from '../../data/sync/loaders';
import { IfcxModelData } from '../../viewer/ifcx/load';
import { ifcxModelFromMetadata } from '../../viewer/ifcx/native_metadata';
import { hiddenStore } from '../../data/stores/hidden';
import { startLabelSync } from '../../data/sync/labels';
import {
  onModelLoaded,
  pageModels,
  startModelReplica,
  type PageModel,
} from '../../data/sync/models';

declare global {
  interface Window {
    __quovixNativeSetPanel?: (open: boolean) => Promise<unknown>;
  }
}

/** Types hidden by default in every newly loaded model. */
export const DEFAULT_HIDDEN_TYPES: ReadonlySet<string> = new Set(['IFCOPENINGELEMENT', 'IFCSPACE']);

function addAll(set: ReturnType<typeof hubIdSet>, ids: Iterable<number>): void {
  for (const id of ids) set.add(id);
}

// Hides openings and spaces of each new model by default, and the whole model when its record
// says so. The default mark alone hides nothing: the renderer draws and picks by the hidden set,
// so both get the ids. A STEP model's drawn elements are known only once the renderer's element
// table is here, so a hidden model's elements are hidden again when the table arrives.
function installLoadedHook(): () => void {
  const hidden = hubIdSet('hidden.ids');
  const waiting = new Set<string>();
  const stopHook = onModelLoaded((model: PageModel, record) => {
    hiddenStore.hideDefault(
      model.store.idsOfTypes(DEFAULT_HIDDEN_TYPES).map((id) => id + model.offset),
    );
    if (!record.hiddenOnLoad) return;
    addAll(hidden, model.meshIds);
    if (!model.geometryComplete) waiting.add(model.id);
  });
  const stopTables = pageModels.subscribe((models) => {
    for (const m of models) {
      if (!waiting.has(m.id) || !m.geometryComplete) continue;
      waiting.delete(m.id);
      addAll(hidden, m.meshIds);
    }
  });
  return () => {
    stopHook();
    stopTables();
  };
}

function installSetPanelHook(side: 'left' | 'right'): () => void {
  const hook = (open: boolean): Promise<unknown> =>
    invoke('native_spike_set_panel', { side, open: open === true }).catch((err: unknown) => {
      console.warn('[native-layout] panel resize failed', err);
    });
  window.__quovixNativeSetPanel = hook;
  return () => {
    if (window.__quovixNativeSetPanel === hook) delete window.__quovixNativeSetPanel;
  };
}

/** Starts the role's steps; returns the function that stops them in reverse order. */
export function startRole(role: LayoutRole): () => void {
  const stops: (() => void)[] = [];
  const side = role === 'left' || role === 'right';
  void loadDesktopServices();
  // The hook goes in before the first pass can load a model.
  if (role === 'left') stops.push(installLoadedHook());
  if (role !== 'tools' && role !== 'settings') {
    setIfcxDataBuilder((meta, size) => {
      const model = ifcxModelFromMetadata(meta, size ?? 0);
      return model ? new IfcxModelData(model) : null;
    });
    stops.push(startModelReplica(), () => setIfcxDataBuilder(null));
  }
  if (side) stops.push(startGeometryIndex(), startColorSync(), startFilterSync(role === 'left'));
  // The Location tab and the sun read every model's position from the native view's frames.
  if (side) stops.push(watchNativeFrames(), watchGeoreferences());
  if (role === 'left') {
    stops.push(startLabelSync(), startGridSync());
    stops.push(installClashBridge().end);
    // The desktop's GUI check reviews a clash here; ordinary pages carry no such hook.
    if (new URLSearchParams(window.location.search).has('verify')) stops.push(installReviewHook());
    stops.push(startTreeHost());
    // The one view of the native layout that serves the automation tools.
    stops.push(startNativeToolHost());
  }
  if (side) stops.push(installSetPanelHook(role));
  return () => {
    for (const stop of stops.reverse()) stop();
  };
}
