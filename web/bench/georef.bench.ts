// Georeferencing and the context map: the EPSG index's first load, a two-letter search against
// one 16 ms frame, resolution and footprint per model, the context build from 12 fixture tiles
// of a dense block (one synchronous task on the page), and the payload the native context-mesh
// command carries for it. Prints `name: value` lines only.
import { test } from 'vitest';
import type { Feature } from 'geojson';
import { loadEpsgIndex, searchEpsgIndex } from '../src/data/crs/epsg_index';
import { resolveProjection, resetResolutionForTests } from '../src/data/crs/resolve';
import { computeFootprintRing, reprojectToLatLon, type ViewFrame } from '../src/data/crs/reproject';
import { buildContextMeshes } from '../src/data/context_map/builder';
import { CONTEXT_BASE_ID, nativeAddArgs } from '../src/data/context_map/controller';
import { decodeTile, tilesAround } from '../src/data/context_map/tiles';
import { at, SITE, square, tileBytes } from '../tests/context_map/tile_fixture';

const report = (name: string, value: number, unit: string) =>
  console.log(`${name}: ${value.toFixed(unit === 'MB' ? 1 : 2)} ${unit}`);

function best(fn: () => void, runs = 5): number {
  let min = Infinity;
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    fn();
    min = Math.min(min, performance.now() - t0);
  }
  return min;
}

test('georef benchmarks', async () => {
  const heap0 = process.memoryUsage().heapUsed;
  const t0 = performance.now();
  const index = await loadEpsgIndex();
  report('epsg index first load', performance.now() - t0, 'ms');
  report('epsg index heap', (process.memoryUsage().heapUsed - heap0) / 2 ** 20, 'MB');
  console.log(`epsg index entries: ${index.length}`);
  let worst = 0;
  for (const q of ['rd', 'ut', 'gk', '25', 'et', 'wg']) {
    const s = performance.now();
    await searchEpsgIndex(q, { limit: 8 });
    worst = Math.max(worst, performance.now() - s);
  }
  report('epsg two-letter search worst (frame 16 ms)', worst, 'ms');

  const frame: ViewFrame = {
    originalBounds: { min: { x: -30, y: 0, z: -20 }, max: { x: 30, y: 12, z: 20 } },
    shiftedBounds: { min: { x: -30, y: 0, z: -20 }, max: { x: 30, y: 12, z: 20 } },
    originShift: { x: 0, y: 0, z: 0 },
    offset: { x: 0, y: 0, z: 0 },
  };
  const conv = {
    eastings: 458_657.3,
    northings: 5_438_232.25,
    xAxisAbscissa: 0.2706,
    xAxisOrdinate: 0.9627,
  };
  resetResolutionForTests();
  const r0 = performance.now();
  const def = await resolveProjection({ name: 'EPSG:25832' });
  report('resolution first (index lookup and patch)', performance.now() - r0, 'ms');
  const crs = { proj4: def! };
  report(
    'reprojection and footprint per model',
    best(() => {
      reprojectToLatLon(conv, crs, frame, 1);
      computeFootprintRing(conv, crs, frame, 1);
    }),
    'ms',
  );

  // A dense block: a 40 × 40 grid of buildings on a street grid, plus parks and water.
  const buildings: Feature[] = [];
  const roads: Feature[] = [];
  for (let i = -20; i < 20; i++) {
    for (let j = -20; j < 20; j++) {
      buildings.push({
        type: 'Feature',
        properties: { render_height: 10 + ((i * j) & 15) },
        geometry: { type: 'Polygon', coordinates: [square(i * 30, j * 30, 9)] },
      });
    }
    roads.push({
      type: 'Feature',
      properties: { class: i % 4 === 0 ? 'primary' : 'minor' },
      geometry: { type: 'LineString', coordinates: [at(i * 30 + 15, -700), at(i * 30 + 15, 700)] },
    });
    roads.push({
      type: 'Feature',
      properties: { class: 'service' },
      geometry: { type: 'LineString', coordinates: [at(-700, i * 30 + 15), at(700, i * 30 + 15)] },
    });
  }
  const layers = {
    building: buildings,
    transportation: roads,
    park: [
      {
        type: 'Feature',
        properties: {},
        geometry: { type: 'Polygon', coordinates: [square(-400, 300, 80)] },
      } as Feature,
    ],
  };
  const tiles = tilesAround(SITE.lat, SITE.lon, 2000);
  const features = tiles.flatMap((t) => {
    const bytes = tileBytes(layers, t.z, t.x, t.y);
    return bytes ? decodeTile(bytes, t) : [];
  });
  console.log(`context tiles: ${tiles.length}`);
  console.log(`context features: ${features.length}`);
  let meshes = buildContextMeshes({
    features,
    tiles,
    crs,
    conversion: conv,
    lengthUnitScale: 1,
    frame,
    radius: 600,
    theme: 'light',
    baseId: CONTEXT_BASE_ID,
  });
  report(
    'context build (one task, target 50 ms)',
    best(() => {
      meshes = buildContextMeshes({
        features,
        tiles,
        crs,
        conversion: conv,
        lengthUnitScale: 1,
        frame,
        radius: 600,
        theme: 'light',
        baseId: CONTEXT_BASE_ID,
      });
    }, 3),
    'ms',
  );
  console.log(`context triangles: ${meshes.reduce((a, m) => a + m.indices.length / 3, 0)}`);
  let payload = '';
  const p = best(() => {
    payload = JSON.stringify(nativeAddArgs(meshes));
  }, 3);
  report('native_context_meshes_add payload build', p, 'ms');
  report('native_context_meshes_add payload', payload.length / 2 ** 20, 'MB');
});
