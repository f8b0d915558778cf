import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { resetResolutionForTests } from '../../src/data/crs/resolve';
import type { ViewFrame } from '../../src/data/crs/reproject';
import {
  buildContextMeshes,
  CONTEXT_COLORS,
  clipSegment,
  type ContextMesh,
} from '../../src/data/context_map/builder';
import {
  CONTEXT_ADD_MEASURE,
  CONTEXT_BASE_ID,
  CONTEXT_BUILD_MEASURE,
  ContextMapController,
  nativeAddArgs,
  nativeContextSink,
  type ContextMeshSink,
  type ContextSite,
  WEB_CONTEXT_BASE_ID,
} from '../../src/data/context_map/controller';
import { FederationRegistry, SAFE_ID_LIMIT } from '../../src/data/federation_registry';
import {
  decodeTile,
  lonLatToTile,
  loadTileFeatures,
  resetTilesForTests,
  tilesAround,
  TILE_ZOOM,
  type Tile,
  type TileFeature,
} from '../../src/data/context_map/tiles';
import { installBridge, type FakeBridge } from '../fake_bridge';
import type { FakeService } from '../crs/geo_helpers';
import { blockFeatures, SITE, tileBytes, tileService } from './tile_fixture';

const UTM32 = '+proj=utm +zone=32 +ellps=GRS80 +towgs84=0,0,0,0,0,0,0 +units=m +no_defs';
// The UTM sample's conversion, unrotated here so view axes are east and −north.
const CONVERSION = { eastings: 458_657.3, northings: 5_438_232.25 };
const FRAME: ViewFrame = {
  originalBounds: { min: { x: -10, y: 0, z: -10 }, max: { x: 10, y: 6, z: 10 } },
  shiftedBounds: { min: { x: -10, y: 0, z: -10 }, max: { x: 10, y: 6, z: 10 } },
  originShift: { x: 0, y: 0, z: 0 },
  offset: { x: 0, y: 0, z: 0 },
};
const SITE_INPUT: ContextSite = {
  conversion: CONVERSION,
  crs: { name: 'EPSG:25832' },
  lat: SITE.lat,
  lon: SITE.lon,
  frame: FRAME,
  lengthUnitScale: 1,
};

