// The structure editor's form and its apply: the targets of the chosen scope, the records of
// natively opened models fetched first, then one operation as one undo step (base quantities
// run over several page tasks and write at the end).

import { signal } from '@preact/signals';
import { editStore, type EditStore } from '../../data/edit_store';
import { evaluateFilter } from '../../data/filter/evaluate';
import { savedFilters } from '../../data/filter/saved_filters';
import { prefetchNativeData } from '../../data/native_reader/reader';
import {
  computeBaseQuantities,
  type QtoMeshSource,
  type QtoReport,
} from '../../data/quantities/compute';
import { pageMeshSource } from '../../data/quantities/sources';
import { filterResult } from '../../data/sync/filter_result';
import { pageModels, resolveGlobalId, type PageModel } from '../../data/sync/models';
import { modelStoreOf } from '../../data/sync/store';
import { selection, type SelectionState } from '../../data/stores/selection';
import { errorText } from '../../platform/ipc';
import {
  initialInput,
  runOperation,
  type ErrorKey,
  type OperationInput,
  type OperationResult,
} from './operations';

export type Scope = 'type' | 'filter' | 'selected';

export interface StructureState {
  scope: Scope;
  /** The chosen IFC classes of the "type" scope. */
  types: string[];
  /** A saved filter of the "filter" scope; null takes the current filter result. */
  filterId: string | null;
  input: OperationInput;
  overwrite: boolean;
  busy: boolean;
  progress: { done: number; total: number } | null;
  error: ErrorKey | null;
  /** An operation's own failure, shown as its message. */
  failure: string | null;
  result: OperationResult | null;
  report: QtoReport | null;
}

export function initialStructure(): StructureState {
  return {
    scope: 'type',
    types: [],
    filterId: null,
    input: initialInput(),
    overwrite: false,
    busy: false,
    progress: null,
    error: null,
    failure: null,
    result: null,
    report: null,
  };
}

export const structureState = signal<StructureState>(initialStructure());

export function patchStructure(next: Partial<StructureState>): void {
  structureState.value = { ...structureState.peek(), ...next };
}

export function patchInput(next: Partial<OperationInput>): void {
  const s = structureState.peek();
  structureState.value = { ...s, input: { ...s.input, ...next } };
}

/** The global ids a scope names now; the saved filter's result is evaluated. */
export async function scopeTargets(
  s: StructureState,
  models: readonly PageModel[],
  sel: SelectionState = selection.peek(),
  current: readonly number[] | null = filterResult.peek().ids,
  edits: EditStore = editStore,
): Promise<number[]> {
  if (s.scope === 'type') {
    const wanted = new Set(s.types.map((t) => t.trim().toUpperCase()).filter((t) => t !== ''));
    if (wanted.size === 0) return [];
    // The class as edits leave it: a retyped element moves to its new class, and elements the
    // edits created or retyped into a chosen class join.
    const editedClass = (gid: number) => edits.typeOf(gid)?.toUpperCase() ?? null;
    const out = models
      .flatMap((m) => m.store.idsOfTypes(wanted).map((id) => id + m.offset))
      .filter((gid) => {
        const c = editedClass(gid);
        return (c === null || wanted.has(c)) && !edits.isDeleted(gid);
      });
    const seen = new Set(out);
    for (const gid of edits.modifiedGlobalIds()) {
      const c = editedClass(gid);
      if (!seen.has(gid) && c !== null && wanted.has(c) && !edits.isDeleted(gid)) out.push(gid);
    }
    return out;
  }
  if (s.scope === 'filter') {
    const saved = s.filterId ? savedFilters.peek().find((f) => f.id === s.filterId) : undefined;
    if (saved) {
      const found = await evaluateFilter(models, saved.rules, saved.combinator, {
        respectHierarchy: saved.respectHierarchy,
      });
      return found.map((m) => m.globalId);
    }
    return current ? [...current] : [];
  }
  if (sel.multi.length > 0) return [...sel.multi];
  if (sel.groupIds.length > 0) return [...sel.groupIds];
  return sel.selectedId === null ? [] : [sel.selectedId];
}

/** Fetches what the operations read of natively opened models' elements. */
export async function fetchTargetRecords(
  ids: readonly number[],
  models: readonly PageModel[],
): Promise<void> {
  const byModel = new Map<PageModel, number[]>();
  for (const id of ids) {
    const hit = resolveGlobalId(id, models);
    if (!hit) continue;
    const list = byModel.get(hit.model) ?? [];
    list.push(hit.localId);
    byModel.set(hit.model, list);
  }
  await Promise.all(
    [...byModel].map(([m, local]) => {
      const store = modelStoreOf(m.store);
      return store
        ? prefetchNativeData(store, local, {
            self: true,
            properties: true,
            quantities: true,
            types: true,
          })
        : null;
    }),
  );
}

export interface ApplyDeps {
  models?: () => readonly PageModel[];
  edits?: EditStore;
  meshes?: QtoMeshSource;
  targets?: (s: StructureState, models: readonly PageModel[]) => Promise<number[]>;
}

let preparing = false;

/** Runs the form's operation; ignored while one is being prepared. */
export async function applyStructure(deps: ApplyDeps = {}): Promise<void> {
  if (preparing || structureState.peek().busy) return;
  preparing = true;
  const modelsOf = deps.models ?? (() => pageModels.peek());
  const edits = deps.edits ?? editStore;
  patchStructure({
    busy: true,
    error: null,
    failure: null,
    result: null,
    report: null,
    progress: null,
  });
  try {
    const s = structureState.peek();
    const models = modelsOf();
    const ids = deps.targets
      ? [...(await deps.targets(s, models))]
      : await scopeTargets(s, models, selection.peek(), filterResult.peek().ids, edits);
    if (s.input.op === 'computeQto') {
      if (ids.length === 0) return patchStructure({ error: 'noTarget' });
      await fetchTargetRecords(ids, models);
      const out = await computeBaseQuantities(ids, s.overwrite, {
        models: modelsOf,
        meshes: deps.meshes ?? pageMeshSource(),
        store: edits,
        revision: () => edits.version.peek(),
        progress: (done, total) => patchStructure({ progress: { done, total } }),
      });
      if (!out.ok) return patchStructure({ failure: out.error });
      return patchStructure({
        report: out.report,
        result: { op: 'computeQto', count: out.report.elements },
      });
    }
    if (ids.length > 0 && s.input.op !== 'demesh') await fetchTargetRecords(ids, models);
    const out = runOperation(s.input, ids, models, edits);
    if (!out.ok) return patchStructure({ error: out.error });
    patchStructure({ result: out.result });
  } catch (err) {
    patchStructure({ failure: errorText(err) });
  } finally {
    preparing = false;
    patchStructure({ busy: false, progress: null });
  }
}
