// Areas of use and units of EPSG CRSs, from the generated extents table, and the catalogue that
// names a CRS by text: codes, OGC URNs and (when unambiguous) names and aliases.

import { loadEpsgIndex, type EpsgEntry } from './epsg_index';

/** A box in degrees; `east < west` when it crosses the antimeridian. */
export interface LonLatBox {
  west: number;
  south: number;
  east: number;
  north: number;
}

type ExtentRow = [number | null, number[], number | null, number | null];

interface ExtentsFile {
  version: string;
  fetched: string;
  units: [string, number | null][];
  boxes: [number, number, number, number][];
  rows: Record<string, ExtentRow>;
}

let loading: Promise<ExtentsFile> | null = null;
let loader: (() => Promise<unknown>) | null = null;
export function setEpsgExtentsLoaderForTests(load: (() => Promise<unknown>) | null): void {
  loader = load;
  loading = null;
}

function loadExtents(): Promise<ExtentsFile> {
  loading ??= loader
    ? (loader() as Promise<ExtentsFile>)
    : import('./epsg_extents.json').then((m) => (m as unknown as { default: ExtentsFile }).default);
  return loading;
}

export async function loadEpsgExtentsDatasetVersion(): Promise<string> {
  return (await loadExtents()).version;
}

export async function loadEpsgExtentsFetchedDate(): Promise<string> {
  return (await loadExtents()).fetched;
}

function toBox(b: [number, number, number, number]): LonLatBox {
  return { west: b[0], south: b[1], east: b[2], north: b[3] };
}

/** Every box the code's usages name (empty for an unknown code). */
export async function getEpsgAreasOfUse(code: string | number): Promise<LonLatBox[]> {
  const file = await loadExtents();
  const row = file.rows[String(code)];
  if (!row) return [];
  return row[1].flatMap((i) => (file.boxes[i] ? [toBox(file.boxes[i])] : []));
}

function crossesAntimeridian(b: LonLatBox): boolean {
  return b.east < b.west;
}

/** The hull of several boxes; none of them may cross the antimeridian unless there is one. */
export function hullOf(code: string | number, boxes: readonly LonLatBox[]): LonLatBox | null {
  if (boxes.length === 0) return null;
  if (boxes.length === 1) return { ...(boxes[0] as LonLatBox) };
  if (boxes.some(crossesAntimeridian)) {
    throw new Error(
      `EPSG:${code}: several usages and one crosses the antimeridian; no single hull is defined`,
    );
  }
  return {
    west: Math.min(...boxes.map((b) => b.west)),
    south: Math.min(...boxes.map((b) => b.south)),
    east: Math.max(...boxes.map((b) => b.east)),
    north: Math.max(...boxes.map((b) => b.north)),
  };
}

export async function getEpsgAreaOfUse(code: string | number): Promise<LonLatBox | null> {
  return hullOf(code, await getEpsgAreasOfUse(code));
}

/** The code's unit as [name, metres per unit or null], or null when unknown. */
export async function getEpsgUnits(code: string | number): Promise<[string, number | null] | null> {
  const file = await loadExtents();
  const row = file.rows[String(code)];
  if (!row || row[0] === null) return null;
  return file.units[row[0]] ?? null;
}

export async function getEpsgCompoundComponents(
  code: string | number,
): Promise<{ horizontal: number; vertical: number } | null> {
  const row = (await loadExtents()).rows[String(code)];
  if (!row || row[2] === null || row[3] === null) return null;
  return { horizontal: row[2], vertical: row[3] };
}

/**
 * Whether a point lies in a box widened by `marginDegrees`. Boxes may cross the antimeridian;
 * longitudes are compared in every turn of the circle.
 */
export function isLonLatInAreaOfUse(
  box: LonLatBox,
  lon: number,
  lat: number,
  marginDegrees = 0,
): boolean {
  if (!Number.isFinite(marginDegrees) || marginDegrees < 0) {
    throw new RangeError(`marginDegrees must be a finite number >= 0, got ${marginDegrees}`);
  }
  if (!Number.isFinite(lon) || !Number.isFinite(lat) || Math.abs(lat) > 90) return false;
  const m = marginDegrees;
  if (lat < box.south - m || lat > box.north + m) return false;
  const west = box.west - m;
  const east = (box.east < box.west ? box.east + 360 : box.east) + m;
  if (east - west >= 360) return true;
  const l = Math.abs(lon) >= 360 ? lon % 360 : lon;
  return [l, l + 360, l - 360, l + 720].some((v) => v >= west && v <= east);
}

