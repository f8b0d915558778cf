// The renderer settings record as the settings panel reads it, and the panel's rules that do not
// depend on the view: cache limits, sizes, the restart list and the preset shown.

import { t } from '../translations';

export interface ActiveRenderer {
  setting?: string;
  backend?: string;
  adapter?: string;
  antialiasing?: string;
  memoryMib?: number | null;
}

export interface CacheUsage {
  usedBytes?: number;
  ifcBytes?: number;
  ifcEntries?: number;
  scanBytes?: number;
  webviewBytes?: number;
  webviewEntries?: number;
  workingSetExceedsBudget?: boolean;
}

export interface RendererSettings {
  mode?: string;
  runningMode?: string;
  backend?: string;
  active?: ActiveRenderer | null;
  pinnedByEnvironment?: boolean;
  graphicsPreset?: string;
  colorPresentation?: string;
  lighting?: string;
  exposure?: number;
  unlit?: boolean;
  sun?: { intensity?: number; ambient?: number; softness?: number };
  shadows?: string;
  shadowResolution?: number;
  shadowSoftness?: number;
  edgeEnhancement?: string;
  ambientOcclusion?: string;
  motionFps?: number;
  antialiasing?: string;
  surfaceZoom?: boolean;
  geometryBudgetMib?: number | null;
  geometryCacheGib?: number;
  geometryCacheUsage?: CacheUsage;
}

/** The graphics presets offered, in order. */
export const PRESETS = [
  { id: 'saving', labelKey: 'settings.presetSaving' },
  { id: 'quality', labelKey: 'settings.presetQuality' },
  { id: 'maximum', labelKey: 'settings.presetMaximum' },
] as const;

/** The preset the settings match, or null for a hand-made combination. */
export function presetOf(s: RendererSettings): string | null {
  return PRESETS.some((p) => p.id === s.graphicsPreset) ? (s.graphicsPreset as string) : null;
}

/**
 * The backends this build offers. The renderer draws through Vulkan on Linux; the record may
 * hold another platform's backend, which the panel shows as "auto".
 */
export const BACKENDS = [
  { id: 'auto', labelKey: 'settings.backendAuto' },
  { id: 'vulkan', labelKey: 'settings.backendVulkan' },
] as const;

export const LIGHTINGS = ['off', 'soft', 'neutral', 'crisp'] as const;

/** The lighting preset shown: "off" while the scene is unlit. */
export function lightingOf(s: RendererSettings): string {
  if (s.unlit === true) return 'off';
  return s.lighting === 'soft' || s.lighting === 'crisp' ? s.lighting : 'neutral';
}

/** The cache limit typed by the user: a whole number of GiB from 1 to 512, else null. */
export function parseCacheLimit(text: string): number | null {
  const trimmed = text.trim();
  if (!/^[0-9]+$/.test(trimmed)) return null;
  const n = Number(trimmed);
  return n >= 1 && n <= 512 ? n : null;
}

const MIB = 1024 * 1024;
const GIB = 1024 * MIB;

/** A byte size for the user: "0 MB" for zero or nonsense, megabytes below 1 GiB, else GiB. */
export function formatSize(bytes: unknown, lang: string): string {
  const fmt = new Intl.NumberFormat(lang, { maximumFractionDigits: 2 });
  if (typeof bytes !== 'number' || !isFinite(bytes) || bytes <= 0) return `${fmt.format(0)} MB`;
  if (bytes < GIB) return `${fmt.format(bytes / MIB)} MB`;
  return `${fmt.format(bytes / GIB)} GB`;
}

/** The settings that take effect only after a restart, as the user reads them. */
export function restartNeeded(s: RendererSettings): string[] {
  const out: string[] = [];
  if (s.mode && s.runningMode && s.mode !== s.runningMode) out.push(t('settings.rendererPath'));
  const active = s.active;
  if (active && typeof active.setting === 'string' && (s.backend ?? 'auto') !== active.setting)
    out.push(t('settings.backend'));
  return out;
}
