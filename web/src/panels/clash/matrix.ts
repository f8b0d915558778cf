// Editing the rule matrix: sections and pair severities. Every change saves the matrix and clears
// the current result, whose clashes no longer answer the matrix shown.

import { t } from '../../translations';
import { defaultMatrix } from './selectors';
import { MAX_SECTIONS, pairMatters, saveMatrix } from './settings';
import type { ClashStore } from './store';
import type { Matrix, Pair, PairSeverity, SaveResult, Section, SectionSource } from './types';
import { pairKey } from './types';

export type EditResult = { ok: true; section?: Section } | { ok: false; message: string };

export interface SectionDraft {
  name: string;
  source: SectionSource;
  selector?: string;
  filterId?: string;
  modelId?: string;
  modelName?: string;
  tag?: string;
}

function newSectionId(): string {
  const uuid =
    typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function'
      ? crypto.randomUUID()
      : `${Date.now().toString(16)}-${Math.random().toString(16).slice(2)}`;
  return `sec-${uuid}`;
}

/** The section a draft makes, or the text of why it cannot be one. */
export function checkDraft(d: SectionDraft): Section | string {
  const name = d.name.trim();
  if (!name) return t('clash.sectionNameRequired');
  const selector = (d.selector ?? '').trim();
  const base = { id: '', name, source: d.source, selector } as Section;
  switch (d.source) {
    case 'types':
      if (!selector) return t('clash.sectionEmpty');
      return base;
    case 'model':
      if (!d.modelId && !d.modelName) return t('clash.sectionNoModel');
      return {
        ...base,
        ...(d.modelId ? { modelId: d.modelId } : {}),
        ...(d.modelName ? { modelName: d.modelName } : {}),
      };
    case 'filter':
      if (!d.filterId) return t('clash.sectionNoFilter');
      return { ...base, filterId: d.filterId };
    case 'tag':
      if (!(d.tag ?? '').trim()) return t('clash.sectionNoTag');
      return { ...base, tag: d.tag!.trim() };
  }
}

function commit(store: ClashStore, next: Matrix): SaveResult {
  store.matrix.value = next;
  store.result.value = null;
  store.selectedId.value = null;
  const saved = saveMatrix(next);
  store.notice.value = saved.ok ? null : saved.message;
  return saved;
}

export function createSection(store: ClashStore, d: SectionDraft): EditResult {
  const m = store.matrix.peek();
  if (m.sections.length >= MAX_SECTIONS)
    return { ok: false, message: `Max ${MAX_SECTIONS} sections.` };
  const checked = checkDraft(d);
  if (typeof checked === 'string') return { ok: false, message: checked };
  const section = { ...checked, id: newSectionId() };
  commit(store, { ...m, sections: [...m.sections, section] });
  return { ok: true, section };
}

export function updateSection(store: ClashStore, id: string, d: SectionDraft): EditResult {
  const m = store.matrix.peek();
  if (!m.sections.some((s) => s.id === id)) return { ok: false, message: t('clash.pairGone') };
  const checked = checkDraft(d);
  if (typeof checked === 'string') return { ok: false, message: checked };
  const section = { ...checked, id };
  commit(store, { ...m, sections: m.sections.map((s) => (s.id === id ? section : s)) });
  return { ok: true, section };
}

export function deleteSection(store: ClashStore, id: string): void {
  const m = store.matrix.peek();
  commit(store, {
    sections: m.sections.filter((s) => s.id !== id),
    pairs: m.pairs.filter((p) => p.a !== id && p.b !== id),
  });
}

/** The pair of two sections as the matrix holds it, or an "off" one. */
export function pairOf(m: Matrix, a: string, b: string): Pair {
  const key = pairKey(a, b);
  return m.pairs.find((p) => pairKey(p.a, p.b) === key) ?? { a, b, severity: 'off' };
}

export function setPairSeverity(
  store: ClashStore,
  a: string,
  b: string,
  severity: PairSeverity,
): SaveResult {
  const m = store.matrix.peek();
  const key = pairKey(a, b);
  const rest = m.pairs.filter((p) => pairKey(p.a, p.b) !== key);
  const next = { ...pairOf(m, a, b), severity };
  return commit(store, { ...m, pairs: pairMatters(next) ? [...rest, next] : rest });
}

/** Adds the built-in discipline sections whose names are new (ignoring case) and their pairs. */
export function createDefaultSections(store: ClashStore): SaveResult {
  const m = store.matrix.peek();
  const builtin = defaultMatrix();
  const names = new Set(m.sections.map((s) => s.name.toLowerCase()));
  const ids = new Set(m.sections.map((s) => s.id));
  const added = builtin.sections.filter((s) => !names.has(s.name.toLowerCase()) && !ids.has(s.id));
  const room = Math.max(0, MAX_SECTIONS - m.sections.length);
  const taken = added.slice(0, room);
  const takenIds = new Set(taken.map((s) => s.id));
  const pairs = builtin.pairs.filter((p) => takenIds.has(p.a) && takenIds.has(p.b));
  return commit(store, { sections: [...m.sections, ...taken], pairs: [...m.pairs, ...pairs] });
}

export function clearMatrix(store: ClashStore): SaveResult {
  return commit(store, { sections: [], pairs: [] });
}
