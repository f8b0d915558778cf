// Element labels drawn by the native renderer (left page): the lines are computed here from the
// label settings and sent whole with `native_labels_set`, 150 ms after the last change of
// anything they depend on, so typing in the value list or a burst of hub changes sends once.

import { effect, signal } from '@preact/signals';
import { editState } from '../../platform/edit_state';
import { hubIdSet } from '../../platform/hub_keys';
import { invoke } from '../../platform/ipc';
import { selectedIds, selection } from '../stores/selection';
import { filterResult } from './filter_result';
import { pageModels, resolveGlobalId, type PageModel } from './models';

export const LABEL_LIMIT = 5_000;
export const LABEL_DEBOUNCE_MS = 150;

export interface LabelSettings {
  enabled: boolean;
  source: 'type' | 'filter' | 'selected';
  /** The saved filter whose result is labelled; null labels the current filter result. */
  savedFilterId: string | null;
  types: string[];
  /** Comma-separated value names. */
  properties: string;
  textColor: string;
  backgroundColor: string;
  backgroundEnabled: boolean;
}

export const DEFAULT_LABEL_SETTINGS: LabelSettings = {
  enabled: false,
  source: 'type',
  savedFilterId: null,
  types: [],
  properties: 'Name',
  textColor: '#111827',
  backgroundColor: '#ffffff',
  backgroundEnabled: true,
};

/** The page's label settings (the labels panel edits them). */
export const labelSettings = signal<LabelSettings>(DEFAULT_LABEL_SETTINGS);

/** The result of a saved filter by id, as the filter panel keeps them; null when unknown. */
export type SavedFilterIds = (id: string) => readonly number[] | null;
/** Attribute values an edit changed, for a global id; null when none. */
export type AttributeOverrides = (globalId: number) => Record<string, unknown> | null;

let savedFilterIds: SavedFilterIds = () => null;
let attributeOverrides: AttributeOverrides = () => null;

/** Lets the filter panel answer for its saved filters. */
export function setSavedFilterIds(fn: SavedFilterIds): void {
  savedFilterIds = fn;
}

/** Lets the edit store answer with the attribute values its edits changed. */
export function setAttributeOverrides(fn: AttributeOverrides): void {
  attributeOverrides = fn;
}

/** The requested value names: split at commas, trimmed, empties dropped. */
export function valueNames(list: string): string[] {
  return list
    .split(',')
    .map((s) => s.trim())
    .filter((s) => s !== '');
}

/** A value as label text: whole numbers without decimals, others with two; null for nothing. */
export function labelText(v: unknown): string | null {
  if (v !== null && typeof v === 'object' && 'value' in v) v = (v as { value: unknown }).value;
  if (typeof v === 'number') return Number.isInteger(v) ? String(v) : v.toFixed(2);
  if (typeof v === 'string') return v === '' ? null : v;
  if (typeof v === 'boolean') return String(v);
  return null;
}

function find(values: Record<string, unknown> | null | undefined, name: string): string | null {
  if (!values) return null;
  const lower = name.toLowerCase();
  for (const [k, v] of Object.entries(values))
    if (k.toLowerCase() === lower) {
      const text = labelText(v);
      if (text !== null) return text;
    }
  return null;
}

/** One element's label lines, looked up by name in edits, attributes, property and quantity sets. */
export async function labelLines(
  model: PageModel,
  localId: number,
  names: readonly string[],
): Promise<string[]> {
  const overrides = attributeOverrides(model.offset + localId);
  const attrs = await model.store.attributes(localId);
  let psets: Record<string, unknown>[] | null = null;
  let qsets: Record<string, unknown>[] | null = null;
  const lines: string[] = [];
  for (const name of names) {
    let text = find(overrides, name) ?? find(attrs, name);
    if (text === null) {
      psets ??= (await model.store.propertySets(localId)).map((s) => s.values);
      for (const s of psets) if ((text = find(s, name)) !== null) break;
    }
    if (text === null) {
      qsets ??= (await model.store.quantitySets(localId)).map((s) => s.values);
      for (const s of qsets) if ((text = find(s, name)) !== null) break;
    }
    if (text !== null) lines.push(text);
  }
  return lines;
}

function geometryIds(ids: readonly number[], models: readonly PageModel[]): number[] {
  return ids.filter((id) => {
    const hit = resolveGlobalId(id, models);
    return hit !== null && hit.model.meshIds.has(id);
  });
}

/** The global ids the settings ask labels for, before hidden and deleted ones are skipped. */
export function labelCandidates(
  settings: LabelSettings,
  models: readonly PageModel[],
  selected: () => readonly number[] = () => selectedIds(selection.peek()),
): number[] {
  if (settings.source === 'selected') return geometryIds(selected(), models);
  if (settings.source === 'filter') {
    const ids =
      (settings.savedFilterId !== null ? savedFilterIds(settings.savedFilterId) : null) ??
      filterResult.peek().ids ??
      [];
    return geometryIds(ids, models);
  }
  const types = new Set(settings.types.map((t) => t.toUpperCase()));
  if (types.size === 0) return [];
  return models.flatMap((m) => m.store.idsOfTypes(types).map((id) => id + m.offset));
}

export interface LabelItem {
  id: number;
  lines: string[];
}

/** The labels to send: at most 5,000, skipping hidden and deleted elements and empty labels. */
export async function buildLabels(
  settings: LabelSettings,
  models: readonly PageModel[],
  skip: (id: number) => boolean,
  stale: () => boolean = () => false,
): Promise<LabelItem[] | null> {
  const names = valueNames(settings.properties);
  const items: LabelItem[] = [];
  for (const id of labelCandidates(settings, models)) {
    if (items.length >= LABEL_LIMIT) break;
    if (skip(id)) continue;
    const hit = resolveGlobalId(id, models);
    if (!hit) continue;
    const lines = await labelLines(hit.model, hit.localId, names);
    if (stale()) return null;
    if (lines.length > 0) items.push({ id, lines });
  }
  return items;
}

/** Starts the label sync of the left page; returns the stop function. */
export function startLabelSync(): () => void {
  const hidden = hubIdSet('hidden.ids');
  const edits = editState();
  let timer: ReturnType<typeof setTimeout> | null = null;
  let generation = 0;
  let sentItems = false;

  const run = async (): Promise<void> => {
    const mine = ++generation;
    const settings = labelSettings.peek();
    if (!settings.enabled) {
      if (!sentItems) return;
      sentItems = false;
      await sendLabels(settings, []);
      return;
    }
    const deleted = edits.deletedIds.peek();
    const items = await buildLabels(
      settings,
      pageModels.peek(),
      (id) => hidden.has(id) || deleted.has(id),
      () => mine !== generation,
    );
    if (items === null || mine !== generation) return;
    sentItems = true;
    await sendLabels(settings, items);
  };

  const stop = effect(() => {
    // Every input read here restarts the wait.
    void labelSettings.value;
    void filterResult.value;
    if (labelSettings.peek().source === 'selected') void selection.value;
    void edits.document.value;
    void pageModels.value;
    void hidden.size;
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      void run();
    }, LABEL_DEBOUNCE_MS);
  });
  return () => {
    stop();
    generation++;
    if (timer !== null) clearTimeout(timer);
  };
}

async function sendLabels(settings: LabelSettings, items: LabelItem[]): Promise<void> {
  try {
    await invoke('native_labels_set', {
      items,
      textColor: settings.textColor,
      backgroundColor: settings.backgroundColor,
      backgroundEnabled: settings.backgroundEnabled,
    });
  } catch (err) {
    console.warn('[native-layout] labels not sent', err);
  }
}
