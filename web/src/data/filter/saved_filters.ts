// Saved filters: named rule lists kept in local storage, exported as JSON files and imported
// back. Every entry read from storage or a file passes the same check as a filter about to run,
// so a hand-edited or foreign file never brings a rule the engine would refuse.

import { signal } from '@preact/signals';
import { saveText } from '../../platform/saves';
import { parsePresetList } from '../preset_files';
import { assertValidRules, isValidRule, type Combinator, type FilterRule } from './rules';

export const SAVED_FILTERS_KEY = 'norvel:saved-filters:v1';
export const SAVED_FILTERS_VERSION = 2;
export const IMPORTED_SUFFIX = ' (imported)';

export interface SavedFilter {
  id: string;
  name: string;
  combinator: Combinator;
  rules: FilterRule[];
  respectHierarchy: boolean;
}

export type ImportResult =
  | { ok: true; added: number; rejected: number }
  | { ok: false; error: 'invalidJson' | 'invalidShape' };

/** A UUID, or "f_" + time + "_" + random text where the page has no UUIDs. */
export function newFilterId(): string {
  const uuid = globalThis.crypto?.randomUUID;
  if (typeof uuid === 'function') return uuid.call(globalThis.crypto);
  return `f_${Date.now()}_${Math.random().toString(36).slice(2, 10)}`;
}

function cloneRules(rules: readonly FilterRule[]): FilterRule[] {
  return JSON.parse(JSON.stringify(rules)) as FilterRule[];
}

export function filterName(name: unknown): string {
  const trimmed = typeof name === 'string' ? name.trim() : '';
  return trimmed === '' ? 'Filter' : trimmed;
}

/** A stored or imported entry as a saved filter, or null when it is malformed. */
export function normaliseFilter(raw: unknown): SavedFilter | null {
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return null;
  const r = raw as Record<string, unknown>;
  if (!Array.isArray(r.rules) || r.rules.length === 0) return null;
  if (!r.rules.every((rule) => isValidRule(rule))) return null;
  if (r.combinator !== undefined && r.combinator !== 'AND' && r.combinator !== 'OR') return null;
  if (r.respectHierarchy !== undefined && typeof r.respectHierarchy !== 'boolean') return null;
  return {
    id: typeof r.id === 'string' && r.id !== '' ? r.id : newFilterId(),
    name: filterName(r.name),
    combinator: r.combinator === 'OR' ? 'OR' : 'AND',
    rules: cloneRules(r.rules as FilterRule[]),
    respectHierarchy: r.respectHierarchy !== false,
  };
}

/** The file name of one exported filter. */
export function exportFileName(name: string): string {
  const safe = name.replace(/[^\p{L}\p{N}._-]+/gu, '_');
  return `${safe === '' ? 'filter' : safe}.filter.json`;
}

export function exportText(filters: readonly SavedFilter[]): string {
  return JSON.stringify({ version: SAVED_FILTERS_VERSION, filters }, null, 2);
}

/** The page's saved filters. */
export const savedFilters = signal<SavedFilter[]>([]);
/** The saved filter the panel shows, or null. */
export const currentFilterId = signal<string | null>(null);
/** How many stored entries were malformed at the last load. */
export const rejectedFilters = signal(0);

export function loadSavedFilters(): SavedFilter[] {
  let text: string | null = null;
  try {
    text = window.localStorage.getItem(SAVED_FILTERS_KEY);
  } catch (err) {
    console.warn('[saved-filters] could not read storage:', err);
  }
  let entries: unknown[] = [];
  if (text !== null) {
    try {
      const parsed = JSON.parse(text) as unknown;
      const list = Array.isArray(parsed)
        ? parsed
        : typeof parsed === 'object' && parsed !== null
          ? (parsed as { filters?: unknown }).filters
          : undefined;
      if (Array.isArray(list)) entries = list;
      else console.warn('[saved-filters] could not read storage:', 'unexpected shape');
    } catch (err) {
      console.warn('[saved-filters] could not read storage:', err);
    }
  }
  const filters: SavedFilter[] = [];
  let rejected = 0;
  for (const entry of entries) {
    const f = normaliseFilter(entry);
    if (!f) {
      rejected += 1;
      continue;
    }
    // Two entries under one id would edit each other: the later one gets its own.
    if (filters.some((other) => other.id === f.id)) f.id = newFilterId();
    filters.push(f);
  }
  if (rejected > 0)
    console.warn(`[saved-filters] ${rejected} stored filter(s) were malformed and skipped`);
  savedFilters.value = filters;
  rejectedFilters.value = rejected;
  if (currentFilterId.peek() !== null && !filters.some((f) => f.id === currentFilterId.peek()))
    currentFilterId.value = null;
  return filters;
}

function persist(filters: SavedFilter[]): void {
  savedFilters.value = filters;
  try {
    window.localStorage.setItem(
      SAVED_FILTERS_KEY,
      JSON.stringify({ version: SAVED_FILTERS_VERSION, filters }),
    );
  } catch (err) {
    console.warn('[saved-filters] could not write storage:', err);
  }
}

export function hasFilterName(name: string): boolean {
  const wanted = filterName(name).toLowerCase();
  return savedFilters.peek().some((f) => f.name.toLowerCase() === wanted);
}

/**
 * Saves the rules under `name`; with `id` the filter of that id is replaced. Throws "Invalid
 * filter rule" when the rules are empty or one is invalid.
 */
export function saveFilter(
  name: string,
  combinator: Combinator,
  rules: readonly FilterRule[],
  respectHierarchy: boolean,
  id?: string,
): SavedFilter {
  assertValidRules(rules);
  if (rules.length === 0) throw new Error('Invalid filter rule');
  const filter: SavedFilter = {
    id: id ?? newFilterId(),
    name: filterName(name),
    combinator,
    rules: cloneRules(rules),
    respectHierarchy,
  };
  const list = savedFilters.peek();
  const at = list.findIndex((f) => f.id === filter.id);
  persist(at >= 0 ? list.map((f, i) => (i === at ? filter : f)) : [...list, filter]);
  currentFilterId.value = filter.id;
  return filter;
}

export function deleteFilter(id: string): void {
  persist(savedFilters.peek().filter((f) => f.id !== id));
  if (currentFilterId.peek() === id) currentFilterId.value = null;
}

/** Reads a file's text and adds its filters with new ids; names already used get a suffix. */
export function importFilters(text: string): ImportResult {
  const parsed = parsePresetList(text, 'filters');
  if (!parsed.ok) return parsed;
  const next = [...savedFilters.peek()];
  let added = 0;
  let rejected = 0;
  for (const entry of parsed.list) {
    const f = normaliseFilter(entry);
    if (!f) {
      rejected += 1;
      continue;
    }
    const taken = next.some((other) => other.name.toLowerCase() === f.name.toLowerCase());
    next.push({ ...f, id: newFilterId(), name: taken ? f.name + IMPORTED_SUFFIX : f.name });
    added += 1;
  }
  if (added > 0) persist(next);
  return { ok: true, added, rejected };
}

/** Saves one filter as a file; resolves with the saved path, or null when cancelled. */
export function exportFilter(filter: SavedFilter): Promise<string | null> {
  return saveText(exportText([filter]), exportFileName(filter.name), 'application/json');
}

export function exportAllFilters(): Promise<string | null> {
  return saveText(exportText(savedFilters.peek()), 'filters.json', 'application/json');
}
