// The native layout page's simplification route: the desktop's command, the page's models and
// its edit store, and the mirror of the shared edit document every native page installs.

import { computed } from '@preact/signals';
import { editStore } from '../edit_store';
import { editState } from '../../platform/edit_state';
import { invoke } from '../../platform/ipc';
import { pageModels } from '../sync/models';
import { mirrorDemeshed, type NativeRouteDeps } from './native_route';

export const nativeRoute: NativeRouteDeps = {
  models: () => pageModels.peek().map((m) => ({ id: m.id, offset: m.offset })),
  demesh: (ids, level) => invoke('native_demesh', { ids, level }),
  record: (ids, level, counts) => editStore.applyDemeshGeometry(ids, level, counts),
  restore: (ids) => editStore.revertDemesh(ids),
};

/** In a native page: the levels and the saved triangles follow the shared edit document.
 *  `search` is the page's query, which decides whether the page's edit replica is active. */
export function installDemeshMirror(search: string = window.location.search): () => void {
  const replica = editState(search);
  return mirrorDemeshed(computed(() => replica.document.value.snapshot));
}
