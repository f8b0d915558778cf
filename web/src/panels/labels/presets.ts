// Label presets: label settings with the filter rules that choose the elements, kept in local
// storage, exported and imported. Rules from storage or a file are checked as the filter checks
// its own before they may run: a preset holding a rule that fails (a malformed rule, or a pattern
// the regex guard refuses) is listed as invalid and never applied.

import { signal } from '@preact/signals';
import {
  INVALID_RULE_TEXT,
  isValidRule,
  type Combinator,
  type FilterRule,
} from '../../data/filter/rules';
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
import { DEFAULT_LABEL_SETTINGS, labelSettings, type LabelSettings } from '../../data/sync/labels';

export const LABEL_PRESETS_KEY = 'norvel:label-presets:v1';
const LIST = 'presets';
const TAG = 'label-presets';

export interface LabelPresetConfig {
  source: 'filter' | 'type';
  types: string[];
  properties: string;
  textColor: string;
  bgColor: string;
  bgEnabled: boolean;
}

export interface LabelPreset {
  id: string;
  name: string;
  config: LabelPresetConfig;
  combinator: Combinator;
  /** As stored: checked before every use, never trusted. */
  rules: unknown[];
}

const text = (v: unknown, fallback: string) => (typeof v === 'string' ? v : fallback);

/** A stored or imported entry as a preset; null without a config object. */
export function normaliseLabelPreset(raw: unknown): LabelPreset | null {
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return null;
  const r = raw as Record<string, unknown>;
  const c = r.config;
  if (typeof c !== 'object' || c === null || Array.isArray(c)) return null;
  const cfg = c as Record<string, unknown>;
  const name = typeof r.name === 'string' && r.name.trim() !== '' ? r.name.trim() : 'Preset';
  return {
    id: typeof r.id === 'string' && r.id !== '' ? r.id : newPresetId('lp_'),
    name,
    config: {
      source: cfg.source === 'filter' ? 'filter' : 'type',
      types: Array.isArray(cfg.types)
        ? cfg.types.filter((t): t is string => typeof t === 'string')
        : [],
      properties: text(cfg.properties, DEFAULT_LABEL_SETTINGS.properties),
      textColor: text(cfg.textColor, DEFAULT_LABEL_SETTINGS.textColor),
      bgColor: text(cfg.bgColor, DEFAULT_LABEL_SETTINGS.backgroundColor),
      bgEnabled: cfg.bgEnabled !== false,
    },
    combinator: r.combinator === 'OR' ? 'OR' : 'AND',
    rules: Array.isArray(r.rules) ? JSON.parse(JSON.stringify(r.rules)) : [],
  };
}

/** The preset's rules when every one passes the filter's check; null otherwise. */
export function checkedRules(p: LabelPreset): FilterRule[] | null {
  return p.rules.every((rule) => isValidRule(rule)) ? (p.rules as FilterRule[]) : null;
}

export const labelPresets = signal<LabelPreset[]>([]);
export const currentLabelPreset = signal<string | null>(null);

export function loadLabelPresets(): LabelPreset[] {
  const list = readStoredList(LABEL_PRESETS_KEY, LIST, TAG)
    .map(normaliseLabelPreset)
    .filter((p): p is LabelPreset => p !== null);
  labelPresets.value = list;
  return list;
}

function persist(list: LabelPreset[]): void {
  labelPresets.value = list;
  writeStoredList(LABEL_PRESETS_KEY, LIST, TAG, list);
}

function configOf(s: LabelSettings): LabelPresetConfig {
  return {
    source: s.source === 'filter' ? 'filter' : 'type',
    types: [...s.types],
    properties: s.properties,
    textColor: s.textColor,
    bgColor: s.backgroundColor,
    bgEnabled: s.backgroundEnabled,
  };
}

/**
 * Saves the current label settings with the filter's rules under `name`: over the preset of the
 * same name in any letter case (its id kept), else appended. Null for an empty name.
 */
export function saveLabelPreset(
  name: string,
  rules: readonly FilterRule[],
  combinator: Combinator,
  settings: LabelSettings = labelSettings.peek(),
): LabelPreset | null {
  const trimmed = name.trim();
  if (trimmed === '') return null;
  const preset: LabelPreset = {
    id: newPresetId('lp_'),
    name: trimmed,
    config: configOf(settings),
    combinator,
    rules: JSON.parse(JSON.stringify(rules)),
  };
  const next = saveOverSameName(labelPresets.peek(), preset);
  persist(next);
  const saved = next.find((p) => p.name === trimmed)!;
  currentLabelPreset.value = saved.id;
  return saved;
}

export interface FilterSink {
  setRules(rules: FilterRule[], combinator: Combinator): void;
  run(): Promise<void> | void;
}

/**
 * Puts a preset in effect: its settings, its rules through the filter (only when it carries any)
 * and labels shown. Rules are checked first, so an unsafe preset leaves everything as it was
 * and answers "Invalid filter rule".
 */
export async function applyLabelPreset(id: string, filter: FilterSink): Promise<string | null> {
  const p = labelPresets.peek().find((x) => x.id === id);
  if (!p) return null;
  const rules = checkedRules(p);
  if (rules === null) return INVALID_RULE_TEXT;
  labelSettings.value = {
    ...DEFAULT_LABEL_SETTINGS,
    enabled: true,
    source: p.config.source,
    types: [...p.config.types],
    properties: p.config.properties,
    textColor: p.config.textColor,
    backgroundColor: p.config.bgColor,
    backgroundEnabled: p.config.bgEnabled,
  };
  currentLabelPreset.value = p.id;
  if (rules.length > 0) {
    filter.setRules(rules, p.combinator);
    await filter.run();
  }
  return null;
}

/** Back to the default label settings (labels off). */
export function clearLabels(): void {
  labelSettings.value = DEFAULT_LABEL_SETTINGS;
  currentLabelPreset.value = null;
}

export function removeLabelPreset(id: string): void {
  persist(labelPresets.peek().filter((p) => p.id !== id));
  if (currentLabelPreset.peek() === id) currentLabelPreset.value = null;
}

export function renameLabelPreset(id: string, name: string): boolean {
  const trimmed = name.trim();
  if (trimmed === '') return false;
  persist(labelPresets.peek().map((p) => (p.id === id ? { ...p, name: trimmed } : p)));
  return true;
}

export type LabelImport = PresetImport;

export function importLabelPresets(fileText: string): LabelImport {
  return importPresetText(
    fileText,
    LIST,
    normaliseLabelPreset,
    labelPresets.peek(),
    'lp_',
    persist,
  );
}

export function labelPresetFileName(name: string): string {
  return presetFileName(name, 'labels', '.labels.json');
}

export function exportLabelPreset(p: LabelPreset): Promise<string | null> {
  return savePresetFile(LIST, [p], labelPresetFileName(p.name));
}

export function exportAllLabelPresets(): Promise<string | null> {
  return savePresetFile(LIST, labelPresets.peek(), 'label-presets.json');
}
