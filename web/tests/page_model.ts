// One model as the hub lists it, and as a page's replica holds it once loaded, for the tests of
// the syncs that read the page's models. The defaults are one small IFC file of the first scene.

import type { ModelRecord, PageModel } from '../src/data/sync/models';
import { EntityListStore } from '../src/data/sync/store';

export function pageModel(over: Partial<PageModel> = {}): PageModel {
  const store = over.store ?? new EntityListStore('IFC4', []);
  return {
    id: 'm0',
    modelIndex: 0,
    name: 'a.ifc',
    format: 'step',
    store,
    meshIds: new Set(store.geometryIds()),
    offset: 0,
    maxExpressId: 100_000,
    reservedMaxExpressId: 0,
    sourcePath: '/m/a.ifc',
    modelTag: '',
    nativeRevision: 0,
    fileSizeBytes: null,
    geometryComplete: false,
    ...over,
  };
}

/** The hub's record of model `id` (key "models"). */
export function modelRecord(id: string, over: Partial<ModelRecord> = {}): ModelRecord {
  return {
    id,
    scene: 1,
    name: `${id}.ifc`,
    path: `/m/${id}.ifc`,
    offset: 0,
    maxExpressId: 99,
    fileSizeMb: 1,
    revision: 0,
    tag: '',
    hiddenOnLoad: false,
    modelIndex: 0,
    ...over,
  };
}
