// The tables panel's state: the draft being edited, the applied configuration and the table built
// from it, the presets, and the exports. The side panel and the tables window share {draft,
// applied} through one hub key; each writes only values it has not just written or received, so
// the two never echo each other.

import { effect, signal } from '@preact/signals';
import { loadSavedFilters, savedFilters } from '../../data/filter/saved_filters';
import { isolationStore } from '../../data/stores/isolation';
import { selectionStore } from '../../data/stores/selection';
import { colorizeColors } from '../../data/sync/colors';
import { elementGeometry } from '../../data/sync/element_geometry';
import { filterResult } from '../../data/sync/filter_result';
import { pageModels, type PageModel } from '../../data/sync/models';
import { hubValue } from '../../platform/hub_keys';
import { invoke } from '../../platform/ipc';
import { saveBytes, saveText } from '../../platform/saves';
import { t, tf } from '../../translations';
import { applyGroups } from '../colorize/state';
import { paletteColor, type Rgb } from '../colorize/colorize';
import { readCells, targetElements, type ScopeInputs } from './cells';
import { defaultConfig, normaliseConfig, sameConfig, type TableConfig } from './config';
import { chartData, exportMatrix, type TableData } from './engine';
import { CSV_NAME, CSV_TYPE, matrixCsv, matrixXlsx, XLSX_NAME, XLSX_TYPE } from './exports';
import {
  exportAllTables,
  exportTable,
  importTables,
  presetConfig,
  readSavedTables,
  renameTable,
  saveTable,
  writeSavedTables,
  type SavedTable,
} from './presets';

export const TABLES_GROUP_KEY = 'tables.title';
export const STALE_EXPORT = 'Table scope or configuration changed during export. Export again.';

export const draft = signal<TableConfig>(defaultConfig());
export const applied = signal<TableConfig>(defaultConfig());
/** The applied configuration's table; null before the first build. */
export const table = signal<TableData | null>(null);
export const building = signal(false);
export const pending = signal(false);
export const exportMessage = signal<string | null>(null);
export const presets = signal<SavedTable[]>([]);
export const currentPreset = signal<string | null>(null);

let buildSequence = 0;

// What a table is built from, by identity: each of these is replaced, never changed in place.
function scopeStamp(): unknown[] {
  return [
    applied.peek(),
    filterResult.peek(),
    pageModels.peek(),
    savedFilters.peek(),
    elementGeometry.peek(),
  ];
}

export function patchDraft(next: TableConfig): void {
  draft.value = next;
}

export function applyDraft(): void {
  applied.value = JSON.parse(JSON.stringify(draft.peek())) as TableConfig;
}

export function clearAll(): void {
  draft.value = defaultConfig();
  applied.value = defaultConfig();
  currentPreset.value = null;
}

export function scopeInputs(): ScopeInputs {
  const r = filterResult.peek();
  return {
    filterIds: r.ids,
    filterRunning: r.running,
    savedFilters: savedFilters.peek(),
    geometry: elementGeometry.peek(),
  };
}

/** The table of `config` over `models` now; null while its scope is pending. */
export async function buildTable(
  config: TableConfig,
  models: readonly PageModel[] = pageModels.peek(),
): Promise<TableData | null> {
  const targets = await targetElements(config, models, scopeInputs());
  if (targets.pending) return null;
  return readCells(targets.ids, config.columns, models, elementGeometry.peek());
}

/** Rebuilds the applied table; a build overtaken by a newer one is dropped. */
export async function rebuild(): Promise<void> {
  const mine = ++buildSequence;
  building.value = true;
  try {
    const data = await buildTable(applied.peek());
    if (mine !== buildSequence) return;
    pending.value = data === null;
    if (data) table.value = data;
  } catch (err) {
    if (mine === buildSequence) console.warn('[tables] build failed:', err);
  } finally {
    if (mine === buildSequence) building.value = false;
  }
}

/** Keeps the applied table in step with its configuration and scope; returns the stop. */
export function startTables(): () => void {
  presets.value = readSavedTables();
  // The filter panel keeps its saved filters on another page; this one reads the same storage.
  if (savedFilters.peek().length === 0) loadSavedFilters();
  const stop = effect(() => {
    void applied.value;
    void filterResult.value;
    void pageModels.value;
    void savedFilters.value;
    void elementGeometry.value;
    void rebuild();
  });
  return () => {
    stop();
    buildSequence += 1;
  };
}

// ---- selection and isolation ----

export function selectIds(ids: readonly number[]): void {
  if (ids.length === 1) selectionStore.select(ids[0]!);
  else selectionStore.selectMany(ids);
}

export function toggleIsolation(): void {
  const ids = table.peek()?.rows.map((r) => r.id) ?? [];
  isolationStore.toggle(TABLES_GROUP_KEY, ids, t('tables.title'));
}

// ---- exports ----

