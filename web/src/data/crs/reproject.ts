// Model, map and WGS84 coordinates: where a model's centre lies on the earth, where a point on
// the earth lies in a model's map coordinates, the model's footprint, and whether a position
// falls inside its CRS's area of use.

import proj4 from 'proj4';

/** The two directions between a definition and WGS84 lon/lat. */
interface Converter {
  forward(p: [number, number]): number[];
  inverse(p: [number, number]): number[];
}
import { effectiveScale } from '../map_conversion';
import { getEpsgAreaOfUse, isLonLatInAreaOfUse, type LonLatBox } from './extents';
import { registryUrl } from './services';

/** A map conversion as the georeference info holds it (the file's values, map units). */
export interface ConversionLike {
  eastings: number;
  northings: number;
  orthogonalHeight?: number | null;
  xAxisAbscissa?: number | null;
  xAxisOrdinate?: number | null;
  scale?: number | null;
}

export interface Vec3Like {
  x: number;
  y: number;
  z: number;
}

export interface Bounds3 {
  min: Vec3Like;
  max: Vec3Like;
}

/** How the 3D view placed a model: viewer coordinates, Y up. */
export interface ViewFrame {
  originalBounds: Bounds3;
  shiftedBounds: Bounds3;
  originShift: Vec3Like;
  /** The engine's relative-to-centre offset (IFC axes). */
  offset: Vec3Like;
}

export interface LatLon {
  lat: number;
  lon: number;
}

/** The CRS part reprojection needs: its definition and metres per map unit. */
export interface CrsDefinition {
  proj4: string;
  mapUnitScale?: number | null;
}

export function isGeographic(definition: string): boolean {
  return /\+proj=(longlat|latlong|lonlat|latlon)\b/.test(definition);
}

/** The model centre in IFC metres (Z up); the origin without a frame. */
export function computeModelCenterInIfcMeters(frame: ViewFrame | null | undefined): Vec3Like {
  if (!frame) return { x: 0, y: 0, z: 0 };
  const b = frame.originalBounds;
  const c = {
    x: (b.min.x + b.max.x) / 2,
    y: (b.min.y + b.max.y) / 2,
    z: (b.min.z + b.max.z) / 2,
  };
  const s = frame.originShift;
  const r = { x: frame.offset.x, y: frame.offset.z, z: -frame.offset.y };
  return { x: c.x + s.x + r.x, y: -(c.z + s.z + r.z), z: c.y + s.y + r.y };
}

const converters = new Map<string, Converter>();
function converter(definition: string): Converter {
  let c = converters.get(definition);
  if (!c) {
    c = proj4(definition, 'WGS84') as unknown as Converter;
    converters.set(definition, c);
  }
  return c;
}

function validLatLon(lon: number, lat: number): LatLon | null {
  if (!Number.isFinite(lat) || !Number.isFinite(lon)) return null;
  if (Math.abs(lat) > 90 || Math.abs(lon) > 180) return null;
  return { lat, lon };
}

interface Affine {
  s: number;
  a: number;
  o: number;
  m: number;
}

function affineOf(conv: ConversionLike | null | undefined, m: number, u: number): Affine {
  const mm = m > 0 ? m : 1;
  if (!conv) return { s: 1, a: 1, o: 0, m: mm };
  // The abscissa/ordinate pair is a direction; its length is not a scale.
  const a0 = conv.xAxisAbscissa ?? 1;
  const o0 = conv.xAxisOrdinate ?? 0;
  const len = Math.hypot(a0, o0);
  const [a, o] = len > 0 ? [a0 / len, o0 / len] : [1, 0];
  return { s: effectiveScale(conv.scale ?? null, mm, u), a, o, m: mm };
}

function mapPoint(conv: ConversionLike, f: Affine, x: number, y: number): [number, number] {
  return [
    conv.eastings * f.m + f.s * (f.a * x - f.o * y),
    conv.northings * f.m + f.s * (f.o * x + f.a * y),
  ];
}

/** WGS84 latitude/longitude of the model centre (the local origin without a frame). */
export function reprojectToLatLon(
  conversion: ConversionLike | null | undefined,
  crs: CrsDefinition | null | undefined,
  frame: ViewFrame | null | undefined,
  lengthUnitScale: number,
): LatLon | null {
  if (!conversion || !crs || !crs.proj4) return null;
  if (isGeographic(crs.proj4)) return validLatLon(conversion.eastings, conversion.northings);
  const f = affineOf(conversion, crs.mapUnitScale ?? 1, lengthUnitScale);
  const c = computeModelCenterInIfcMeters(frame);
  const [E, N] = mapPoint(conversion, f, c.x, c.y);
  const [lon, lat] = converter(crs.proj4).forward([E, N]) as [number, number];
  return validLatLon(lon, lat);
}

