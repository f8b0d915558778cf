// What the panel shows for the current selection: the host resolves global ids to models,
// fetches a native model's records on demand and builds the element, the multi-selection
// summary or the file card from them.

import type { EditStore } from '../../data/edit_store';
import type { ModelStore } from '../../data/model_store';
import { readUntilStable } from '../../data/native_reader/cache';
import { prefetchNativeData } from '../../data/native_reader/reader';
import type { SelectionState } from '../../data/stores/selection';
import { resolveOwnedId, type PageModel } from '../../data/sync/models';
import { modelStoreOf } from '../../data/sync/store';
import { cachedAttributeNames, loadAttributeNames } from './attribute_names';
import { elementGeometry } from '../../data/sync/element_geometry';
import { buildElement, type SelectedElement } from './element';
import { buildFileInfo, type FileInfo } from './file_card';
import { summarise, type MultiSummary } from './multi';

export interface PanelData {
  element: SelectedElement | null;
  multi: MultiSummary | null;
  fileInfo: FileInfo | null;
  modelPath: string;
  isIfcx: boolean;
}

export const EMPTY_PANEL: PanelData = {
  element: null,
  multi: null,
  fileInfo: null,
  modelPath: '',
  isIfcx: false,
};

interface Item {
  model: PageModel;
  store: ModelStore;
  localId: number;
}

export type Target =
  | { kind: 'none' }
  | { kind: 'file'; model: PageModel }
  | { kind: 'element'; item: Item }
  | { kind: 'multi'; items: Item[] };

/** What the selection names, in the page's models. */
export function resolveTarget(sel: SelectionState, models: readonly PageModel[]): Target {
  if (sel.selectedFileModelId !== null) {
    const model = models.find((m) => m.id === sel.selectedFileModelId);
    return model ? { kind: 'file', model } : { kind: 'none' };
  }
  const ids = sel.multi.length > 1 ? sel.multi : sel.selectedId === null ? [] : [sel.selectedId];
  const items: Item[] = [];
  let storeless: PageModel | null = null;
  for (const id of ids) {
    const hit = resolveOwnedId(id, models);
    if (!hit) continue;
    const store = modelStoreOf(hit.model.store);
    if (!store) {
      storeless ??= hit.model;
      continue;
    }
    items.push({ model: hit.model, store, localId: hit.localId });
  }
  if (items.length > 1) return { kind: 'multi', items };
  if (items.length === 1) return { kind: 'element', item: items[0]! };
  // A format without a model store shows its file.
  return storeless ? { kind: 'file', model: storeless } : { kind: 'none' };
}

// The element's world coordinates from the page's geometry accessors, when they know all three.
function worldOf(item: Item): { e: number; n: number; z: number } | null {
  const w = elementGeometry.peek().worldCoordOf?.(item.model.offset + item.localId);
  if (!w || w.E === undefined || w.N === undefined || w.Z === undefined) return null;
  return { e: w.E, n: w.N, z: w.Z };
}

function elementOf(item: Item, edits: EditStore, light: boolean, locale?: string): SelectedElement {
  const type = item.store.entities.getTypeName(item.localId);
  const schema = item.store.schemaVersion;
  const names = type ? cachedAttributeNames(schema, type) : null;
  return buildElement(
    {
      modelId: item.model.id,
      offset: item.model.offset,
      store: item.store,
      expressId: item.localId,
      attributeNames: names ?? null,
      typeAttributeNames: names ?? null,
      light,
      world: worldOf(item),
      ...(locale ? { locale } : {}),
    },
    edits,
  );
}

/** Builds the panel's data from what the stores hold now. */
export function buildPanelData(
  target: Target,
  edits: EditStore,
  typesWord: string,
  locale?: string,
): PanelData {
  switch (target.kind) {
    case 'none':
      return EMPTY_PANEL;
    case 'file':
      return {
        ...EMPTY_PANEL,
        fileInfo: buildFileInfo(target.model),
        modelPath: target.model.sourcePath,
        isIfcx: target.model.format === 'ifcx',
      };
    case 'element':
      return {
        ...EMPTY_PANEL,
        element: elementOf(target.item, edits, false, locale),
        modelPath: target.item.model.sourcePath,
        isIfcx: target.item.model.format === 'ifcx',
      };
    case 'multi':
      return {
        ...EMPTY_PANEL,
        multi: summarise(
          target.items.map((item) => elementOf(item, edits, true, locale)),
          typesWord,
        ),
      };
  }
}

/** The model stores a target reads (a native one carries the cache that fetching waits on). */
export function targetStores(target: Target): ModelStore[] {
  if (target.kind === 'element') return [target.item.store];
  if (target.kind === 'multi') return [...new Set(target.items.map((i) => i.store))];
  return [];
}

/**
 * Fetches what the target needs from the native side (nothing for other stores), the schema's
 * attribute names, then builds on data that no longer changes while it is read.
 */
export async function fetchPanelData(
  target: Target,
  edits: EditStore,
  typesWord: string,
  locale?: string,
): Promise<PanelData> {
  const items =
    target.kind === 'element' ? [target.item] : target.kind === 'multi' ? target.items : [];
  const byStore = new Map<ModelStore, number[]>();
  for (const item of items) {
    const list = byStore.get(item.store);
    if (list) list.push(item.localId);
    else byStore.set(item.store, [item.localId]);
  }
  const full = target.kind === 'element';
  await Promise.all([
    ...[...byStore].map(([store, ids]) =>
      prefetchNativeData(store, ids, {
        self: true,
        properties: true,
        quantities: true,
        materials: full,
        classifications: full,
        documents: full,
        types: true,
      }),
    ),
    ...items.map((item) => {
      const type = item.store.entities.getTypeName(item.localId);
      return type ? loadAttributeNames(item.store.schemaVersion, type) : null;
    }),
  ]);
  return readUntilStable(targetStores(target), () =>
    buildPanelData(target, edits, typesWord, locale),
  );
}
