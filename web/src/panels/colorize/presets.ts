// Colour presets: the source, mode and the legend's colours by value, kept in local storage and
// exported to files.

import { signal } from '@preact/signals';
import {
  importPresetText,
  newPresetId,
  presetFileName,
  savePresetFile,
  readStoredList,
  saveOverSameName,
  writeStoredList,
  type PresetImport,
} from '../../data/preset_files';
import {
  hexToRgb,
  rgbToHex,
  SOURCE_KINDS,
  type ColorMode,
  type Rgb,
  type SourceKind,
} from './colorize';
import { colorize, patch } from './state';

export const COLOR_PRESETS_KEY = 'norvel:saved-colors:v1';
const LIST = 'colors';
const TAG = 'saved-colors';

export interface ColorPreset {
  id: string;
  name: string;
  mode: ColorMode;
  sourceKind: SourceKind;
  psetName: string;
  propertyName: string;
  exactValue: string;
  valueIsColor: boolean;
  /** Value → "#rrggbb". */
  colors: Record<string, string>;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

/** A stored or imported entry as a preset, or null when it is not an object. */
export function normaliseColorPreset(raw: unknown): ColorPreset | null {
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return null;
  const r = raw as Record<string, unknown>;
  const colors: Record<string, string> = {};
  if (typeof r.colors === 'object' && r.colors !== null && !Array.isArray(r.colors))
    for (const [k, v] of Object.entries(r.colors as Record<string, unknown>))
      if (typeof v === 'string' && hexToRgb(v)) colors[k] = v.toLowerCase();
  const name = text(r.name).trim();
  return {
    id: text(r.id) || newPresetId('cp_'),
    name: name || 'Colors',
    mode: r.mode === 'exact' ? 'exact' : 'table',
    sourceKind: SOURCE_KINDS.includes(r.sourceKind as SourceKind)
      ? (r.sourceKind as SourceKind)
      : 'ifcType',
    psetName: text(r.psetName),
    propertyName: text(r.propertyName),
    exactValue: text(r.exactValue),
    valueIsColor: r.valueIsColor === true,
    colors,
  };
}

export const colorPresets = signal<ColorPreset[]>([]);

export function loadColorPresets(): ColorPreset[] {
  const list = readStoredList(COLOR_PRESETS_KEY, LIST, TAG)
    .map(normaliseColorPreset)
    .filter((p): p is ColorPreset => p !== null);
  colorPresets.value = list;
  return list;
}

function persist(list: ColorPreset[]): void {
  colorPresets.value = list;
  writeStoredList(COLOR_PRESETS_KEY, LIST, TAG, list);
}

/** Saves the current settings and legend colours under `name`; null when there is no legend. */
export function saveColorPreset(name: string): ColorPreset | null {
  const s = colorize.peek();
  const trimmed = name.trim();
  if (s.legend.length === 0 || trimmed === '') return null;
  const colors: Record<string, string> = {};
  for (const row of s.legend) colors[row.value] = rgbToHex(row.color);
  const preset: ColorPreset = {
    id: newPresetId('cp_'),
    name: trimmed,
    mode: s.mode,
    sourceKind: s.sourceKind,
    psetName: s.psetName,
    propertyName: s.propertyName,
    exactValue: s.exactValue,
    valueIsColor: s.valueIsColor,
    colors,
  };
  const next = saveOverSameName(colorPresets.peek(), preset);
  persist(next);
  return next.find((p) => p.name.toLowerCase() === trimmed.toLowerCase()) ?? preset;
}

/** Loads a preset's settings; its colours wait for the next apply. */
export function loadColorPreset(id: string): boolean {
  const p = colorPresets.peek().find((x) => x.id === id);
  if (!p) return false;
  const pending = new Map<string, Rgb>();
  for (const [value, hex] of Object.entries(p.colors)) {
    const rgb = hexToRgb(hex);
    if (rgb) pending.set(value, rgb);
  }
  patch({
    mode: p.mode,
    sourceKind: p.sourceKind,
    psetName: p.psetName,
    propertyName: p.propertyName,
    exactValue: p.exactValue,
    valueIsColor: p.valueIsColor,
    pending,
    legend: [],
  });
  return true;
}

export function removeColorPreset(id: string): void {
  persist(colorPresets.peek().filter((p) => p.id !== id));
}

export type ColorImport = PresetImport;

export function importColorPresets(fileText: string): ColorImport {
  return importPresetText(
    fileText,
    LIST,
    normaliseColorPreset,
    colorPresets.peek(),
    'cp_',
    persist,
  );
}

export function colorPresetFileName(name: string): string {
  return presetFileName(name, 'colors', '.colors.json');
}

export function exportColorPreset(p: ColorPreset): Promise<string | null> {
  return savePresetFile(LIST, [p], colorPresetFileName(p.name));
}

export function exportAllColorPresets(): Promise<string | null> {
  return savePresetFile(LIST, colorPresets.peek(), 'colors.json');
}
