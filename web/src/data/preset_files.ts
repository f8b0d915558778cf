// What the panels' named presets (labels, colours) share: ids, file names, the storage envelope
// {version 1, <list>} and the import rules (an array or the envelope; new ids; a name already
// taken gets " (imported)"). Every read accepts absent or malformed text and falls back.

import { saveText } from '../platform/saves';

export const IMPORTED_SUFFIX = ' (imported)';

export interface NamedPreset {
  id: string;
  name: string;
}

/** A UUID, or `prefix` + milliseconds + "_" + random base-36 text where the page has none. */
export function newPresetId(prefix: string): string {
  const uuid = globalThis.crypto?.randomUUID;
  if (typeof uuid === 'function') return uuid.call(globalThis.crypto);
  return `${prefix}${Date.now()}_${Math.random().toString(36).slice(2, 10)}`;
}

/** `name` with everything but letters, digits, "_", "." and "-" made "_", + `suffix`. */
export function presetFileName(name: string, fallback: string, suffix: string): string {
  const safe = name.replace(/[^\p{L}\p{N}_.-]/gu, '_');
  return `${safe === '' ? fallback : safe}${suffix}`;
}

export type ParsedList =
  { ok: true; list: unknown[] } | { ok: false; error: 'invalidJson' | 'invalidShape' };

/** The entries of a file or stored text: an array, or an object holding one under `key`. */
export function parsePresetList(text: string, key: string): ParsedList {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text) as unknown;
  } catch {
    return { ok: false, error: 'invalidJson' };
  }
  const list = Array.isArray(parsed)
    ? parsed
    : typeof parsed === 'object' && parsed !== null
      ? (parsed as Record<string, unknown>)[key]
      : undefined;
  return Array.isArray(list) ? { ok: true, list } : { ok: false, error: 'invalidShape' };
}

/** Imported presets with new ids appended to `existing`; names already there get the suffix. */
export function appendImported<T extends NamedPreset>(
  existing: readonly T[],
  imported: readonly T[],
  prefix: string,
): T[] {
  const next = [...existing];
  for (const p of imported) {
    const taken = next.some((o) => o.name.toLowerCase() === p.name.toLowerCase());
    next.push({ ...p, id: newPresetId(prefix), name: taken ? p.name + IMPORTED_SUFFIX : p.name });
  }
  return next;
}

/** Saves `preset` over the one of the same name in any letter case (keeping its id), or appends. */
export function saveOverSameName<T extends NamedPreset>(list: readonly T[], preset: T): T[] {
  const at = list.findIndex((p) => p.name.toLowerCase() === preset.name.toLowerCase());
  if (at < 0) return [...list, preset];
  const kept = { ...preset, id: list[at]!.id };
  return list.map((p, i) => (i === at ? kept : p));
}

/** Reads the stored list under `key`; failures are logged with `tag` and read as empty. */
export function readStoredList(storageKey: string, listKey: string, tag: string): unknown[] {
  try {
    const text = window.localStorage.getItem(storageKey);
    if (text === null) return [];
    const parsed = parsePresetList(text, listKey);
    if (parsed.ok) return parsed.list;
    console.warn(`[${tag}] could not read storage:`, parsed.error);
  } catch (err) {
    console.warn(`[${tag}] could not read storage:`, err);
  }
  return [];
}

export function writeStoredList(
  storageKey: string,
  listKey: string,
  tag: string,
  list: readonly unknown[],
): void {
  try {
    window.localStorage.setItem(storageKey, JSON.stringify({ version: 1, [listKey]: list }));
  } catch (err) {
    console.warn(`[${tag}] could not write storage:`, err);
  }
}

/** The export text: {version 1, <list>} with two-space indentation. */
export function presetExportText(listKey: string, list: readonly unknown[]): string {
  return JSON.stringify({ version: 1, [listKey]: list }, null, 2);
}

export type PresetImport =
  { ok: true; added: number } | { ok: false; error: 'invalidJson' | 'invalidShape' };

/**
 * Adds the well-formed entries of a file's text to `existing` under new ids and hands the
 * result to `persist` (only when anything was added); malformed entries are skipped.
 */
export function importPresetText<T extends NamedPreset>(
  text: string,
  listKey: string,
  normalise: (raw: unknown) => T | null,
  existing: readonly T[],
  prefix: string,
  persist: (next: T[]) => void,
): PresetImport {
  const parsed = parsePresetList(text, listKey);
  if (!parsed.ok) return parsed;
  const found = parsed.list.map(normalise).filter((p): p is T => p !== null);
  if (found.length > 0) persist(appendImported(existing, found, prefix));
  return { ok: true, added: found.length };
}

/** Saves `list` as a preset file; resolves with the saved path, or null when cancelled. */
export function savePresetFile(
  listKey: string,
  list: readonly unknown[],
  fileName: string,
): Promise<string | null> {
  return saveText(presetExportText(listKey, list), fileName, 'application/json');
}
