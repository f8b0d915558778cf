// Deleting elements from the web viewer's page: the Delete key asks for a confirmation of the
// multi-selection (else the selected element), and confirming deletes them with their
// descendants as one edit group. The edits themselves belong to the edit store; the canvas hands
// in what it needs as collaborators.

import { signal, type ReadonlySignal } from '@preact/signals';
import { selectedIds, selection, selectionStore } from '../../data/stores/selection';
import { isTextEntry } from '../../platform/shortcuts';

/** What keeps the Delete key from asking: an editor that uses the key for its own selection,
 *  or a build that cannot delete. */
export interface DeleteKeyState {
  markupShapeSelected(): boolean;
  measurementSelected(): boolean;
  /** Called for a press that would ask; true when deleting is not possible here and the user
   *  has been told so, so no confirmation promising a removal opens. */
  refuseDeleting?(): boolean;
}

export interface DeleteDeps {
  /** Resolves once the viewer can change its scene. */
  whenReady(): Promise<void>;
  descendants(id: number): readonly number[];
  /** Deletes every id in one edit group (undone together). */
  deleteEntities(ids: readonly number[]): void;
  /** Drops the ids from the drawn scene and the pick geometry. */
  markDeletedInScene(ids: readonly number[]): void;
  refreshVisibility(): void;
  requestRender(): void;
}

type KeyLike = Pick<KeyboardEvent, 'key' | 'defaultPrevented' | 'target'>;

/** The ids the confirmation is pending for; null while none is open. */
const pending = signal<number[] | null>(null);
export const pendingDeletion: ReadonlySignal<number[] | null> = pending;

/** The ids a Delete press asks to delete, or null when the press is not for deleting. */
export function deleteKeyTargets(e: KeyLike, state: DeleteKeyState): number[] | null {
  if (e.key !== 'Delete' || e.defaultPrevented || pending.peek() !== null) return null;
  if (isTextEntry(e.target) || isTextEntry(document.activeElement)) return null;
  if (state.markupShapeSelected() || state.measurementSelected()) return null;
  const ids = selectedIds(selection.peek());
  return ids.length > 0 ? [...ids] : null;
}

/** Asks the confirmation for `ids` (a panel's delete action); nothing while one is open. */
export function requestDeletion(ids: readonly number[]): void {
  if (pending.peek() !== null || ids.length === 0) return;
  pending.value = [...ids];
}

export function cancelDeletion(): void {
  pending.value = null;
}

/** The page's Delete and Escape keys; returns the function that stops listening. */
export function installDeleteKeys(state: DeleteKeyState, target: Document = document): () => void {
  const onKey = (e: KeyboardEvent): void => {
    if (e.key === 'Escape') {
      if (e.defaultPrevented) return;
      if (pending.peek() !== null) cancelDeletion();
      else if (isTextEntry(e.target)) return;
      else selectionStore.clear();
      e.preventDefault();
      return;
    }
    const ids = deleteKeyTargets(e, state);
    if (ids === null) return;
    e.preventDefault();
    if (state.refuseDeleting?.()) return;
    pending.value = ids;
  };
  target.addEventListener('keydown', onKey);
  return () => target.removeEventListener('keydown', onKey);
}

/** Deletes the pending ids with their descendants; the confirmation closes at once. */
export async function confirmDeletion(deps: DeleteDeps): Promise<number[]> {
  const ids = pending.peek();
  pending.value = null;
  if (ids === null) return [];
  await deps.whenReady();
  const all = new Set<number>();
  for (const id of ids) {
    all.add(id);
    for (const d of deps.descendants(id)) all.add(d);
  }
  const list = [...all];
  deps.deleteEntities(list);
  deps.markDeletedInScene(list);
  selectionStore.clear();
  deps.refreshVisibility();
  deps.requestRender();
  return list;
}
