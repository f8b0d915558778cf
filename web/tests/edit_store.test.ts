// The edit store of this build: nothing is edited, every write is kept as asked and refused, and
// deletions are the native edit document's.

import { afterEach, expect, test, vi } from 'vitest';
import { editStore, recordedEdits } from '../src/data/edit_store';
import { editState, resetEditState } from '../src/platform/edit_state';

afterEach(() => {
  recordedEdits.value = [];
  resetEditState();
  vi.restoreAllMocks();
});

test('writes are recorded and refused, and reads still say "not edited"', () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  expect(editStore.editingAvailable).toBe(false);
  expect(editStore.setProperty(40, 'Pset_WallCommon', 'LoadBearing', true, 3)).toBe(false);
  expect(editStore.setAttribute(40, 'Name', 'New')).toBe(false);
  editStore.beginEdit();
  expect(recordedEdits.value).toEqual([
    { op: 'setProperty', args: [40, 'Pset_WallCommon', 'LoadBearing', true, 3] },
    { op: 'setAttribute', args: [40, 'Name', 'New'] },
    { op: 'beginEdit', args: [] },
  ]);
  expect(console.warn).toHaveBeenCalledWith(
    '[edit-store] setProperty is not available in this build; nothing was changed',
  );
  expect(editStore.nameOf(40)).toBeNull();
  expect(editStore.attributeOverride(40, 'Name')).toBeNull();
  expect(editStore.hasChanges()).toBe(false);
});

test("deleted elements are the native edit document's, and descendants skip them", () => {
  editState().document.value = { ...editState().document.value, deleted: [11] };
  expect(editStore.isDeleted(11)).toBe(true);
  expect(editStore.isDeleted(10)).toBe(false);
  const children: Record<number, number[]> = { 1: [10, 11], 11: [12], 12: [1] };
  expect(editStore.effectiveDescendants(1, (id) => children[id] ?? []).sort()).toEqual([10, 12]);
});
