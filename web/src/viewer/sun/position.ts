// Where the sun stands. With a georeferenced model it is the real sun for that place, date and
// time (NOAA solar-position formulas); without one, or at night there, a plain day arc from east
// to west so the model is always lit from above.

import type { SunSkySettings } from './settings';

export type Vec3 = readonly [number, number, number];

const RAD = Math.PI / 180;
const DEG = 180 / Math.PI;

/** A model's resolved location. */
export interface SunSite {
  /** How the panel names the place. */
  label: string;
  modelName: string;
  latitude: number;
  longitude: number;
  /** Degrees; 0 when unknown. */
  trueNorth: number;
}

/** A model as the sun looks at it: its name and its georeferencing result, if any. */
export interface GeoModel {
  name: string;
  georeferencing?: {
    status?: string;
    latitude?: number | null;
    longitude?: number | null;
    trueNorth?: number | null;
    label?: string | null;
  } | null;
}

/** The first open model whose georeferencing resolved with a latitude and a longitude. */
export function pickSite(models: readonly GeoModel[]): SunSite | null {
  for (const m of models) {
    const g = m.georeferencing;
    if (!g || g.status !== 'ok') continue;
    const { latitude, longitude } = g;
    if (typeof latitude !== 'number' || !Number.isFinite(latitude)) continue;
    if (typeof longitude !== 'number' || !Number.isFinite(longitude)) continue;
    const north = typeof g.trueNorth === 'number' && Number.isFinite(g.trueNorth) ? g.trueNorth : 0;
    const label = g.label ? g.label : `${latitude.toFixed(4)}°, ${longitude.toFixed(4)}°`;
    return { label, modelName: m.name, latitude, longitude, trueNorth: north };
  }
  return null;
}

export interface SolarAngles {
  altitude: number;
  azimuth: number;
}

/** Solar altitude and azimuth (degrees) at an instant (ms since the epoch) and place. */
export function solarPosition(ms: number, latitude: number, longitude: number): SolarAngles {
  const jd = ms / 86_400_000 + 2_440_587.5;
  const t = (jd - 2_451_545) / 36_525;
  const l0 = (((280.46646 + t * (36000.76983 + t * 0.0003032)) % 360) + 360) % 360;
  const m = 357.52911 + t * (35999.05029 - 0.0001537 * t);
  const e = 0.016708634 - t * (0.000042037 + 0.0000001267 * t);
  const c =
    Math.sin(m * RAD) * (1.914602 - t * (0.004817 + 0.000014 * t)) +
    Math.sin(2 * m * RAD) * (0.019993 - 0.000101 * t) +
    Math.sin(3 * m * RAD) * 0.000289;
  const omega = 125.04 - 1934.136 * t;
  const apparent = l0 + c - 0.00569 - 0.00478 * Math.sin(omega * RAD);
  const meanObliquity =
    23 + (26 + (21.448 - t * (46.815 + t * (0.00059 - t * 0.001813))) / 60) / 60;
  const obliquity = meanObliquity + 0.00256 * Math.cos(omega * RAD);
  const decl = Math.asin(Math.sin(obliquity * RAD) * Math.sin(apparent * RAD));
  const y = Math.tan((obliquity / 2) * RAD) ** 2;
  const eqTime =
    4 *
    DEG *
    (y * Math.sin(2 * l0 * RAD) -
      2 * e * Math.sin(m * RAD) +
      4 * e * y * Math.sin(m * RAD) * Math.cos(2 * l0 * RAD) -
      0.5 * y * y * Math.sin(4 * l0 * RAD) -
      1.25 * e * e * Math.sin(2 * m * RAD));
  const minutes = (((ms % 86_400_000) + 86_400_000) % 86_400_000) / 60_000;
  const trueSolar = (((minutes + eqTime + 4 * longitude + 1440) % 1440) + 1440) % 1440;
  const hourAngle = trueSolar / 4 - 180;
  const phi = latitude * RAD;
  const cosZenith =
    Math.sin(phi) * Math.sin(decl) + Math.cos(phi) * Math.cos(decl) * Math.cos(hourAngle * RAD);
  const zenith = Math.acos(Math.min(1, Math.max(-1, cosZenith)));
  const denom = Math.cos(phi) * Math.sin(zenith);
  let azimuth: number;
  if (Math.abs(denom) <= 0.001) {
    azimuth = latitude > 0 ? 180 : 0;
  } else {
    const x = (Math.sin(phi) * Math.cos(zenith) - Math.sin(decl)) / denom;
    const a = 180 - Math.acos(Math.min(1, Math.max(-1, x))) * DEG;
    azimuth = (((hourAngle > 0 ? -a : a) % 360) + 360) % 360;
  }
  return { altitude: 90 - zenith * DEG, azimuth };
}

