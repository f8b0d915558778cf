// Bulk links of a document or an approval: one reference shared by every target (the selection,
// a class, or the filter result), written through the edit store so a single undo takes all of
// them back.

import { signal } from '@preact/signals';
import { editStore, type EditStore } from '../../data/edit_store';
import { filterResult } from '../../data/sync/filter_result';
import { pageModels, resolveGlobalId, type PageModel } from '../../data/sync/models';
import { selection, type SelectionState } from '../../data/stores/selection';

export type AssignKind = 'document' | 'approval';
export type AssignTarget = 'selected' | 'type' | 'filter';

export const DOCUMENT_FIELDS = [
  'location',
  'name',
  'identification',
  'description',
  'purpose',
  'intendedUse',
  'revision',
] as const;
export const APPROVAL_FIELDS = ['name', 'status', 'identifier', 'description'] as const;

export type DocumentFields = Record<(typeof DOCUMENT_FIELDS)[number], string>;
export type ApprovalFields = Record<(typeof APPROVAL_FIELDS)[number], string>;

export interface AssignState {
  kind: AssignKind;
  target: AssignTarget;
  type: string;
  document: DocumentFields;
  approval: ApprovalFields;
  busy: boolean;
  /** The count of the last assignment, shown for a few seconds. */
  lastCount: number | null;
}

const emptyDocument = (): DocumentFields =>
  Object.fromEntries(DOCUMENT_FIELDS.map((f) => [f, ''])) as DocumentFields;
const emptyApproval = (): ApprovalFields =>
  Object.fromEntries(APPROVAL_FIELDS.map((f) => [f, ''])) as ApprovalFields;

export function initialAssign(): AssignState {
  return {
    kind: 'document',
    target: 'selected',
    type: '',
    document: emptyDocument(),
    approval: emptyApproval(),
    busy: false,
    lastCount: null,
  };
}

export const assignState = signal<AssignState>(initialAssign());
export const LAST_COUNT_MS = 4000;

export type Targets = { ids: number[] } | { error: string };

/** The global ids the target names; the filter without a result is an error key. */
export function assignTargets(
  s: AssignState,
  models: readonly PageModel[],
  sel: SelectionState = selection.peek(),
  filterIds: readonly number[] | null = filterResult.peek().ids,
): Targets {
  if (s.target === 'selected') {
    if (sel.multi.length > 0) return { ids: [...sel.multi] };
    return { ids: sel.selectedId === null ? [] : [sel.selectedId] };
  }
  if (s.target === 'type') {
    const wanted = new Set([s.type.trim().toUpperCase()]);
    if (s.type.trim() === '') return { ids: [] };
    return { ids: models.flatMap((m) => m.store.idsOfTypes(wanted).map((id) => id + m.offset)) };
  }
  if (filterIds === null) return { error: 'associate.noFilterResult' };
  return { ids: [...filterIds] };
}

/** Why the assignment cannot run, as a translation key; null when it can. */
export function assignBlocker(
  s: AssignState,
  targets: Targets,
  models: readonly PageModel[],
): string | null {
  if (s.busy) return 'associate.busy';
  if (s.kind === 'document' ? s.document.location.trim() === '' : s.approval.name.trim() === '')
    return s.kind === 'document' ? 'associate.needLocation' : 'associate.needName';
  if ('error' in targets) return targets.error;
  if (targets.ids.length === 0) return 'associate.noTargets';
  for (const id of targets.ids)
    if (resolveGlobalId(id, models)?.model.format === 'ifcx') return 'associate.assignIfcx';
  return null;
}

function filled(fields: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(fields)) if (v.trim() !== '') out[k] = v.trim();
  return out;
}

/** Writes the link to every target as one undo step; the count written, or null when refused. */
export function runAssign(
  models: readonly PageModel[] = pageModels.peek(),
  store: EditStore = editStore,
  targets: Targets = assignTargets(assignState.peek(), models),
): number | null {
  const s = assignState.peek();
  if (assignBlocker(s, targets, models) !== null || 'error' in targets) return null;
  assignState.value = { ...s, busy: true };
  let count = 0;
  try {
    if (!store.editMode.peek()) store.beginEdit();
    const link = filled(s.kind === 'document' ? s.document : s.approval);
    count = store.group(() => {
      let n = 0;
      for (const id of targets.ids)
        if (s.kind === 'document' ? store.addDocumentLink(id, link) : store.addApproval(id, link))
          n += 1;
      return n;
    });
    store.syncNative();
  } catch (err) {
    console.warn('Association edit failed:', err);
    assignState.value = { ...assignState.peek(), busy: false };
    return null;
  }
  assignState.value = {
    ...assignState.peek(),
    busy: false,
    document: emptyDocument(),
    approval: emptyApproval(),
    lastCount: count,
  };
  return count;
}