/**
 * Builds the applied table afresh and saves it as `kind`. When the configuration or the scope
 * changed while it was read, nothing is written and the stale message is shown instead.
 */
export async function exportAs(kind: 'csv' | 'xlsx'): Promise<string | null> {
  exportMessage.value = null;
  const config = applied.peek();
  const before = scopeStamp();
  const data = await buildTable(config);
  const after = scopeStamp();
  if (!data || before.some((v, i) => v !== after[i])) {
    exportMessage.value = STALE_EXPORT;
    return null;
  }
  const matrix = exportMatrix(data, config);
  if (kind === 'csv') return saveText(matrixCsv(matrix), CSV_NAME, CSV_TYPE);
  return saveBytes(await matrixXlsx(matrix), XLSX_NAME, XLSX_TYPE);
}

// ---- chart colours through colour-by-value ----

/** The chart's colour of series (or, single-series, category) `k`. */
export function seriesColor(k: number): Rgb {
  return paletteColor(k);
}

/** Colours each chart category's elements as the chart draws them, through colour-by-value. */
export function colorizeChart(): boolean {
  const data = table.peek();
  const config = applied.peek();
  if (!data) return false;
  const chart = chartData(data, config);
  if (!chart) return false;
  const single = chart.series.length === 1;
  const groups = single
    ? chart.categories.map((c, k) => ({
        value: c,
        label: c,
        color: seriesColor(k),
        ids: chart.series[0]!.ids[k]!,
      }))
    : chart.series.map((s, k) => ({
        value: s.key,
        label: s.key,
        color: seriesColor(k),
        ids: s.ids.flat(),
      }));
  applyGroups(groups);
  return colorizeColors.peek().size > 0;
}

// ---- presets ----

function persistPresets(next: SavedTable[]): void {
  presets.value = next;
  writeSavedTables(next);
}

export function savePreset(name: string): SavedTable | null {
  const result = saveTable(presets.peek(), name, draft.peek());
  if (!result) return null;
  persistPresets(result.list);
  currentPreset.value = result.saved.id;
  return result.saved;
}

export function applyPreset(id: string): boolean {
  const p = presets.peek().find((x) => x.id === id);
  if (!p) return false;
  draft.value = presetConfig(p);
  applied.value = presetConfig(p);
  currentPreset.value = id;
  return true;
}

export function removePreset(id: string): void {
  persistPresets(presets.peek().filter((p) => p.id !== id));
  if (currentPreset.peek() === id) currentPreset.value = null;
}

/** Renames a preset; the message to show when the name is refused, else null. */
export function renamePreset(id: string, name: string): string | null {
  const result = renameTable(presets.peek(), id, name);
  if ('refused' in result)
    return result.refused === 'empty'
      ? t('tables.renameEmpty')
      : tf('tables.renameDuplicate', { name: name.trim() });
  persistPresets(result.list);
  return null;
}

export const importPresets = (text: string) => importTables(text, presets.peek(), persistPresets);
export const exportPreset = (p: SavedTable) => exportTable(p);
export const exportAllPresets = () => exportAllTables(presets.peek());

// ---- sharing with the tables window ----

interface SharedTables {
  draft: TableConfig;
  applied: TableConfig;
}

/**
 * Keeps {draft, applied} in `tables.config` for the panel and the window alike. What arrives
 * replaces the draft (and the applied table if that changed too); what changes here is sent only
 * if it is new to both ends, so the two views never bounce a value back and forth.
 */
export function startTablesSync(): () => void {
  const key = hubValue<unknown>('tables.config');
  let last: string | null = null;
  const receive = (v: unknown) => {
    if (typeof v !== 'object' || v === null) return;
    const r = v as Record<string, unknown>;
    const next: SharedTables = {
      draft: normaliseConfig(r.draft),
      applied: normaliseConfig(r.applied),
    };
    last = JSON.stringify(next);
    draft.value = next.draft;
    if (!sameConfig(applied.peek(), next.applied)) applied.value = next.applied;
  };
  receive(key.signal.peek());
  // Nothing received yet: the local value is not a change, and writing it would replace the
  // other view's configuration with this page's defaults.
  last ??= JSON.stringify({ draft: draft.peek(), applied: applied.peek() });
  const stopReceive = key.signal.subscribe((v) => {
    if (JSON.stringify(v) !== last) receive(v);
  });
  const stopSend = effect(() => {
    const value: SharedTables = { draft: draft.value, applied: applied.value };
    const text = JSON.stringify(value);
    if (text === last) return;
    last = text;
    key.value = value;
  });
  return () => {
    stopReceive();
    stopSend();
  };
}

/** Opens the tables window on the current configuration. */
export async function openTablesWindow(): Promise<void> {
  hubValue<unknown>('tables.config').value = { draft: draft.peek(), applied: applied.peek() };
  hubValue<string>('tables.window.mode').value = 'table';
  await invoke('tables_window_open');
}
