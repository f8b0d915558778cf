// The browser build has no desktop layout around the viewer: the model tree and the properties
// panel live in the viewer's own page. They read the page's model list, which the desktop fills
// from its hub; here it follows the viewer's open models instead.

import { effect } from '@preact/signals';
import { startTreeHost } from '../../panels/tree/host';
import { startColorSync } from '../../data/sync/colors';
import { pageModels, type PageModel } from '../../data/sync/models';
import type { ModelsRegistry, OpenModel } from './models';

const MIB = 1024 * 1024;

/** The panels' view of the open models; models without an entity store have nothing to list. */
export function toPageModels(models: readonly OpenModel[]): PageModel[] {
  const out: PageModel[] = [];
  for (const m of models) {
    if (m.store === null) continue;
    out.push({
      id: m.id,
      modelIndex: m.modelIndex,
      name: m.name,
      format: m.format,
      store: m.store,
      meshIds: m.meshIds,
      offset: m.offset,
      maxExpressId: m.maxExpressId,
      reservedMaxExpressId: 0,
      sourcePath: m.sourcePath ?? m.name,
      modelTag: m.modelTag,
      nativeRevision: 0,
      fileSizeBytes: Math.round(m.fileSizeMb * MIB),
      geometryComplete: m.geometryComplete,
    });
  }
  return out;
}

/** Keeps the page's model list equal to the registry's models; returns the stop function. */
export function followOpenModels(registry: ModelsRegistry): () => void {
  const stop = effect(() => {
    pageModels.value = toPageModels(registry.models.value);
  });
  return () => {
    stop();
    pageModels.value = [];
  };
}

/**
 * The page's side panels: its model list, the tree's derived views, and the panels' colours
 * written to the colour keys the canvas paints from; returns the stop.
 */
export function startBrowserPanels(registry: ModelsRegistry): () => void {
  const stopModels = followOpenModels(registry);
  const stopTree = startTreeHost();
  const stopColors = startColorSync();
  return () => {
    stopColors();
    stopTree();
    stopModels();
  };
}
