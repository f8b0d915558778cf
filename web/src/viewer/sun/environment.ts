// The lighting record the renderer receives, built from the sun settings and the sun position,
// and the shadow options. Missing or degenerate fields take the renderer's defaults.

import type { SunSkySettings } from './settings';
import { skyBackground, type Rgb, type SkyColors } from './sky';
import type { Vec3 } from './position';

export interface Environment {
  sunDirection: Vec3;
  sunColor: Rgb;
  sunIntensity: number;
  skyColor: Rgb;
  groundColor: Rgb;
  ambientIntensity: number;
  fillIntensity: number;
  rimIntensity: number;
  sunSoftness: number;
  exposure: number;
  skyEnabled: boolean;
  sky: SkyColors;
}

const DEFAULT_RAW: Vec3 = [-0.45, 1, 0.6];
const rawLength = Math.hypot(...DEFAULT_RAW);
export const DEFAULT_SUN_DIRECTION: Vec3 = [
  DEFAULT_RAW[0] / rawLength,
  DEFAULT_RAW[1] / rawLength,
  DEFAULT_RAW[2] / rawLength,
];

/** The unit direction, or the default one when absent, not finite or 1e-6 long or less. */
export function sunDirectionOrDefault(direction: Vec3 | null | undefined): Vec3 {
  if (!direction || !direction.every(Number.isFinite)) return DEFAULT_SUN_DIRECTION;
  const l = Math.hypot(direction[0], direction[1], direction[2]);
  if (l <= 1e-6) return DEFAULT_SUN_DIRECTION;
  return [direction[0] / l, direction[1] / l, direction[2] / l];
}

/** A full record from any subset of fields. */
export function environmentRecord(partial: Partial<Environment> = {}): Environment {
  const sunDirection = sunDirectionOrDefault(partial.sunDirection);
  return {
    sunDirection,
    sunColor: partial.sunColor ?? [1, 1, 1],
    sunIntensity: partial.sunIntensity ?? 0.4,
    skyColor: partial.skyColor ?? [0.34, 0.35, 0.36],
    groundColor: partial.groundColor ?? [0.24, 0.2, 0.17],
    ambientIntensity: partial.ambientIntensity ?? 0.775,
    fillIntensity: partial.fillIntensity ?? 0.1,
    rimIntensity: partial.rimIntensity ?? 0.05,
    sunSoftness: Math.min(1, Math.max(0, partial.sunSoftness ?? 0.3)),
    exposure: partial.exposure ?? 0.85,
    skyEnabled: partial.skyEnabled ?? false,
    sky: partial.sky ?? skyBackground(sunDirection[1]),
  };
}

/**
 * The environment of the current settings. `sunDirection` is the sun's when it is on, else null;
 * the sky then uses the default direction's height.
 */
export function sunEnvironment(settings: SunSkySettings, sunDirection: Vec3 | null): Environment {
  const direction = settings.enabled ? sunDirectionOrDefault(sunDirection) : null;
  return environmentRecord({
    ...(direction ? { sunDirection: direction } : {}),
    sunIntensity: settings.sunIntensity,
    ambientIntensity: settings.ambientIntensity,
    sunSoftness: settings.softness,
    exposure: settings.exposure,
    skyEnabled: settings.skyEnabled,
    sky: skyBackground((direction ?? DEFAULT_SUN_DIRECTION)[1]),
  });
}

export interface ShadowOptions {
  enabled: true;
  resolution: number;
  sunAngleDeg: number;
}

/** Shadows only while the sun is on and casts them. */
export function shadowOptions(settings: SunSkySettings): ShadowOptions | null {
  if (!settings.enabled || !settings.shadows) return null;
  return {
    enabled: true,
    resolution: settings.shadowResolution,
    sunAngleDeg: settings.shadowSunAngle,
  };
}
