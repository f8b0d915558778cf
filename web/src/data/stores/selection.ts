// The page's selection, shared with every other web view through hub key "selection". A local
// change is sent only when its JSON text differs from the last value seen, so a value that came
// from the hub is not echoed back; a value from the hub replaces the local state.

import { computed, signal } from '@preact/signals';
import { hubKeysGeneration, hubValue } from '../../platform/hub_keys';

export interface SelectionState {
  selectedId: number | null;
  multi: number[];
  groupIds: number[];
  frameSeq: number;
  selectedFileModelId: string | null;
}

export const EMPTY_SELECTION: SelectionState = {
  selectedId: null,
  multi: [],
  groupIds: [],
  frameSeq: 0,
  selectedFileModelId: null,
};

function ids(v: unknown): number[] {
  return Array.isArray(v) ? v.filter((x): x is number => typeof x === 'number') : [];
}

/** Reads a hub value leniently: anything malformed reads as no selection. */
export function parseSelection(v: unknown): SelectionState {
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return EMPTY_SELECTION;
  const r = v as Record<string, unknown>;
  return {
    selectedId: typeof r.selectedId === 'number' ? r.selectedId : null,
    multi: ids(r.multi),
    groupIds: ids(r.groupIds),
    frameSeq: typeof r.frameSeq === 'number' ? r.frameSeq : 0,
    selectedFileModelId: typeof r.selectedFileModelId === 'string' ? r.selectedFileModelId : null,
  };
}

const hub = () => {
  void hubKeysGeneration.value;
  return hubValue<unknown>('selection');
};

/** The current selection, reactive. */
export const selection = computed(() => parseSelection(hub().value));

/** The element under the pointer; this page only. */
export const hoveredId = signal<number | null>(null);

function write(next: SelectionState): void {
  const h = hub();
  if (JSON.stringify(parseSelection(h.signal.peek())) === JSON.stringify(next)) return;
  h.value = next;
}

function current(): SelectionState {
  return parseSelection(hub().signal.peek());
}

/** Every selected id: the multi-selection, else the primary with its group. */
export function selectedIds(s: SelectionState = selection.value): number[] {
  if (s.multi.length > 0) return s.multi;
  const out = s.selectedId === null ? [] : [s.selectedId];
  return [...new Set([...out, ...s.groupIds])];
}

export const selectionStore = {
  select(id: number | null): void {
    write({ ...current(), selectedId: id, multi: [], groupIds: [], selectedFileModelId: null });
  },

  toggleMulti(id: number): void {
    const s = current();
    const set = s.multi.length > 0 ? [...s.multi] : s.selectedId === null ? [] : [s.selectedId];
    const at = set.indexOf(id);
    if (at >= 0) set.splice(at, 1);
    else set.push(id);
    if (set.length === 0) return this.select(null);
    if (set.length === 1) return this.select(set[0]!);
    // Toggling one off keeps the primary when it stays selected.
    const kept = s.selectedId !== null && set.includes(s.selectedId) ? s.selectedId : set[0]!;
    const primary = at >= 0 ? kept : id;
    write({ ...s, selectedId: primary, multi: set, groupIds: [], selectedFileModelId: null });
  },

  selectGroup(id: number, members: readonly number[]): void {
    write({
      ...current(),
      selectedId: id,
      multi: [],
      groupIds: [...members],
      selectedFileModelId: null,
    });
  },

  selectMany(list: readonly number[]): void {
    const unique = [...new Set(list)];
    if (unique.length === 0) return this.select(null);
    if (unique.length === 1) return this.select(unique[0]!);
    write({
      ...current(),
      selectedId: unique[0]!,
      multi: unique,
      groupIds: [],
      selectedFileModelId: null,
    });
  },

  addMany(list: readonly number[]): void {
    if (list.length === 0) return;
    const merged = [...new Set([...selectedIds(current()), ...list])];
    if (merged.length === 1) return this.select(merged[0]!);
    write({
      ...current(),
      selectedId: list[list.length - 1]!,
      multi: merged,
      groupIds: [],
      selectedFileModelId: null,
    });
  },

  removeMany(list: readonly number[]): void {
    const drop = new Set(list);
    const rest = selectedIds(current()).filter((id) => !drop.has(id));
    this.selectMany(rest);
  },

  selectFile(modelId: string): void {
    write({ ...EMPTY_SELECTION, frameSeq: current().frameSeq, selectedFileModelId: modelId });
  },

  /** Drops every selected id in [first, last]: used when a model is removed. */
  pruneRange(first: number, last: number): void {
    const s = current();
    const keep = (id: number) => id < first || id > last;
    const primary = s.selectedId !== null && keep(s.selectedId) ? s.selectedId : null;
    const multi = s.multi.filter(keep);
    const groupIds = primary === null ? [] : s.groupIds.filter(keep);
    if (multi.length === 1) {
      write({ ...s, selectedId: multi[0]!, multi: [], groupIds: [] });
      return;
    }
    write({
      ...s,
      selectedId: primary ?? multi[0] ?? null,
      multi: multi.length > 1 ? multi : [],
      groupIds,
    });
  },

  /** Asks the viewer to frame the selection. */
  requestFrame(): void {
    const s = current();
    write({ ...s, frameSeq: s.frameSeq + 1 });
  },

  clear(): void {
    write({ ...EMPTY_SELECTION, frameSeq: current().frameSeq });
  },
};
