// One model as a page's replica holds it, for the syncs that read the page's models. The
// defaults are a small loaded IFC file whose meshes are the store's geometry ids.

import type { PageModel } from '../src/shell/sync/models';
import { EntityListStore } from '../src/shell/sync/store';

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
