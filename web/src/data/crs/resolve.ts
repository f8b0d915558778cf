// From the CRS an IFC model names to a PROJ.4 definition that reprojection can use: by EPSG code
// through the generated index, by a known name, by a UTM zone, or by asking the EPSG registry the
// user configured. Definitions that need datum grid files (not available in the page) get a
// published seven-parameter shift instead, which is accurate to about a metre.

import { lookupEpsgByCode } from './epsg_index';
import { registryUrl } from './services';

/** The CRS fields resolution reads (a projected CRS of the georeference info). */
export interface CrsLike {
  name?: string | null;
  description?: string | null;
  mapProjection?: string | null;
  mapZone?: string | null;
  geodeticDatum?: string | null;
}

const ALIASES: Record<string, string> = {};
function alias(code: number, ...names: string[]): void {
  for (const n of names) ALIASES[n] = String(code);
}
alias(4326, 'wgs 84', 'wgs84', 'wgs-84', 'gcs_wgs_1984');
alias(4269, 'nad83', 'gcs_north_american_1983');
alias(4267, 'nad27');
alias(4258, 'etrs89');
alias(
  28992,
  'rd',
  'rd new',
  'amersfoort / rd new',
  'amersfoort rd new',
  'stelsel van de rijksdriehoeksmeting',
  'rijksdriehoeksmeting',
  'nl_rd',
);
alias(7415, 'rd new + nap height', 'amersfoort / rd new + nap height');
alias(
  27700,
  'osgb 1936 / british national grid',
  'osgb36 / british national grid',
  'british national grid',
  'bng',
);
for (let zone = 2; zone <= 5; zone++) alias(31464 + zone, `dhdn / gauss-kruger zone ${zone}`);
alias(25832, 'etrs89 / utm zone 32n');
alias(25833, 'etrs89 / utm zone 33n');
alias(31287, 'mgi / austria lambert', 'austria lambert');
alias(2056, 'ch1903+ / lv95', 'lv95');
alias(21781, 'ch1903 / lv03', 'lv03');
alias(31370, 'belge 1972 / belgian lambert 72', 'belgian lambert 72');
alias(3812, 'etrs89 / belgian lambert 2008');
alias(2154, 'rgf93 / lambert-93', 'rgf93 v1 / lambert-93', 'lambert-93', 'lambert 93');

const TOWGS84: [string[], string][] = [
  [['osgb 1936'], '446.448,-125.157,542.06,0.15,0.247,0.842,-20.489'],
  [['north american datum 1927', 'nad27'], '-8,160,176,0,0,0,0'],
  [['north american datum 1983', 'nad83'], '0,0,0,0,0,0,0'],
  [['deutsches hauptdreiecksnetz', 'dhdn'], '598.1,73.7,418.2,0.202,0.045,-2.455,6.7'],
  [['amersfoort', 'rd'], '565.4171,50.3319,465.5524,1.9342,-1.6677,9.1019,4.0725'],
  [['militar-geographische institut', 'mgi'], '577.326,90.129,463.919,5.137,1.474,5.297,2.4232'],
  [
    ['system of the unified trigonometrical cadastral network', 's-jtsk'],
    '570.8,85.7,462.8,4.998,1.587,5.261,3.56',
  ],
  [['new zealand geodetic datum 1949', 'nzgd49'], '59.47,-5.04,187.44,0.47,-0.1,1.024,-4.5993'],
  [['australian geodetic datum 1984', 'agd84'], '-117.763,-51.51,139.061,0.292,0.443,0.277,-0.191'],
];

const loggedShift = new Set<string>();
const warnedGrids = new Set<string>();

/**
 * Makes a definition usable without grid files: grid terms are dropped and a datum without a
 * shift gets the published one for its datum (keyed on the EPSG entry's datum, not the file's).
 */
