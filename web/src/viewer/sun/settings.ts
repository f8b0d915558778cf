// Sun and sky settings as stored in the page: every field is read with its default and clamp, so
// an old, edited or broken stored value never reaches the renderer.

import { readStoredJson, writeStored } from '../../platform/local_store';

export const SUNSKY_STORAGE_KEY = 'norvel:sunsky';
export const SHADOW_RESOLUTIONS = [0, 1024, 2048, 4096] as const;
export type ShadowResolution = (typeof SHADOW_RESOLUTIONS)[number];

export interface SunSkySettings {
  enabled: boolean;
  timeOfDay: number;
  date: string;
  shadows: boolean;
  sunIntensity: number;
  ambientIntensity: number;
  softness: number;
  exposure: number;
  skyEnabled: boolean;
  shadowResolution: ShadowResolution;
  shadowSunAngle: number;
}

/** Today in the page's local time zone as "YYYY-MM-DD". */
export function todayLocal(now: Date = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

/** True for a "YYYY-MM-DD" text naming a real calendar day. */
export function isIsoDate(text: unknown): text is string {
  if (typeof text !== 'string') return false;
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return false;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const date = new Date(Date.UTC(y, mo - 1, d));
  return date.getUTCFullYear() === y && date.getUTCMonth() === mo - 1 && date.getUTCDate() === d;
}

export function defaultSunSky(now: Date = new Date()): SunSkySettings {
  return {
    enabled: false,
    timeOfDay: 13,
    date: todayLocal(now),
    shadows: true,
    sunIntensity: 0.4,
    ambientIntensity: 0.775,
    softness: 0.3,
    exposure: 0.85,
    skyEnabled: false,
    shadowResolution: 0,
    shadowSunAngle: 0.53,
  };
}

function clamped(value: unknown, fallback: number, lo: number, hi: number): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return fallback;
  return Math.min(hi, Math.max(lo, value));
}

function flag(value: unknown, fallback: boolean): boolean {
  return typeof value === 'boolean' ? value : fallback;
}

/** Settings from any stored value: absent, malformed or out-of-range fields take defaults. */
export function sanitizeSunSky(raw: unknown, now: Date = new Date()): SunSkySettings {
  const d = defaultSunSky(now);
  if (raw === null || typeof raw !== 'object' || Array.isArray(raw)) return d;
  const r = raw as Record<string, unknown>;
  return {
    enabled: flag(r.enabled, d.enabled),
    timeOfDay: clamped(r.timeOfDay, d.timeOfDay, 0, 24),
    date: isIsoDate(r.date) ? r.date : d.date,
    shadows: flag(r.shadows, d.shadows),
    sunIntensity: clamped(r.sunIntensity, d.sunIntensity, 0, 2),
    ambientIntensity: clamped(r.ambientIntensity, d.ambientIntensity, 0, 1),
    softness: clamped(r.softness, d.softness, 0, 1),
    exposure: clamped(r.exposure, d.exposure, 0.2, 2),
    skyEnabled: flag(r.skyEnabled, d.skyEnabled),
    shadowResolution: SHADOW_RESOLUTIONS.includes(r.shadowResolution as ShadowResolution)
      ? (r.shadowResolution as ShadowResolution)
      : 0,
    shadowSunAngle: clamped(r.shadowSunAngle, d.shadowSunAngle, 0.1, 5),
  };
}

export function loadSunSky(now: Date = new Date()): SunSkySettings {
  return sanitizeSunSky(readStoredJson(SUNSKY_STORAGE_KEY), now);
}

export function saveSunSky(settings: SunSkySettings): void {
  writeStored(SUNSKY_STORAGE_KEY, JSON.stringify(settings));
}
