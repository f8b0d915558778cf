// The matrix and the run settings as a reusable template file. An imported template is checked
// whole before anything changes: one bad field and the panel keeps what it had.

import { inBounds } from './settings';
import type { ClashStore } from './store';
import type { ClashMode, ClashSettings, Pair, PairSeverity, Section, SectionSource } from './types';
import { PAIR_SEVERITIES, pairKey } from './types';

export const TEMPLATE_FILE_NAME = 'clash-template.json';
export const INVALID_TEMPLATE = 'Invalid clash template';
export const MAX_TEMPLATE_SECTIONS = 60;
/** Every pair of 60 sections, a section with itself included. */
export const MAX_TEMPLATE_PAIRS = 1830;
export const MAX_SECTION_NAME = 100;

type TemplateSettings = Pick<
  ClashSettings,
  | 'mode'
  | 'tolerance'
  | 'clearance'
  | 'minDepth'
  | 'reportTouch'
  | 'compositeClashes'
  | 'clusterEpsilon'
>;

export interface ClashTemplate {
  version: 1;
  duplicateMode: boolean;
  sections: Section[];
  pairs: Pair[];
  settings: TemplateSettings;
}

const SOURCES: readonly SectionSource[] = ['types', 'filter', 'model', 'tag'];
const MODES: readonly ClashMode[] = ['hard', 'clearance'];

export function templateOf(
  store: Pick<ClashStore, 'matrix' | 'duplicateMode' | 'settings'>,
): ClashTemplate {
  const s = store.settings.peek();
  const m = store.matrix.peek();
  return {
    version: 1,
    duplicateMode: store.duplicateMode.peek(),
    sections: m.sections.map((x) => ({ ...x })),
    pairs: m.pairs.map((x) => ({ ...x })),
    settings: {
      mode: s.mode,
      tolerance: s.tolerance,
      clearance: s.clearance,
      minDepth: s.minDepth,
      reportTouch: s.reportTouch,
      compositeClashes: s.compositeClashes,
      clusterEpsilon: s.clusterEpsilon,
    },
  };
}

export function templateText(
  store: Pick<ClashStore, 'matrix' | 'duplicateMode' | 'settings'>,
): string {
  return JSON.stringify(templateOf(store), null, 2);
}

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

class Invalid extends Error {}

function need(ok: boolean): asserts ok {
  if (!ok) throw new Invalid();
}

/** A number within the setting's bounds, as the settings store keeps them. */
function within(
  name: 'tolerance' | 'clearance' | 'minDepth' | 'clusterEpsilon',
  v: unknown,
): number {
  need(inBounds(name, v));
  return v as number;
}

function optionalText(o: Record<string, unknown>, k: string): string | undefined {
  const v = o[k];
  need(v === undefined || typeof v === 'string');
  return v as string | undefined;
}

function readSection(v: unknown, ids: Set<string>): Section {
  need(isObject(v));
  const { id, name, source, selector } = v;
  need(typeof id === 'string' && id !== '' && !id.includes('|') && !ids.has(id));
  ids.add(id as string);
  need(typeof name === 'string');
  const trimmed = (name as string).trim();
  need(trimmed !== '' && trimmed.length <= MAX_SECTION_NAME);
  need(SOURCES.includes(source as SectionSource));
  need(typeof selector === 'string');
  need(source !== 'types' || (selector as string).trim() !== '');
  const out: Section = {
    id: id as string,
    name: trimmed,
    source: source as SectionSource,
    selector: selector as string,
  };
  for (const k of ['filterId', 'modelId', 'modelName', 'tag'] as const) {
    const t = optionalText(v, k);
    if (t !== undefined) out[k] = t;
  }
  return out;
}

function readPair(v: unknown, ids: Set<string>, keys: Set<string>): Pair {
  need(isObject(v));
  const { a, b, severity, mode, tolerance, clearance } = v;
  need(typeof a === 'string' && ids.has(a) && typeof b === 'string' && ids.has(b));
  const key = pairKey(a as string, b as string);
  need(!keys.has(key));
  keys.add(key);
  need(PAIR_SEVERITIES.includes(severity as PairSeverity));
  const out: Pair = { a: a as string, b: b as string, severity: severity as PairSeverity };
  if (mode !== undefined) {
    need(MODES.includes(mode as ClashMode));
    out.mode = mode as ClashMode;
  }
  if (tolerance !== undefined) out.tolerance = within('tolerance', tolerance);
  if (clearance !== undefined) out.clearance = within('clearance', clearance);
  return out;
}

function readTemplate(doc: unknown): ClashTemplate {
  need(isObject(doc) && doc['version'] === 1 && typeof doc['duplicateMode'] === 'boolean');
  const { sections, pairs, settings } = doc;
  need(Array.isArray(sections) && sections.length <= MAX_TEMPLATE_SECTIONS);
  need(Array.isArray(pairs) && pairs.length <= MAX_TEMPLATE_PAIRS);
  const ids = new Set<string>();
  const readSections = (sections as unknown[]).map((s) => readSection(s, ids));
  const keys = new Set<string>();
  const readPairs = (pairs as unknown[]).map((p) => readPair(p, ids, keys));
  need(isObject(settings));
  const s = settings as Record<string, unknown>;
  need(MODES.includes(s['mode'] as ClashMode));
  need(typeof s['reportTouch'] === 'boolean' && typeof s['compositeClashes'] === 'boolean');
  return {
    version: 1,
    duplicateMode: doc['duplicateMode'] as boolean,
    sections: readSections,
    pairs: readPairs,
    settings: {
      mode: s['mode'] as ClashMode,
      tolerance: within('tolerance', s['tolerance']),
      clearance: within('clearance', s['clearance']),
      minDepth: within('minDepth', s['minDepth']),
      reportTouch: s['reportTouch'] as boolean,
      compositeClashes: s['compositeClashes'] as boolean,
      clusterEpsilon: within('clusterEpsilon', s['clusterEpsilon']),
    },
  };
}

export type TemplateOutcome =
  { ok: true; template: ClashTemplate } | { ok: false; message: string };

export function parseTemplate(text: string): TemplateOutcome {
  try {
    return { ok: true, template: readTemplate(JSON.parse(text)) };
  } catch {
    return { ok: false, message: INVALID_TEMPLATE };
  }
}

/** Replaces the matrix, the duplicate switch and the template's settings, and drops the current
 * result; an invalid template changes nothing. */
export function importTemplate(
  store: Pick<ClashStore, 'matrix' | 'duplicateMode' | 'settings' | 'result'>,
  text: string,
): TemplateOutcome {
  const r = parseTemplate(text);
  if (!r.ok) return r;
  const t = r.template;
  store.matrix.value = { sections: t.sections, pairs: t.pairs };
  store.duplicateMode.value = t.duplicateMode;
  store.settings.value = { ...store.settings.peek(), ...t.settings };
  store.result.value = null;
  return r;
}
