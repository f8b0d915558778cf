// The clash settings and the rule matrix in local storage. Reads never fail: broken or foreign
// values fall back to defaults; saves report why they did not happen.

import { DEFAULT_SETTINGS } from './store';
import type {
  ClashMode,
  ClashSettings,
  GroupBy,
  Matrix,
  Pair,
  PairSeverity,
  SaveResult,
  Section,
  SectionSource,
} from './types';
import { PAIR_SEVERITIES } from './types';

export const SETTINGS_KEY = 'ifcviewer.clash.settings';
export const MATRIX_KEY = 'ifcviewer.clash.matrix';
export const MAX_SECTIONS = 60;

/** Inclusive bounds of the numeric settings. */
export const BOUNDS = {
  tolerance: [0, 1],
  clearance: [0, 5],
  clusterEpsilon: [0.01, 50],
  cropMargin: [0.05, 50],
  minDepth: [0, 1],
} as const satisfies Record<string, readonly [number, number]>;

type Numeric = keyof typeof BOUNDS;

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function readJson(store: Storage | null, key: string): unknown {
  if (!store) return null;
  try {
    const text = store.getItem(key);
    return text === null ? null : (JSON.parse(text) as unknown);
  } catch {
    return null;
  }
}

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

/** A finite number within its bounds, else the default. */
export function clampSetting(name: Numeric, v: unknown): number {
  if (typeof v !== 'number' || !Number.isFinite(v)) return DEFAULT_SETTINGS[name];
  const [lo, hi] = BOUNDS[name];
  return Math.min(hi, Math.max(lo, v));
}

export function inBounds(name: Numeric, v: unknown): boolean {
  const [lo, hi] = BOUNDS[name];
  return typeof v === 'number' && Number.isFinite(v) && v >= lo && v <= hi;
}

/** Settings from any value: each field checked on its own. */
export function normalizeSettings(raw: unknown): ClashSettings {
  const s = isObject(raw) ? raw : {};
  const bool = (k: keyof ClashSettings): boolean =>
    typeof s[k] === 'boolean' ? (s[k] as boolean) : (DEFAULT_SETTINGS[k] as boolean);
  const groupBy: GroupBy =
    s.groupBy === 'rule' || s.groupBy === 'typePair' || s.groupBy === 'severity'
      ? s.groupBy
      : DEFAULT_SETTINGS.groupBy;
  return {
    mode: s.mode === 'clearance' ? 'clearance' : 'hard',
    tolerance: clampSetting('tolerance', s.tolerance),
    clearance: clampSetting('clearance', s.clearance),
    clusterEpsilon: clampSetting('clusterEpsilon', s.clusterEpsilon),
    reportTouch: bool('reportTouch'),
    compositeClashes: bool('compositeClashes'),
    groupBy,
    cropOnFocus: bool('cropOnFocus'),
    cropMargin: clampSetting('cropMargin', s.cropMargin),
    showRegionBox: bool('showRegionBox'),
    minDepth: clampSetting('minDepth', s.minDepth),
  };
}

export function loadSettings(store: Storage | null = storage()): ClashSettings {
  const doc = readJson(store, SETTINGS_KEY);
  return normalizeSettings(isObject(doc) ? doc.settings : null);
}

function isQuota(err: unknown): boolean {
  const name = (err as { name?: unknown } | null)?.name;
  return name === 'QuotaExceededError' || name === 'NS_ERROR_DOM_QUOTA_REACHED';
}

function write(
  store: Storage | null,
  key: string,
  value: unknown,
  serializeText: string,
  quotaText: string,
): SaveResult {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    return { ok: false, reason: 'serialize', message: serializeText };
  }
  if (!store) return { ok: false, reason: 'quota', message: quotaText };
  try {
    store.setItem(key, text);
    return { ok: true };
  } catch (err) {
    return isQuota(err)
      ? { ok: false, reason: 'quota', message: quotaText }
      : { ok: false, reason: 'serialize', message: serializeText };
  }
}

