// The page's edit store as the panels reach it: one store per page (data/edit/), read and written
// through `editStore`, whose every member answers with the page's current store. It is a plain
// object, so a test can copy it and replace a few members.

import { PageEditStore, currentEditStore, type EditStore } from './edit/edit_store';

export type { EditStore, TreeEditAccessor, EditSnapshot } from './edit/edit_store';
export { NO_PLACEMENT_ROUTE } from './edit/edit_store';

const FIELDS = [
  'editingAvailable',
  'version',
  'editMode',
  'undoDepth',
  'redoDepth',
  'deletedIds',
] as const;

function delegate(): EditStore {
  const out: Record<string, unknown> = {};
  for (const name of Object.getOwnPropertyNames(PageEditStore.prototype)) {
    const d = Object.getOwnPropertyDescriptor(PageEditStore.prototype, name);
    if (name === 'constructor' || typeof d?.value !== 'function') continue;
    out[name] = (...args: unknown[]) =>
      (currentEditStore() as unknown as Record<string, (...a: unknown[]) => unknown>)[name]!(
        ...args,
      );
  }
  for (const name of FIELDS)
    Object.defineProperty(out, name, { enumerable: true, get: () => currentEditStore()[name] });
  return out as unknown as EditStore;
}

/** The one edit store of the page. */
export const editStore: EditStore = delegate();