export function patchDatum(definition: string, code: string | null, datum: string | null): string {
  let def = definition;
  const grids = /\s*\+nadgrids=(\S+)/.exec(def);
  const neededGrids = grids !== null && grids[1] !== '@null';
  if (neededGrids) def = def.replace(/\s*\+nadgrids=\S+/, '');
  if (def.includes('+towgs84=')) return def;
  const key = (datum ?? '').trim().toLowerCase();
  const shift = TOWGS84.find(([names]) => names.includes(key))?.[1];
  if (shift) {
    const logKey = code ?? key;
    if (!loggedShift.has(logKey)) {
      loggedShift.add(logKey);
      console.info(
        `[gis] EPSG:${code ?? '?'} (${datum}) uses an approximate +towgs84 datum shift — expect metre-level XY differences.`,
      );
    }
    return `${def.replace(/\s+/g, ' ').trim()} +towgs84=${shift}`;
  }
  if (neededGrids && !warnedGrids.has(key)) {
    warnedGrids.add(key);
    console.warn(
      `[gis] EPSG:${code ?? '?'} (${datum}) needs browser-unavailable datum grids and has no known +towgs84 fallback — positions may be tens of metres off the basemap.`,
    );
  }
  return def;
}

const cache = new Map<string, string>();

/** Test hook: forget cached definitions and, unless kept, the once-only log lines. */
export function resetResolutionForTests(opts: { keepLog?: boolean } = {}): void {
  cache.clear();
  if (opts.keepLog) return;
  loggedShift.clear();
  warnedGrids.clear();
}

function codeOf(name: string | null | undefined): string | null {
  const m = /EPSG(?::|\s*)\s*(\d+)/i.exec(name ?? '');
  return m ? (m[1] as string) : null;
}

/** The EPSG code the CRS names, directly or through a known name; null otherwise. */
export function resolveEpsgCode(crs: CrsLike | null | undefined): string | null {
  if (!crs) return null;
  return codeOf(crs.name) ?? ALIASES[(crs.name ?? '').trim().toLowerCase()] ?? null;
}

function utm(zone: number, south: boolean): string {
  return `+proj=utm +zone=${zone}${south ? ' +south' : ''} +datum=WGS84 +units=m +no_defs`;
}

/** A UTM definition from a map zone such as "32N" or "33S"; null for other forms or zones. */
export function utmFromMapZone(mapZone: string | null | undefined): string | null {
  const m = /^\s*(\d{1,2})\s*([NS])\s*$/i.exec(mapZone ?? '');
  if (!m) return null;
  const zone = Number(m[1]);
  if (zone < 1 || zone > 60) return null;
  return utm(zone, (m[2] as string).toUpperCase() === 'S');
}

function utmFromPhrase(text: string | null | undefined): string | null {
  const m = /UTM\s+zone\s+(\d{1,2})\s*([NS])/i.exec(text ?? '');
  if (!m) return null;
  const zone = Number(m[1]);
  if (zone < 1 || zone > 60) return null;
  return utm(zone, (m[2] as string).toUpperCase() === 'S');
}

async function fromIndex(code: string): Promise<string | null> {
  const e = await lookupEpsgByCode(code);
  return e && e.proj4 ? patchDatum(e.proj4, code, e.datum) : null;
}

async function fromRegistry(code: string): Promise<string | null> {
  const url = registryUrl(code, 'proj4');
  if (!url) return null;
  try {
    const res = await fetch(url);
    if (!res.ok) return null;
    const text = (await res.text()).trim();
    if (text === '' || text.startsWith('<') || text.startsWith('{') || !text.includes('+')) {
      return null;
    }
    return patchDatum(text, code, (await lookupEpsgByCode(code))?.datum ?? null);
  } catch {
    return null;
  }
}

/** The PROJ.4 definition of a model's CRS, or null when it cannot be resolved. */
export async function resolveProjection(crs: CrsLike | null | undefined): Promise<string | null> {
  if (!crs) return null;
  let code = codeOf(crs.name);
  if (code !== null) {
    const cached = cache.get(code);
    if (cached) return cached;
    const def = await fromIndex(code);
    if (def) {
      cache.set(code, def);
      return def;
    }
  } else {
    const aliased = ALIASES[(crs.name ?? '').trim().toLowerCase()];
    if (aliased) {
      code = aliased;
      const cached = cache.get(code);
      if (cached) return cached;
      {
        const def = await fromIndex(code);
        if (def) cache.set(code, def);
      }
    }
  }
  const zoned =
    utmFromMapZone(crs.mapZone) ??
    utmFromPhrase(crs.name) ??
    utmFromPhrase(crs.description) ??
    utmFromPhrase(crs.mapProjection);
  if (zoned) {
    if (code !== null) cache.set(code, zoned);
    return zoned;
  }
  if (code !== null) {
    const cached = cache.get(code);
    if (cached) return cached;
    const def = await fromRegistry(code);
    if (def) {
      cache.set(code, def);
      return def;
    }
  }
  return null;
}