export function saveSettings(
  settings: ClashSettings,
  store: Storage | null = storage(),
): SaveResult {
  return write(
    store,
    SETTINGS_KEY,
    { schemaVersion: 1, settings: normalizeSettings(settings) },
    'Could not serialize clash settings.',
    'Storage is full — settings were not saved.',
  );
}

const SOURCES: readonly SectionSource[] = ['types', 'filter', 'model', 'tag'];

function normalizeSection(raw: unknown): Section | null {
  if (!isObject(raw)) return null;
  const id = typeof raw.id === 'string' ? raw.id : '';
  const name = typeof raw.name === 'string' ? raw.name.trim() : '';
  if (!id || !name) return null;
  const source = SOURCES.includes(raw.source as SectionSource)
    ? (raw.source as SectionSource)
    : 'types';
  const out: Section = {
    id,
    name,
    source,
    selector: typeof raw.selector === 'string' ? raw.selector : '',
  };
  for (const k of ['filterId', 'modelId', 'modelName', 'tag'] as const)
    if (typeof raw[k] === 'string') out[k] = raw[k] as string;
  return out;
}

function normalizePair(raw: unknown, ids: ReadonlySet<string>): Pair | null {
  if (!isObject(raw)) return null;
  const a = raw.a;
  const b = raw.b;
  if (typeof a !== 'string' || typeof b !== 'string' || !ids.has(a) || !ids.has(b)) return null;
  const severity = PAIR_SEVERITIES.includes(raw.severity as PairSeverity)
    ? (raw.severity as PairSeverity)
    : 'off';
  const out: Pair = { a, b, severity };
  if (raw.mode === 'hard' || raw.mode === 'clearance') out.mode = raw.mode as ClashMode;
  if (inBounds('tolerance', raw.tolerance)) out.tolerance = raw.tolerance as number;
  if (inBounds('clearance', raw.clearance)) out.clearance = raw.clearance as number;
  return out;
}

/** A pair worth keeping: switched on, or carrying its own mode, tolerance or clearance. */
export function pairMatters(p: Pair): boolean {
  return (
    p.severity !== 'off' ||
    p.mode !== undefined ||
    p.tolerance !== undefined ||
    p.clearance !== undefined
  );
}

export function normalizeMatrix(raw: unknown): Matrix {
  const doc = isObject(raw) ? raw : {};
  const sections: Section[] = [];
  const ids = new Set<string>();
  for (const s of Array.isArray(doc.sections) ? doc.sections : []) {
    const section = normalizeSection(s);
    if (!section || ids.has(section.id) || sections.length >= MAX_SECTIONS) continue;
    ids.add(section.id);
    sections.push(section);
  }
  const pairs: Pair[] = [];
  const seen = new Set<string>();
  for (const p of Array.isArray(doc.pairs) ? doc.pairs : []) {
    const pair = normalizePair(p, ids);
    if (!pair) continue;
    const key = pair.a <= pair.b ? `${pair.a}|${pair.b}` : `${pair.b}|${pair.a}`;
    if (seen.has(key)) continue;
    seen.add(key);
    pairs.push(pair);
  }
  return { sections, pairs };
}

export function loadMatrix(store: Storage | null = storage()): Matrix {
  return normalizeMatrix(readJson(store, MATRIX_KEY));
}

export function saveMatrix(matrix: Matrix, store: Storage | null = storage()): SaveResult {
  if (matrix.sections.length > MAX_SECTIONS)
    return { ok: false, reason: 'too_many', message: `Max ${MAX_SECTIONS} sections.` };
  return write(
    store,
    MATRIX_KEY,
    { schemaVersion: 1, sections: matrix.sections, pairs: matrix.pairs.filter(pairMatters) },
    'Could not serialize clash matrix.',
    'Storage is full — the matrix was not saved.',
  );
}