let service: FakeService | null = null;
let bridge: FakeBridge | null = null;
beforeEach(() => {
  window.localStorage.clear();
  resetTilesForTests();
  resetResolutionForTests();
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(async () => {
  await service?.close();
  service = null;
  bridge?.uninstall();
  bridge = null;
});

function fixtureFeatures(tiles: readonly Tile[]): TileFeature[] {
  return tiles.flatMap((t) => {
    const bytes = tileBytes(blockFeatures(), t.z, t.x, t.y);
    return bytes ? decodeTile(bytes, t) : [];
  });
}

function build(theme: 'light' | 'dark' = 'light', baseId = CONTEXT_BASE_ID): ContextMesh[] {
  const tiles = tilesAround(SITE.lat, SITE.lon, 600);
  return buildContextMeshes({
    features: fixtureFeatures(tiles),
    tiles,
    crs: { proj4: UTM32 },
    conversion: CONVERSION,
    lengthUnitScale: 1,
    frame: FRAME,
    radius: 600,
    theme,
    baseId,
  });
}

describe('tiles around a place', () => {
  test('a 600 m radius takes at most 12 zoom-14 tiles, nearest first', () => {
    const tiles = tilesAround(SITE.lat, SITE.lon, 600);
    const centre = lonLatToTile(SITE.lon, SITE.lat, TILE_ZOOM);
    expect(tiles.length).toBeGreaterThan(1);
    expect(tiles.length).toBeLessThanOrEqual(12);
    expect(tiles[0]).toEqual(centre);
    const d = tiles.map((t) => Math.abs(t.x - centre.x) + Math.abs(t.y - centre.y));
    expect([...d].sort((a, b) => a - b)).toEqual(d);
    expect(tilesAround(SITE.lat, SITE.lon, 2000).length).toBe(12);
  });

  test.each([
    [0, 0, 1, { x: 1, y: 1, z: 1 }],
    [-180, 85.05, 2, { x: 0, y: 0, z: 2 }],
    [180, -89.9, 3, { x: 7, y: 7, z: 3 }],
  ])('lon %d lat %d at zoom %d', (lon, lat, z, want) => {
    expect(lonLatToTile(lon, lat, z)).toEqual(want);
  });

  test('loads features through the TileJSON template; no setting fetches nothing', async () => {
    const spy = vi.spyOn(globalThis, 'fetch');
    const centre = lonLatToTile(SITE.lon, SITE.lat, TILE_ZOOM);
    expect(await loadTileFeatures(centre)).toEqual([]);
    expect(spy).not.toHaveBeenCalled();
    spy.mockRestore();
    service = await tileService(blockFeatures());
    const features = await loadTileFeatures(centre);
    // The tile at the site holds the road and both buildings; the lake and park lie south of it.
    const layers = new Set(features.map((f) => f.layer));
    expect(layers.has('transportation') && layers.has('building')).toBe(true);
    expect(features.filter((f) => f.layer === 'building')).toHaveLength(2);
    expect(service.hits[0]).toBe('/tiles.json');
    expect(window.localStorage.getItem('gis-tile-template')).toBe(
      `${service.url}/t/{z}/{x}/{y}.pbf`,
    );
  });
});

describe('context meshes', () => {
  test('one mesh per kind from 16,700,000, in the theme colour', () => {
    for (const theme of ['light', 'dark'] as const) {
      const meshes = build(theme);
      expect(meshes.map((m) => m.kind)).toEqual([
        'ground',
        'water',
        'green',
        'roadMajor',
        'path',
        'building',
      ]);
      expect(meshes.map((m) => m.expressId)).toEqual(meshes.map((_, i) => CONTEXT_BASE_ID + i));
      for (const m of meshes) {
        const hex = CONTEXT_COLORS[m.kind][theme];
        const v = Number.parseInt(hex.slice(1), 16);
        expect(m.color.map((c) => Math.round(c * 255))).toEqual([
          (v >> 16) & 255,
          (v >> 8) & 255,
          v & 255,
          255,
        ]);
        expect(m.normals.length).toBe(m.positions.length);
        expect(Math.max(...m.indices)).toBeLessThan(m.positions.length / 3);
      }
    }
  });

  test('a primary road is a 10 m strip; flat kinds lie above the ground in order', () => {
    const meshes = build();
    const road = meshes.find((m) => m.kind === 'roadMajor')!;
    // Each quad starts with the two vertices across the road.
    for (let q = 0; q < road.positions.length / 12; q++) {
      const p = road.positions.subarray(q * 12, q * 12 + 6);
      expect(Math.hypot(p[0]! - p[3]!, p[2]! - p[5]!)).toBeCloseTo(10, 3);
    }
    // 40 m north of the origin is −40 in view z.
    const zs = [...road.positions].filter((_, i) => i % 3 === 2);
    expect((Math.min(...zs) + Math.max(...zs)) / 2).toBeCloseTo(-40, 0);
    const level = (kind: string) => meshes.find((m) => m.kind === kind)!.positions[1]!;
    expect(level('ground')).toBeCloseTo(-0.2, 5);
    expect(level('green')).toBeLessThan(level('water'));
    expect(level('path')).toBeLessThan(level('roadMajor'));
    expect(meshes.find((m) => m.kind === 'ground')!.normals[1]).toBeCloseTo(1, 6);
  });

  test('a building under the model is left out, the other one extruded', () => {
    const building = build().find((m) => m.kind === 'building')!;
    const xs = [...building.positions].filter((_, i) => i % 3 === 0);
    const ys = [...building.positions].filter((_, i) => i % 3 === 1);
    expect(Math.min(...xs)).toBeGreaterThan(100);
    expect(Math.max(...ys)).toBeCloseTo(-0.2 + 20, 3);
  });

  test.each([
    [
      [-5, 0],
      [5, 0],
      [
        [-1, 0],
        [1, 0],
      ],
    ],
    [[-5, 5], [5, 5], null],
    [
      [0, 0],
      [0.5, 0.5],
      [
        [0, 0],
        [0.5, 0.5],
      ],
    ],
  ] as const)('segment %j → %j clips to %j', (a, b, want) => {
    expect(clipSegment([...a], [...b], [-1, -1], [1, 1])).toEqual(want);
  });
});

describe('context map controller', () => {
  function recordingSink() {
    const added: ContextMesh[][] = [];
    const removed: number[][] = [];
    const sink: ContextMeshSink = {
      add: (m) => void added.push([...m]),
      remove: (ids) => void removed.push([...ids]),
    };
    return { sink, added, removed };
  }

  test('natively the meshes go out through the IPC commands; switching off removes the same ids', async () => {
    service = await tileService(blockFeatures());
    bridge = installBridge(() => null);
    const controller = new ContextMapController({ sink: nativeContextSink });
    await controller.enable(SITE_INPUT);
    const add = bridge.calls.find((c) => c.cmd === 'native_context_meshes_add')!;
    const sent = (
      add.args as { meshes: { expressId: number; positions: unknown; color: number[] }[] }
    ).meshes;
    expect(sent.map((m) => m.expressId)).toEqual(controller.state.value.ids);
    expect(Array.isArray(sent[0]!.positions)).toBe(true);
    // The native renderer is Z up: the ground's view height (y) arrives as z, view z as −y.
    const ground = sent[0]! as unknown as { positions: number[]; normals: number[] };
    expect(ground.positions[2]).toBeCloseTo(-0.2, 5);
    expect(ground.normals.slice(0, 3)).toEqual([0, -0, 1]);
    await controller.disable();
    const remove = bridge.calls.find((c) => c.cmd === 'native_context_meshes_remove')!;
    expect((remove.args as { ids: number[] }).ids).toEqual(sent.map((m) => m.expressId));
    expect(controller.state.value).toMatchObject({ enabled: false, ids: [] });
  });

  test('the add sends positions to the millimetre and normals to 1e-4, Z up, and no more digits', () => {
    const meshes = build();
    const sent = nativeAddArgs(meshes).meshes;
    const decimals = (x: number) => (String(x).split('.')[1] ?? '').length;
    for (const [i, m] of meshes.entries()) {
      const out = sent[i]!;
      expect(out.indices).toEqual(Array.from(m.indices));
      for (const [key, step, most] of [
        ['positions', 1e-3, 3],
        ['normals', 1e-4, 4],
      ] as const) {
        const zUp = out[key];
        const yUp = m[key];
        expect(zUp).toHaveLength(yUp.length);
        for (let v = 0; v < yUp.length; v += 3) {
          const want = [yUp[v]!, -yUp[v + 2]!, yUp[v + 1]!];
          for (let c = 0; c < 3; c++) {
            expect(Math.abs(zUp[v + c]! - want[c]!)).toBeLessThanOrEqual(step / 2 + 1e-9);
            expect(decimals(zUp[v + c]!)).toBeLessThanOrEqual(most);
          }
        }
      }
    }
    // Far fewer characters than the floats' full expansions.
    const full = JSON.stringify(meshes.map((m) => [...m.positions, ...m.normals]));
    const short = JSON.stringify(sent.map((m) => [...m.positions, ...m.normals]));
    expect(short.length).toBeLessThan(full.length * 0.7);
  });

  test('the timeline holds the last build and its hand-over, from the send to the reply', async () => {
    let release = () => {};
    const added: ContextMesh[][] = [];
    const sink: ContextMeshSink = {
      add: (m) =>
        new Promise<void>((done) => {
          added.push([...m]);
          release = done;
        }),
      remove: () => {},
    };
    const entries = (name: string) => performance.getEntriesByName(name, 'measure');
    performance.clearMeasures();
    const loadTile = async (t: Tile) => fixtureFeatures([t]);
    const controller = new ContextMapController({ sink, loadTile });
    for (const round of [1, 2]) {
      const done = round === 1 ? controller.enable(SITE_INPUT) : controller.refresh();
      await vi.waitFor(() => expect(added).toHaveLength(round));
      // Sent, not yet answered: no hand-over figure for this build.
      expect(entries(CONTEXT_ADD_MEASURE)).toHaveLength(round - 1);
      release();
      await done;
      const [build, add] = [entries(CONTEXT_BUILD_MEASURE), entries(CONTEXT_ADD_MEASURE)];
      expect([build.length, add.length]).toEqual([1, 1]);
      const meshes = added[round - 1]!;
      const detail = {
        meshes: meshes.length,
        triangles: meshes.reduce((n, m) => n + m.indices.length / 3, 0),
      };
      expect(detail.triangles).toBeGreaterThan(0);
      expect((add[0] as PerformanceMeasure).detail).toMatchObject(detail);
      expect((build[0] as PerformanceMeasure).detail).toEqual(
        (add[0] as PerformanceMeasure).detail,
      );
      expect(add[0]!.startTime).toBeGreaterThanOrEqual(build[0]!.startTime + build[0]!.duration);
    }
  });

  test('a radius change during loading adds nothing stale', async () => {
    const releases: (() => void)[] = [];
    const loadTile = (t: Tile) =>
      new Promise<TileFeature[]>((done) => releases.push(() => done(fixtureFeatures([t]))));
    const { sink, added } = recordingSink();
    const controller = new ContextMapController({ sink, loadTile });
    const first = controller.enable(SITE_INPUT);
    await vi.waitFor(() => expect(releases.length).toBeGreaterThan(0));
    const firstCount = releases.length;
    const second = controller.setRadius(2000);
    await vi.waitFor(() => expect(releases.length).toBeGreaterThan(firstCount));
    for (const r of releases) r();
    await Promise.all([first, second]);
    expect(added).toHaveLength(1);
    expect(controller.state.value.radius).toBe(2000);
    // The 2 km build has a ground reaching past 600 m.
    const ground = added[0]!.find((m) => m.kind === 'ground')!;
    const xs = [...ground.positions].filter((_, i) => i % 3 === 0);
    expect(Math.max(...xs)).toBeGreaterThan(900);
  });

  test.each([
    ['no features', () => ({ loadTile: async () => [] }), SITE_INPUT, 'nodata'],
    [
      'a geographic CRS',
      () => ({ loadTile: async () => [] }),
      { ...SITE_INPUT, crs: { name: 'EPSG:4258' } },
      'crs',
    ],
    ['no metric anchor', () => ({}), null, 'georef'],
    ['no tile service set', () => ({}), SITE_INPUT, 'service'],
  ] as const)('%s', async (_l, deps, site, reason) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const fetchSpy = vi.spyOn(globalThis, 'fetch');
    const { sink, added } = recordingSink();
    const controller = new ContextMapController({ sink, ...deps() });
    await controller.enable(site as ContextSite | null);
    expect(controller.state.value).toMatchObject({
      enabled: false,
      busy: false,
      errorReason: reason,
    });
    expect(added).toEqual([]);
    expect(fetchSpy).not.toHaveBeenCalled();
  });
});

describe('the web viewer as the 3D view', () => {
  test('meshes go into its scene as they are, and the same ids come out again', async () => {
    const { webContextSink } = await import('../../src/panels/georef/page');
    const added: { expressId: number; ifcType?: string; positions: Float32Array }[][] = [];
    const removed: number[][] = [];
    let redraws = 0;
    const canvas = {
      current: {
        addMeshes: (m: (typeof added)[number]) => void added.push(m),
        removeMeshesForEntities: (ids: Iterable<number>) => void removed.push([...ids]),
      },
      invalidate: () => void redraws++,
    };
    const controller = new ContextMapController({
      sink: webContextSink(canvas),
      loadTile: async (t) => fixtureFeatures([t]),
    });
    await controller.enable(SITE_INPUT);
    const built = build('light', WEB_CONTEXT_BASE_ID);
    expect(added).toHaveLength(1);
    expect(added[0]!.map((m) => m.expressId)).toEqual(built.map((m) => m.expressId));
    expect(added[0]!.every((m) => m.ifcType === 'IfcGeographicElement')).toBe(true);
    // Y up, unchanged: the ground lies at y = −0.2.
    expect(added[0]![0]!.positions[1]).toBeCloseTo(-0.2, 5);
    await controller.disable();
    expect(removed).toEqual([built.map((m) => m.expressId)]);
    expect(redraws).toBe(2);
  });

  // A second model's range (or one large model's) covers 16,700,000 in the web viewer's scene:
  // the context meshes must take ids no model can hold, or a pick or a removal would reach it.
  test('its ids lie above every model range, so no pick or removal reaches a model', async () => {
    const { webContextSink } = await import('../../src/panels/georef/page');
    const registry = new FederationRegistry();
    registry.registerModel('a', 12_000_000);
    registry.registerModel('b', 9_000_000);
    expect(registry.modelOfRange(CONTEXT_BASE_ID)).toBe('b');
    const added: number[] = [];
    const removed: number[] = [];
    const canvas = {
      current: {
        addMeshes: (m: { expressId: number }[]) => void added.push(...m.map((x) => x.expressId)),
        removeMeshesForEntities: (ids: Iterable<number>) => void removed.push(...ids),
      },
      invalidate: () => {},
    };
    const controller = new ContextMapController({
      sink: webContextSink(canvas),
      loadTile: async (t) => fixtureFeatures([t]),
    });
    await controller.enable(SITE_INPUT);
    expect(added.length).toBeGreaterThan(1);
    expect(added[0]).toBe(WEB_CONTEXT_BASE_ID);
    for (const id of added) {
      expect(registry.modelOfRange(id)).toBeNull();
      expect(id).toBeGreaterThan(SAFE_ID_LIMIT);
      // The scene's pick ids are 32-bit.
      expect(id).toBeLessThan(2 ** 32);
    }
    await controller.disable();
    expect(removed).toEqual(added);
  });
});
