// The filter panel's result and saved filters, shared from the left page (where the panel runs)
// to every other page. A following page keeps only the ids that fall in one of its loaded models,
// so a result computed for a scene this page has not caught up with never selects stray ids.

import { computed, signal } from '@preact/signals';
import { hubValue } from '../../platform/hub_keys';
import { t } from '../../translations';
import { onSceneReset, pageModels, type PageModel } from './models';

export interface FilterResult {
  ids: number[] | null;
  running: boolean;
  error: string | null;
}

export const EMPTY_FILTER_RESULT: FilterResult = { ids: null, running: false, error: null };

/** The page's filter result: the filter panel's own on the left, the hub's elsewhere. */
export const filterResult = signal<FilterResult>(EMPTY_FILTER_RESULT);
/** The saved filters (opaque here: the filter panel owns their shape). */
export const filterLibrary = signal<unknown>(null);
// The hub's result before restriction (following pages).
const remoteResult = signal<FilterResult>(EMPTY_FILTER_RESULT);

function asResult(v: unknown): FilterResult {
  if (typeof v !== 'object' || v === null) return EMPTY_FILTER_RESULT;
  const r = v as Record<string, unknown>;
  return {
    ids: Array.isArray(r.ids) ? r.ids.filter((x): x is number => typeof x === 'number') : null,
    running: r.running === true,
    error: typeof r.error === 'string' && r.error !== '' ? r.error : null,
  };
}

/** `ids` restricted to the ranges of loaded models (offset ≤ id ≤ offset + max express id). */
export function restrictToModels(ids: readonly number[], models: readonly PageModel[]): number[] {
  const ranges = models.map((m) => [m.offset, m.offset + m.maxExpressId] as const);
  return ids.filter((id) => ranges.some(([lo, hi]) => id >= lo && id <= hi));
}

function sameResult(a: FilterResult, b: FilterResult): boolean {
  if (a.running !== b.running || a.error !== b.error) return false;
  if (a.ids === b.ids) return true;
  if (!a.ids || !b.ids || a.ids.length !== b.ids.length) return false;
  return a.ids.every((id, i) => id === b.ids![i]);
}

/** Starts the filter sync: the left page publishes, the others follow. */
export function startFilterSync(publisher: boolean): () => void {
  const resultKey = hubValue<unknown>('filter.result');
  const libraryKey = hubValue<unknown>('filter.library');
  const stops: (() => void)[] = [];
  if (publisher) {
    let last: FilterResult = filterResult.peek();
    let lastLibrary = filterLibrary.peek();
    stops.push(
      filterResult.subscribe((r) => {
        if (sameResult(r, last)) return;
        last = r;
        resultKey.value = { ids: r.ids, running: r.running, error: r.error };
      }),
      filterLibrary.subscribe((l) => {
        if (l === lastLibrary) return;
        lastLibrary = l;
        libraryKey.value = l;
      }),
      onSceneReset(() => {
        filterResult.value = EMPTY_FILTER_RESULT;
      }),
    );
  } else {
    const restricted = computed<FilterResult>(() => {
      const r = remoteResult.value;
      return r.ids ? { ...r, ids: restrictToModels(r.ids, pageModels.value) } : r;
    });
    stops.push(
      resultKey.signal.subscribe((v) => {
        remoteResult.value = asResult(v);
      }),
      libraryKey.signal.subscribe((v) => {
        filterLibrary.value = v;
      }),
      restricted.subscribe((r) => {
        filterResult.value = r;
      }),
      onSceneReset(() => {
        remoteResult.value = EMPTY_FILTER_RESULT;
      }),
    );
  }
  return () => {
    for (const s of stops) s();
    filterResult.value = EMPTY_FILTER_RESULT;
    filterLibrary.value = null;
    remoteResult.value = EMPTY_FILTER_RESULT;
  };
}

export const IDS_RESULT_GROUP = 'ids-result';

/**
 * Shows the IDS panel's isolated results as the filter group "ids-result" (null removes it).
 * Other groups in `filter.groups` are kept as they are.
 */
export function setIdsResultGroup(ids: readonly number[] | null): void {
  const key = hubValue<unknown>('filter.groups');
  const groups = Array.isArray(key.value) ? (key.value as unknown[]) : [];
  const others = groups.filter(
    (g) =>
      !(typeof g === 'object' && g !== null && (g as { key?: unknown }).key === IDS_RESULT_GROUP),
  );
  key.value = ids
    ? [...others, { key: IDS_RESULT_GROUP, label: t('ids.title'), ids: [...ids] }]
    : others;
}