/** The eastings and northings (map units) that put the model centre on a WGS84 point. */
export function reprojectFromLatLon(
  point: LatLon,
  crs: CrsDefinition,
  conversion: ConversionLike | null | undefined,
  frame: ViewFrame | null | undefined,
  lengthUnitScale: number,
): { easting: number; northing: number } | null {
  if (!crs.proj4) return null;
  if (isGeographic(crs.proj4)) return { easting: point.lon, northing: point.lat };
  const [E, N] = converter(crs.proj4).inverse([point.lon, point.lat]) as [number, number];
  if (!Number.isFinite(E) || !Number.isFinite(N)) return null;
  const f = affineOf(conversion, crs.mapUnitScale ?? 1, lengthUnitScale);
  const c = computeModelCenterInIfcMeters(frame);
  return {
    easting: (E - f.s * (f.a * c.x - f.o * c.y)) / f.m,
    northing: (N - f.s * (f.o * c.x + f.a * c.y)) / f.m,
  };
}

/** The closed [lon, lat] ring of the model's plan bounds, or null when it cannot be placed. */
export function computeFootprintRing(
  conversion: ConversionLike | null | undefined,
  crs: CrsDefinition | null | undefined,
  frame: ViewFrame | null | undefined,
  lengthUnitScale: number,
): [number, number][] | null {
  if (!conversion || !crs || !crs.proj4 || !frame || isGeographic(crs.proj4)) return null;
  const f = affineOf(conversion, crs.mapUnitScale ?? 1, lengthUnitScale);
  const b = frame.shiftedBounds;
  const corners: [number, number][] = [
    [b.min.x, b.min.z],
    [b.max.x, b.min.z],
    [b.max.x, b.max.z],
    [b.min.x, b.max.z],
  ];
  const ring: [number, number][] = [];
  for (const [vx, vz] of corners) {
    const x = vx + frame.originShift.x + frame.offset.x;
    const z = vz + frame.originShift.z - frame.offset.y;
    const [E, N] = mapPoint(conversion, f, x, -z);
    const [lon, lat] = converter(crs.proj4).forward([E, N]) as [number, number];
    const p = validLatLon(lon, lat);
    if (!p) return null;
    ring.push([p.lon, p.lat]);
  }
  ring.push([...(ring[0] as [number, number])]);
  return ring;
}

export type AnchorCheck = 'ok' | 'outside-area-of-use' | 'unknown';

const registryBoxes = new Map<string, LonLatBox>();

/** Reads the registry record's bounding box; any other shape is no box. */
function boxOf(record: unknown): LonLatBox | null {
  const bbox = (record as { bbox?: Record<string, unknown> } | null)?.bbox;
  if (!bbox || typeof bbox !== 'object') return null;
  const v = [bbox.south_latitude, bbox.west_longitude, bbox.north_latitude, bbox.east_longitude];
  if (!v.every((n) => typeof n === 'number' && Number.isFinite(n))) return null;
  const [south, west, north, east] = v as number[];
  return {
    south: south as number,
    west: west as number,
    north: north as number,
    east: east as number,
  };
}

/**
 * Whether a position lies in the CRS's area of use: by the registry's record for the code when a
 * registry is set, else by the bundled extents.
 */
export async function validateAnchor(
  lat: number,
  lon: number,
  code: string | null,
): Promise<AnchorCheck> {
  if (!code) return 'unknown';
  let box = registryBoxes.get(code) ?? null;
  if (!box) {
    const url = registryUrl(code, 'json');
    if (!url) {
      let local: LonLatBox | null = null;
      try {
        local = await getEpsgAreaOfUse(code);
      } catch {
        local = null;
      }
      return local === null
        ? 'unknown'
        : isLonLatInAreaOfUse(local, lon, lat)
          ? 'ok'
          : 'outside-area-of-use';
    }
    try {
      const res = await fetch(url);
      if (!res.ok) return 'unknown';
      box = boxOf(JSON.parse(await res.text()) as unknown);
    } catch {
      return 'unknown';
    }
    if (!box) return 'unknown';
    registryBoxes.set(code, box);
  }
  return isLonLatInAreaOfUse(box, lon, lat) ? 'ok' : 'outside-area-of-use';
}
