// Vector tiles around a place: which zoom-14 tiles cover a radius, and their features of the
// layers the context map draws, as lon/lat GeoJSON geometry. The tile service is a setting (its
// TileJSON document); without it nothing is fetched.

import { VectorTile } from '@mapbox/vector-tile';
import { PbfReader } from 'pbf';
import type { Geometry } from 'geojson';
import { readStored, writeStored } from '../../platform/local_store';
import { serviceUrl } from '../crs/services';

export const TILE_ZOOM = 14;
const TEMPLATE_KEY = 'gis-tile-template';
const CACHE_NAME = 'gis-tiles-v1';
const CACHE_MAX = 240;

export const CONTEXT_LAYERS = [
  'water',
  'waterway',
  'landcover',
  'landuse',
  'park',
  'transportation',
  'building',
] as const;

export interface Tile {
  x: number;
  y: number;
  z: number;
}

export interface TileFeature {
  layer: string;
  properties: Record<string, string | number | boolean>;
  geometry: Geometry;
}

/** The Web-Mercator tile holding a point, clamped to the zoom's range. */
export function lonLatToTile(lon: number, lat: number, zoom: number): Tile {
  const n = 2 ** zoom;
  const rad = (lat * Math.PI) / 180;
  const x = Math.floor(((lon + 180) / 360) * n);
  const y = Math.floor(((1 - Math.log(Math.tan(rad) + 1 / Math.cos(rad)) / Math.PI) / 2) * n);
  const clamp = (v: number) => Math.min(n - 1, Math.max(0, Number.isFinite(v) ? v : 0));
  return { x: clamp(x), y: clamp(y), z: zoom };
}

/** The lon/lat box of a tile: [west, south, east, north]. */
export function tileBounds(t: Tile): [number, number, number, number] {
  const n = 2 ** t.z;
  const lon = (x: number) => (x / n) * 360 - 180;
  const lat = (y: number) => (Math.atan(Math.sinh(Math.PI * (1 - (2 * y) / n))) * 180) / Math.PI;
  return [lon(t.x), lat(t.y + 1), lon(t.x + 1), lat(t.y)];
}

/** The tiles covering a radius around a point, nearest first (Manhattan distance in tiles). */
export function tilesAround(lat: number, lon: number, radiusM: number, max = 12): Tile[] {
  const dLat = radiusM / 111_320;
  const cos = Math.cos((lat * Math.PI) / 180);
  const dLon = radiusM / (111_320 * (cos === 0 ? 1e-6 : cos)) || 1e-6;
  const a = lonLatToTile(lon - dLon, lat + dLat, TILE_ZOOM);
  const b = lonLatToTile(lon + dLon, lat - dLat, TILE_ZOOM);
  const c = lonLatToTile(lon, lat, TILE_ZOOM);
  const out: Tile[] = [];
  for (let x = Math.min(a.x, b.x); x <= Math.max(a.x, b.x); x++) {
    for (let y = Math.min(a.y, b.y); y <= Math.max(a.y, b.y); y++) out.push({ x, y, z: TILE_ZOOM });
  }
  const d = (t: Tile) => Math.abs(t.x - c.x) + Math.abs(t.y - c.y);
  out.sort((p, q) => d(p) - d(q) || p.y - q.y || p.x - q.x);
  return out.slice(0, max);
}

let discovered: Promise<string | null> | null = null;
let discoveredFor = '';
const warned = new Set<string>();

/** Test hook: forget the session's discovery and warnings. */
export function resetTilesForTests(): void {
  discovered = null;
  discoveredFor = '';
  warned.clear();
}

async function discover(tileJsonUrl: string): Promise<string | null> {
  try {
    const res = await fetch(tileJsonUrl);
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    const doc = (await res.json()) as { tiles?: unknown };
    const first = Array.isArray(doc.tiles) ? doc.tiles[0] : undefined;
    if (typeof first !== 'string' || !/^https?:\/\//i.test(first)) throw new Error('no tiles');
    writeStored(TEMPLATE_KEY, first);
    return first;
  } catch {
    const stored = readStored(TEMPLATE_KEY);
    return stored && /^https?:\/\//i.test(stored) ? stored : null;
  }
}

/** The tile URL template, found once per session from the TileJSON setting. */
export function tileTemplate(): Promise<string | null> {
  const url = serviceUrl('vectorTiles');
  if (!url) return Promise.resolve(null);
  if (!discovered || discoveredFor !== url) {
    discoveredFor = url;
    discovered = discover(url);
  }
  return discovered;
}

async function openCache(): Promise<Cache | null> {
  try {
    return typeof caches === 'undefined' ? null : await caches.open(CACHE_NAME);
  } catch {
    return null;
  }
}

async function fetchTile(url: string, template: string): Promise<ArrayBuffer | null> {
  const cache = await openCache();
  const hit = cache ? await cache.match(url).catch(() => undefined) : undefined;
  if (hit) return hit.arrayBuffer();
  try {
    const res = await fetch(url);
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    const bytes = await res.arrayBuffer();
    if (cache) void keepInCache(cache, url, bytes, template);
    return bytes;
  } catch (err) {
    if (!warned.has('fetch')) {
      warned.add('fetch');
      console.warn(`[gis] tile fetch failed (${url}):`, err);
    }
    return null;
  }
}

async function keepInCache(cache: Cache, url: string, bytes: ArrayBuffer, template: string) {
  try {
    const prefix = template.split('{')[0] ?? template;
    await cache.put(url, new Response(bytes));
    const keys = await cache.keys();
    const ours: Request[] = [];
    for (const k of keys) {
      if (!k.url.startsWith(prefix)) await cache.delete(k);
      else ours.push(k);
    }
    for (const k of ours.slice(0, Math.max(0, ours.length - CACHE_MAX))) await cache.delete(k);
  } catch {
    // A cache that refuses is no cache.
  }
}

/** Decodes a tile's features of the context layers (points, lines and polygons). */
export function decodeTile(bytes: Uint8Array | ArrayBuffer, tile: Tile): TileFeature[] {
  const vt = new VectorTile(
    new PbfReader(bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes)),
  );
  const out: TileFeature[] = [];
  for (const name of CONTEXT_LAYERS) {
    const layer = vt.layers[name];
    if (!layer) continue;
    for (let i = 0; i < layer.length; i++) {
      const f = layer.feature(i);
      const g = f.toGeoJSON(tile.x, tile.y, tile.z).geometry;
      if (!g || g.type === 'GeometryCollection') continue;
      out.push({ layer: name, properties: { ...f.properties }, geometry: g });
    }
  }
  return out;
}

/** The context features of one tile; none when no service is set or the fetch fails. */
export async function loadTileFeatures(tile: Tile): Promise<TileFeature[]> {
  const template = await tileTemplate();
  if (!template) return [];
  const url = template
    .replace('{z}', String(tile.z))
    .replace('{x}', String(tile.x))
    .replace('{y}', String(tile.y));
  const bytes = await fetchTile(url, template);
  if (!bytes) return [];
  try {
    return decodeTile(bytes, tile);
  } catch (err) {
    console.warn(`[gis] tile decode failed (${url}):`, err);
    return [];
  }
}
