// Saved tables: named configurations kept in local storage, exported to files and imported back.
// Every entry read passes the configuration reader, so a foreign file brings only known columns.

import {
  importPresetText,
  newPresetId,
  presetFileName,
  readStoredList,
  saveOverSameName,
  savePresetFile,
  writeStoredList,
  type PresetImport,
} from '../../data/preset_files';
import { normaliseConfig, type TableConfig } from './config';

export const SAVED_TABLES_KEY = 'norvel:saved-tables:v1';
const LIST = 'tables';
const TAG = 'saved-tables';

export interface SavedTable extends TableConfig {
  id: string;
  name: string;
}

/** A stored or imported entry, or null when it is not an object or has no valid column. */
export function normaliseSavedTable(raw: unknown): SavedTable | null {
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return null;
  const r = raw as Record<string, unknown>;
  const config = normaliseConfig(r);
  if (config.columns.length === 0) return null;
  const name = typeof r.name === 'string' ? r.name.trim() : '';
  return {
    ...config,
    id: typeof r.id === 'string' && r.id !== '' ? r.id : newPresetId('t_'),
    name: name || 'Table',
  };
}

export function readSavedTables(): SavedTable[] {
  return readStoredList(SAVED_TABLES_KEY, LIST, TAG)
    .map(normaliseSavedTable)
    .filter((p): p is SavedTable => p !== null);
}

export function writeSavedTables(list: readonly SavedTable[]): void {
  writeStoredList(SAVED_TABLES_KEY, LIST, TAG, list);
}

/** The list with `config` saved under `name` (trimmed; an existing name is overwritten). */
export function saveTable(
  list: readonly SavedTable[],
  name: string,
  config: TableConfig,
): { list: SavedTable[]; saved: SavedTable } | null {
  const trimmed = name.trim();
  if (trimmed === '') return null;
  const preset: SavedTable = {
    ...(JSON.parse(JSON.stringify(config)) as TableConfig),
    id: newPresetId('t_'),
    name: trimmed,
  };
  const next = saveOverSameName(list, preset);
  const saved = next.find((p) => p.name.toLowerCase() === trimmed.toLowerCase())!;
  return { list: next, saved };
}

export type RenameRefusal = 'empty' | 'duplicate';

/**
 * The list with preset `id` named `name` (trimmed), or why not: an empty name, or one another
 * preset has already (case-insensitive, as saving compares them).
 */
export function renameTable(
  list: readonly SavedTable[],
  id: string,
  name: string,
): { list: SavedTable[] } | { refused: RenameRefusal } {
  const trimmed = name.trim();
  if (trimmed === '') return { refused: 'empty' };
  const lower = trimmed.toLowerCase();
  if (list.some((p) => p.id !== id && p.name.toLowerCase() === lower))
    return { refused: 'duplicate' };
  return { list: list.map((p) => (p.id === id ? { ...p, name: trimmed } : p)) };
}

/** The configuration part of a preset. */
export function presetConfig(p: SavedTable): TableConfig {
  const { id: _id, name: _name, ...config } = p;
  return normaliseConfig(config);
}

export function importTables(
  text: string,
  existing: readonly SavedTable[],
  persist: (next: SavedTable[]) => void,
): PresetImport {
  return importPresetText(text, LIST, normaliseSavedTable, existing, 't_', persist);
}

export function tableFileName(name: string): string {
  return presetFileName(name, 'table', '.table.json');
}

export function exportTable(p: SavedTable): Promise<string | null> {
  return savePresetFile(LIST, [p], tableFileName(p.name));
}

export function exportAllTables(list: readonly SavedTable[]): Promise<string | null> {
  return savePresetFile(LIST, list, 'tables.json');
}