/** The instant of a settings date and hour at a longitude: midnight UTC + (h − lon / 15) hours. */
export function siteInstant(date: string, timeOfDay: number, longitude: number): number {
  const [y, m, d] = date.split('-').map(Number) as [number, number, number];
  return Date.UTC(y, m - 1, d) + (timeOfDay - longitude / 15) * 3_600_000;
}

/** The plain day arc: 6:00 east, noon toward −Z, 18:00 west, never below 6°. */
export function genericArc(hour: number): { direction: Vec3; altitude: number } {
  const h = Math.min(18, Math.max(6, Number.isFinite(hour) ? hour : 13));
  const r = (h - 6) / 12;
  const altitude = Math.max(6, 68 * Math.sin(Math.PI * r));
  const alt = altitude * RAD;
  return {
    direction: [
      Math.cos(alt) * Math.cos(Math.PI * r),
      Math.sin(alt),
      -Math.cos(alt) * Math.sin(Math.PI * r),
    ],
    altitude,
  };
}

export interface SunPosition {
  direction: Vec3;
  altitude: number;
  /** "site" for the real sun; "generic" for the arc, with `belowHorizon` when a site's sun is down. */
  source: 'site' | 'generic';
  belowHorizon: boolean;
}

export function sunPosition(
  settings: Pick<SunSkySettings, 'date' | 'timeOfDay'>,
  site: SunSite | null,
): SunPosition {
  if (site) {
    const instant = siteInstant(settings.date, settings.timeOfDay, site.longitude);
    const { altitude, azimuth } = solarPosition(instant, site.latitude, site.longitude);
    if (Number.isFinite(altitude) && altitude > 0) {
      const alt = altitude * RAD;
      const a = (azimuth + site.trueNorth) * RAD;
      return {
        direction: [Math.cos(alt) * Math.sin(a), Math.sin(alt), -Math.cos(alt) * Math.cos(a)],
        altitude,
        source: 'site',
        belowHorizon: false,
      };
    }
    return { ...genericArc(settings.timeOfDay), source: 'generic', belowHorizon: true };
  }
  return { ...genericArc(settings.timeOfDay), source: 'generic', belowHorizon: false };
}

/** "HH:MM", rounded to the minute and at most 23:59. */
export function formatTimeOfDay(hours: number): string {
  const minutes = Math.min(23 * 60 + 59, Math.max(0, Math.round(hours * 60)));
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${pad(Math.floor(minutes / 60))}:${pad(minutes % 60)}`;
}

/** The panel's explanation lines: translation keys with their values. */
export function sunPanelTexts(
  position: SunPosition,
  site: SunSite | null,
): { key: string; values?: Record<string, string>; link?: string }[] {
  if (site && position.source === 'site') {
    return [{ key: 'canvas.sunSky.realSun', values: { site: site.label, model: site.modelName } }];
  }
  const arc = {
    key: 'canvas.sunSky.genericArc',
    values: { deg: `${Math.round(position.altitude)}°` },
  };
  // Without a site, the note ends with the words that open the Location tab.
  return [
    site
      ? { key: 'canvas.sunSky.belowHorizon' }
      : { key: 'canvas.sunSky.noSite', link: 'canvas.sunSky.setLocation' },
    arc,
  ];
}
