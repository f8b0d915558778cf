// Fixture vector tiles: GeoJSON features in lon/lat cut into zoom-14 tiles with geojson-vt and
// encoded as Mapbox Vector Tiles with vt-pbf, served by a fake TileJSON service on 127.0.0.1.

import GeoJSONVT from 'geojson-vt';
import vtpbf from 'vt-pbf';
import type { Feature } from 'geojson';
import { fakeService, type FakeService } from '../crs/geo_helpers';
import { SERVICE_KEYS } from '../../src/data/crs/services';

/** The UTM sample's origin. */
export const SITE = { lat: 49.095551, lon: 8.43368 };
/** Metres to degrees around the site. */
export const east = (m: number) => m / (111_320 * Math.cos((SITE.lat * Math.PI) / 180));
export const north = (m: number) => m / 111_320;
export const at = (e: number, n: number): [number, number] => [
  SITE.lon + east(e),
  SITE.lat + north(n),
];

export function square(cx: number, cy: number, half: number): [number, number][] {
  return [
    at(cx - half, cy - half),
    at(cx + half, cy - half),
    at(cx + half, cy + half),
    at(cx - half, cy + half),
    at(cx - half, cy - half),
  ];
}

export type LayerFeatures = Record<string, Feature[]>;

/** A block around the site: a primary road, a footpath, a lake, a park and two buildings. */
let block: LayerFeatures | null = null;
export function blockFeatures(): LayerFeatures {
  block ??= {
    transportation: [
      {
        type: 'Feature',
        properties: { class: 'primary' },
        geometry: { type: 'LineString', coordinates: [at(-300, 40), at(300, 40)] },
      },
      {
        type: 'Feature',
        properties: { class: 'path' },
        geometry: { type: 'LineString', coordinates: [at(-50, -80), at(-50, 80)] },
      },
      {
        type: 'Feature',
        properties: { class: 'ferry' },
        geometry: { type: 'LineString', coordinates: [at(0, -200), at(10, -200)] },
      },
    ],
    water: [
      {
        type: 'Feature',
        properties: {},
        geometry: { type: 'Polygon', coordinates: [square(200, -150, 40)] },
      },
    ],
    park: [
      {
        type: 'Feature',
        properties: {},
        geometry: { type: 'Polygon', coordinates: [square(-200, -150, 50)] },
      },
    ],
    building: [
      // Under the model at the origin.
      {
        type: 'Feature',
        properties: { render_height: 12 },
        geometry: { type: 'Polygon', coordinates: [square(0, 0, 6)] },
      },
      {
        type: 'Feature',
        properties: { render_height: 20 },
        geometry: { type: 'Polygon', coordinates: [square(120, 100, 10)] },
      },
    ],
  };
  return block;
}

const indices = new WeakMap<Feature[], GeoJSONVT>();

/** The encoded tile (or null when it holds nothing) of every layer. */
export function tileBytes(
  layers: LayerFeatures,
  z: number,
  x: number,
  y: number,
): Uint8Array | null {
  const out: Record<string, unknown> = {};
  for (const [name, features] of Object.entries(layers)) {
    let index = indices.get(features);
    if (!index) {
      index = new GeoJSONVT(
        { type: 'FeatureCollection', features },
        { maxZoom: 14, indexMaxZoom: 14, buffer: 0 },
      );
      indices.set(features, index);
    }
    const tile = index.getTile(z, x, y);
    if (tile) out[name] = tile;
  }
  return Object.keys(out).length > 0 ? vtpbf.fromGeojsonVt(out) : null;
}

/** Serves TileJSON and tiles of `layers`; sets the page's tile setting to it. */
export async function tileService(layers: LayerFeatures): Promise<FakeService> {
  let base = '';
  const service = await fakeService((path) => {
    if (path === '/tiles.json')
      return {
        body: JSON.stringify({ tiles: [`${base}/t/{z}/{x}/{y}.pbf`] }),
        type: 'application/json',
      };
    const m = /^\/t\/(\d+)\/(\d+)\/(\d+)\.pbf$/.exec(path);
    if (!m) return null;
    const bytes = tileBytes(layers, Number(m[1]), Number(m[2]), Number(m[3]));
    return { body: bytes ?? new Uint8Array(0), type: 'application/x-protobuf' };
  });
  base = service.url;
  window.localStorage.setItem(SERVICE_KEYS.vectorTiles, `${service.url}/tiles.json`);
  return service;
}
