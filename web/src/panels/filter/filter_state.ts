// The filter panel's state: the rules being edited, the run (one at a time: a new run cancels the
// one before, whose late result is dropped) and what it found. The result is published as the
// page's filter result, which the other pages follow.

import { computed, signal } from '@preact/signals';
import { evaluateFilter, type FilterHost, type FilterMatch } from '../../data/filter/evaluate';
import {
  defaultRule,
  INVALID_RULE_TEXT,
  type Combinator,
  type FilterRule,
  type RuleKind,
} from '../../data/filter/rules';
import { currentFilterId, savedFilters, type SavedFilter } from '../../data/filter/saved_filters';
import { isolationStore } from '../../data/stores/isolation';
import { selectionStore } from '../../data/stores/selection';
import { errorText } from '../../platform/ipc';
import { filterResult, restrictToModels } from '../../data/sync/filter_result';
import { pageModels } from '../../data/sync/models';
import { t } from '../../translations';

/** The isolation group the panel's results form. */
export const FILTER_GROUP_KEY = 'filter';

export const rules = signal<FilterRule[]>([defaultRule('ifcType')]);
export const combinator = signal<Combinator>('AND');
export const respectHierarchy = signal(true);
export const running = signal(false);
export const progress = signal<{ done: number; total: number } | null>(null);
export const matches = signal<FilterMatch[] | null>(null);
export const runError = signal<string | null>(null);

// Ids of a model removed since the run are not offered for selection or isolation.
export const resultIds = computed(() =>
  restrictToModels(matches.value?.map((m) => m.globalId) ?? [], pageModels.value),
);

let controller: AbortController | null = null;
let sequence = 0;

export function addRule(kind: RuleKind): void {
  rules.value = [...rules.value, defaultRule(kind)];
}

export function replaceRule(index: number, rule: FilterRule): void {
  rules.value = rules.value.map((r, i) => (i === index ? rule : r));
}

export function removeRule(index: number): void {
  rules.value = rules.value.filter((_, i) => i !== index);
}

function isAbort(err: unknown): boolean {
  return err instanceof Error || err instanceof DOMException
    ? (err as { name?: string }).name === 'AbortError'
    : false;
}

/** The message the panel shows for a failed run. */
export function errorMessage(text: string): string {
  return text === INVALID_RULE_TEXT ? t('filter.invalidRule') : text;
}

/** Runs the rules over the page's models; resolves when this run is over. */
export async function runFilter(host: FilterHost = {}): Promise<void> {
  controller?.abort();
  const mine = new AbortController();
  controller = mine;
  const request = ++sequence;
  running.value = true;
  runError.value = null;
  progress.value = null;
  filterResult.value = { ids: filterResult.peek().ids, running: true, error: null };
  try {
    const found = await evaluateFilter(pageModels.peek(), rules.peek(), combinator.peek(), {
      ...host,
      respectHierarchy: respectHierarchy.peek(),
      signal: mine.signal,
      onProgress: (done, total) => {
        if (request === sequence) progress.value = { done, total };
      },
    });
    if (request !== sequence) return;
    matches.value = found;
    filterResult.value = { ids: found.map((m) => m.globalId), running: false, error: null };
  } catch (err) {
    if (request !== sequence) return;
    if (isAbort(err)) {
      filterResult.value = { ids: filterResult.peek().ids, running: false, error: null };
    } else {
      const text = errorText(err);
      runError.value = text;
      matches.value = null;
      filterResult.value = { ids: null, running: false, error: text };
    }
  } finally {
    if (request === sequence) {
      running.value = false;
      controller = null;
    }
  }
}

export function cancelFilter(): void {
  controller?.abort();
}

export function selectResults(): void {
  selectionStore.selectMany(resultIds.value);
}

/**
 * Shows the current result alone, in place of any other isolation. It never toggles: after a new
 * run the same button isolates the new result instead of ending the old one; "Show all" or
 * "Clear filters" end it.
 */
export function isolateResults(): void {
  const ids = resultIds.value;
  if (ids.length === 0) return;
  const name = savedFilters.value.find((f) => f.id === currentFilterId.value)?.name;
  isolationStore.set([{ key: FILTER_GROUP_KEY, ids, label: name ?? t('filter.title') }]);
}

export function loadIntoEditor(filter: SavedFilter): void {
  rules.value = JSON.parse(JSON.stringify(filter.rules)) as FilterRule[];
  combinator.value = filter.combinator;
  respectHierarchy.value = filter.respectHierarchy;
  currentFilterId.value = filter.id;
}

/** Drops the run and its result: the scene they were computed for is gone. */
export function clearResults(): void {
  controller?.abort();
  controller = null;
  sequence += 1;
  running.value = false;
  progress.value = null;
  matches.value = null;
  runError.value = null;
}

/** Back to a fresh editor with nothing found (tests, scene reset). */
export function resetFilterPanel(): void {
  controller?.abort();
  controller = null;
  sequence += 1;
  rules.value = [defaultRule('ifcType')];
  combinator.value = 'AND';
  respectHierarchy.value = true;
  running.value = false;
  progress.value = null;
  matches.value = null;
  runError.value = null;
}
