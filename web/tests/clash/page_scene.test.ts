// The browser build's road: the page's scene meshes of a generated scene (two pipes through two
// walls) run on the page's engine and give the scene's expected clashes, by GlobalId and status.

import { describe, expect, test, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { EntityListStore } from '../../src/data/sync/store';
import { nativeClashAvailable } from '../../src/panels/clash/client';
import { bindPageClashEngine, hasClashExports } from '../../src/panels/clash/page_engine';
import { runMatrix } from '../../src/panels/clash/run';
import { pageRunHost, sceneElements } from '../../src/panels/clash/scene';
import { createClashStore } from '../../src/panels/clash/store';
import type { MeshData } from '../../src/workers/mesh_data';
import { createWasiShim, WASI_MODULE } from '../../src/workers/wasi';
import { ENGINE_WASM_PATH, haveEngineModule } from '../workers_engine_fixtures';
import { pageModel } from './clash_fixture';

const SCENES = resolve(__dirname, '../../../engine/clash/tests/fixtures/scenes');
const STATUS = ['hard', 'clearance', 'touch'];

interface SceneFile {
  elements: { name: string; expressId: number; positions: number[]; indices: number[] }[];
  expected: { a: number; b: number; status: number }[];
}

function scene(name: string) {
  const doc = JSON.parse(readFileSync(`${SCENES}/${name}.json`, 'utf8')) as SceneFile;
  const ifc = readFileSync(`${SCENES}/${name}.ifc`, 'latin1');
  const infos = [...ifc.matchAll(/#(\d+)=(IFC[A-Z]+)\('([^']*)',\$,'([^']*)'/g)].map((m) => ({
    expressId: Number(m[1]),
    type: m[2]!,
    globalId: m[3]!,
    name: m[4]!,
    hasGeometry: true,
  }));
  const store = new EntityListStore('IFC4', infos);
  const gid = (i: number) =>
    infos.find((x) => x.expressId === doc.elements[i]!.expressId)!.globalId;
  const meshes: MeshData[] = doc.elements.map((e) => ({
    expressId: e.expressId,
    positions: new Float32Array(e.positions),
    normals: new Float32Array(e.positions.length),
    indices: new Uint32Array(e.indices),
    color: [1, 1, 1, 1],
    modelIndex: 0,
  }));
  // A model dropped into the browser has no path.
  const model = pageModel(store, {
    id: 'dropped',
    sourcePath: '',
    meshIds: doc.elements.map((e) => e.expressId),
  });
  return { doc, model, meshes, gid };
}

test('scene meshes of one element merge, with their origins added', () => {
  const { model } = scene('pipes_through_walls');
  const square = [0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0];
  const half = (origin: [number, number, number]): MeshData => ({
    expressId: 21,
    positions: new Float32Array(square),
    normals: new Float32Array(12),
    indices: new Uint32Array([0, 1, 2]),
    color: [1, 1, 1, 1],
    origin,
    modelIndex: 0,
  });
  const hidden = { ...half([0, 0, 0]), expressId: 33, geometryClass: 1 };
  const items = sceneElements([model], [half([0, 0, 0]), half([5, 0, 0]), hidden]);
  expect(items.map((s) => s.expressId)).toEqual([21]);
  const e = items[0]!.element;
  expect([...e.indices]).toEqual([0, 1, 2, 4, 5, 6]);
  expect(e.bounds).toEqual({ min: [0, 0, 0], max: [6, 1, 0] });
});

describe.skipIf(!haveEngineModule)('the page engine on a generated scene', () => {
  test('pipes through walls: the expected clashes by GlobalId and status', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const wasi = createWasiShim({ log: () => {} });
    const { instance } = (await WebAssembly.instantiate(readFileSync(ENGINE_WASM_PATH), {
      [WASI_MODULE]: wasi.imports,
    })) as unknown as { instance: WebAssembly.Instance };
    const ex = instance.exports as unknown as { memory: WebAssembly.Memory; _initialize(): void };
    wasi.bind(ex.memory);
    ex._initialize();
    if (!hasClashExports(ex)) throw new Error('engine without clash entry points');
    const { doc, model, meshes, gid } = scene('pipes_through_walls');
    expect(nativeClashAvailable([model])).toBe(false);

    const store = createClashStore();
    store.matrix.value = {
      sections: [
        { id: 'p', name: 'Pipes', source: 'types', selector: 'IfcPipeSegment' },
        { id: 'w', name: 'Walls', source: 'types', selector: 'IfcWall' },
      ],
      pairs: [{ a: 'p', b: 'w', severity: 'major' }],
    };
    const host = pageRunHost(
      bindPageClashEngine(ex),
      () => [model],
      () => meshes,
    );
    const out = await runMatrix(store, host);
    expect(out.error).toBeUndefined();
    const got = out
      .result!.clashes.map((c) => [[c.a.key, c.b.key].sort().join(' '), c.status])
      .sort();
    const want = doc.expected
      .map((x) => [[gid(x.a), gid(x.b)].sort().join(' '), STATUS[x.status]])
      .sort();
    expect(got).toEqual(want);
    expect(got).toHaveLength(4);
    // The page holds the triangles: every clash has its exact contact depth.
    for (const c of out.result!.clashes) expect(c.contactDepth).toBeCloseTo(0.25, 3);
  });
});
