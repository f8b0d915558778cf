// The commands and texts of the web viewer's settings dialog that need no view: the geometry
// cache limit (only a whole number of GiB from 1 to 512 is ever sent), cache clearing by scope,
// the engine choice and the shadow-quality choices.

import { invoke } from '../../platform/ipc';
import { parseCacheLimit } from '../../data/settings_model';

const MIB = 1024 * 1024;
const GIB = 1024 * MIB;

/** The cache's size as the dialog shows it: MB under 1 GiB, GiB above; "0 MB" for none or junk. */
export function formatCacheUsage(bytes: unknown, lang = 'en'): string {
  const fmt = new Intl.NumberFormat(lang, { maximumFractionDigits: 2 });
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) return '0 MB';
  return bytes < GIB ? `${fmt.format(bytes / MIB)} MB` : `${fmt.format(bytes / GIB)} GiB`;
}

export type CacheLimitResult = { ok: true } | { ok: false; messageKey: string };

/** Sends a typed cache limit; anything else reports the whole-number message and sends nothing. */
export async function submitCacheLimit(text: string): Promise<CacheLimitResult> {
  const gib = parseCacheLimit(text);
  if (gib === null) return { ok: false, messageKey: 'settings.viewer.cacheWholeNumber' };
  await invoke('renderer_geometry_cache_set', { gib });
  return { ok: true };
}

export type CacheScope = 'all' | 'ifc' | 'scans';

/** Clears the cache and gives the translation key of the confirmation. */
export async function clearCache(scope: CacheScope): Promise<string> {
  await invoke('renderer_geometry_cache_clear', scope === 'all' ? {} : { scope });
  return {
    all: 'settings.viewer.cacheCleared',
    ifc: 'settings.viewer.cacheClearedIfc',
    scans: 'settings.viewer.cacheClearedScans',
  }[scope];
}

export type ViewerEngine = 'webview2' | 'native';

/** True when the chosen engine differs from the running one, so a restart is offered. */
export function restartNeeded(chosen: ViewerEngine, running: ViewerEngine): boolean {
  return chosen !== running;
}

export function setViewerEngine(mode: ViewerEngine): Promise<unknown> {
  return invoke('renderer_mode_set', { mode });
}

/** Shadow quality choices: value, label key, and the title ("{n} × {n}", or the auto hint). */
export const SHADOW_QUALITY_CHOICES = [
  { value: 0, labelKey: 'settings.viewer.shadowAuto' },
  { value: 1024, labelKey: 'settings.viewer.shadowLow' },
  { value: 2048, labelKey: 'settings.viewer.shadowMedium' },
  { value: 4096, labelKey: 'settings.viewer.shadowHigh' },
] as const;

export function shadowQualityTitle(value: number, autoTitle: string): string {
  return value === 0 ? autoTitle : `${value} × ${value}`;
}

/** Slider ranges of the lighting section: [min, max, step]. */
export const LIGHTING_SLIDERS = {
  softness: [0, 1, 0.01],
  sunIntensity: [0, 1.5, 0.01],
  ambientIntensity: [0, 1, 0.01],
  exposure: [0.2, 2, 0.01],
  shadowSunAngle: [0.1, 5, 0.05],
} as const;