export async function isLonLatInEpsgAreaOfUse(
  code: string | number,
  lon: number,
  lat: number,
  marginDegrees = 0,
): Promise<boolean> {
  const box = await getEpsgAreaOfUse(code);
  return box !== null && isLonLatInAreaOfUse(box, lon, lat, marginDegrees);
}

export type CatalogKind = 'projected' | 'geographic' | 'compound' | 'vertical' | 'other';

export interface CatalogEntry {
  code: number;
  name: string;
  kind: CatalogKind;
  areaOfUse: (LonLatBox & { contains(lon: number, lat: number, margin?: number): boolean }) | null;
  /** Metres per horizontal unit, null when not a length. */
  unitScale: number | null;
  verticalUnitScale: number | null;
}

export interface EpsgCrsCatalog {
  lookup(code: number): CatalogEntry | null;
  resolveName(text: string): number | null;
}

/** Names compared as users type them: NFKC, trimmed, inner whitespace collapsed, lower case. */
export function normaliseCrsName(text: string): string {
  return text.normalize('NFKC').trim().replace(/\s+/g, ' ').toLowerCase();
}

const KIND: Record<string, CatalogKind> = {
  Projected: 'projected',
  Geographic: 'geographic',
  Compound: 'compound',
  Vertical: 'vertical',
};

const CODE_FORMS = [
  /^epsg:(\d+)$/i,
  /^epsg\s+(\d+)$/i,
  /^urn:ogc:def:crs:epsg:(?:[^:]*):(\d+)$/i,
  /^(\d+)$/,
];

export async function createEpsgCrsCatalog(): Promise<EpsgCrsCatalog> {
  const [entries, file] = await Promise.all([loadEpsgIndex(), loadExtents()]);
  const byCode = new Map<number, EpsgEntry>(entries.map((e) => [Number(e.code), e]));
  const names = new Map<string, { rank: number; codes: number[] }>();
  const add = (text: string, code: number, rank: number) => {
    if (!/\s/.test(text)) return;
    const key = normaliseCrsName(text);
    const known = names.get(key);
    if (!known || rank < known.rank) names.set(key, { rank, codes: [code] });
    else if (rank === known.rank && !known.codes.includes(code)) known.codes.push(code);
  };
  for (const e of entries) {
    const code = Number(e.code);
    const dep = e.deprecated ? 2 : 0;
    add(e.name, code, dep);
    for (const a of e.aliases) add(a, code, dep + 1);
  }
  const unitScale = (code: number): number | null => {
    const row = file.rows[String(code)];
    if (!row || row[0] === null) return null;
    return file.units[row[0]]?.[1] ?? null;
  };
  const lookup = (code: number): CatalogEntry | null => {
    const e = byCode.get(code);
    if (!e) return null;
    const boxes = (file.rows[String(code)]?.[1] ?? []).flatMap((i) =>
      file.boxes[i] ? [toBox(file.boxes[i])] : [],
    );
    const hull = hullOf(code, boxes);
    const kind = KIND[e.kind] ?? 'other';
    const row = file.rows[String(code)];
    let vertical: number | null = null;
    if (kind === 'vertical') vertical = unitScale(code);
    else if (kind === 'compound' && row && row[3] !== null) vertical = unitScale(row[3]);
    return {
      code,
      name: e.name,
      kind,
      areaOfUse: hull
        ? {
            ...hull,
            contains: (lon: number, lat: number, margin = 0) =>
              isLonLatInAreaOfUse(hull, lon, lat, margin),
          }
        : null,
      unitScale:
        kind === 'compound' && row && row[2] !== null ? unitScale(row[2]) : unitScale(code),
      verticalUnitScale: vertical,
    };
  };
  const resolveName = (text: string): number | null => {
    const t = text.trim();
    for (const form of CODE_FORMS) {
      const m = form.exec(t);
      if (m) {
        const code = Number(m[1]);
        return byCode.has(code) ? code : null;
      }
    }
    const hit = names.get(normaliseCrsName(t));
    return hit && hit.codes.length === 1 ? (hit.codes[0] as number) : null;
  };
  return { lookup, resolveName };
}
