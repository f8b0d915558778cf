// Base quantities in the browser build measure the drawn scene: pieces are picked by model index
// and local id (a second model's ids are offset), an element's pieces are measured together with
// their origins added back, and the page's source follows the registration.

import { describe, expect, test } from 'vitest';
import { PageEditStore } from '../src/data/edit/edit_store';
import { computeBaseQuantities } from '../src/data/quantities/compute';
import { pageMeshSource, setSceneMeshSource } from '../src/data/quantities/sources';
import { EntityListStore } from '../src/data/sync/store';
import { sceneMeshSource, type PieceScene } from '../src/shell/host/scene_meshes';
import type { MeshPiece } from '../src/viewer/types';
import { pageModel } from './page_model';

type V = [number, number, number];

// The outward triangles of a box from `lo` to `hi`, as corner indices 0..7 (bit 0 x, 1 y, 2 z).
const TRIS: V[] = [
  [0, 2, 1],
  [1, 2, 3],
  [4, 5, 6],
  [5, 7, 6],
  [0, 1, 4],
  [1, 5, 4],
  [2, 6, 3],
  [3, 6, 7],
  [0, 4, 2],
  [2, 4, 6],
  [1, 3, 5],
  [3, 7, 5],
];

// The box as one piece; with `origin` its positions are relative to it.
function piece(expressId: number, modelIndex: number, lo: V, hi: V, origin?: V): MeshPiece {
  const o = origin ?? [0, 0, 0];
  const positions: number[] = [];
  for (let i = 0; i < 8; i++)
    positions.push(
      (i & 1 ? hi[0] : lo[0]) - o[0],
      (i & 2 ? hi[1] : lo[1]) - o[1],
      (i & 4 ? hi[2] : lo[2]) - o[2],
    );
  return {
    expressId,
    modelIndex,
    positions: new Float32Array(positions),
    indices: new Uint32Array(TRIS.flat()),
    ...(origin ? { origin } : {}),
  };
}

function twoModels() {
  const walls = (name: string) =>
    new EntityListStore('IFC4', [
      { expressId: 1, type: 'IfcWall', name, globalId: `${name}-1`, hasGeometry: true },
      { expressId: 2, type: 'IfcWall', name, globalId: `${name}-2`, hasGeometry: true },
    ]);
  const a = pageModel({
    id: 'a',
    modelIndex: 0,
    offset: 0,
    maxExpressId: 100,
    store: walls('a'),
    sourcePath: '',
  });
  const b = pageModel({
    id: 'b',
    modelIndex: 1,
    offset: 1000,
    maxExpressId: 100,
    store: walls('b'),
    sourcePath: '',
  });
  // Model a's wall 1: a 4 m wall of two 0.1 m layers, one piece each, the second relative to
  // its own origin.
  // Model b's wall 1 (global 1001): 6 m long. Model a's wall 2 is not drawn.
  const mid: V = [2, 1.5, 0.15];
  const pieces = [
    piece(1, 0, [0, 0, 0], [4, 3, 0.1]),
    piece(1, 0, [0, 0, 0.1], [4, 3, 0.2], mid),
    piece(1001, 1, [10, 0, 0], [16, 3, 0.3]),
    // The same local id in model b's index but without its offset: not model a's wall 1.
    piece(1, 1, [0, 0, 0], [50, 3, 1]),
  ];
  return { a, b, scene: { pickPieces: () => pieces } satisfies PieceScene };
}

const values = (edits: PageEditStore, gid: number) =>
  new Map(
    (edits.quantitiesFor(gid) ?? []).flatMap((s) => s.quantities.map((q) => [q.name, q.value])),
  );

describe('base quantities from the drawn scene', () => {
  test('each wall is measured from its own pieces, in its own model, origins added back', async () => {
    const { a, b, scene } = twoModels();
    const models = [a, b];
    const edits = new PageEditStore({ models: () => models, notify: () => {} });
    try {
      const out = await computeBaseQuantities([1, 2, 1001], false, {
        models: () => models,
        meshes: sceneMeshSource(() => scene),
        store: edits,
        yieldToPage: async () => {},
      });
      expect(out).toMatchObject({ ok: true, report: { elements: 2, noGeometry: 1, openMesh: 0 } });
      const cases: [number, string, number][] = [
        [1, 'Length', 4],
        [1, 'Height', 3],
        [1, 'Width', 0.2],
        [1, 'NetVolume', 2.4],
        [1, 'NetSideArea', 12],
        [1001, 'Length', 6],
        [1001, 'NetVolume', 5.4],
      ];
      for (const [gid, name, want] of cases)
        expect(values(edits, gid).get(name), `${gid} ${name}`).toBeCloseTo(want, 3);
      expect(edits.quantitiesFor(2)).toBeNull();
    } finally {
      edits.dispose();
    }
  });

  test('without a scene there is no geometry; the source asks for only the wanted ids', async () => {
    const { a, scene } = twoModels();
    expect(await sceneMeshSource(() => null)(a, [1])).toBeNull();
    const got = await sceneMeshSource(() => scene)(a, [2]);
    expect(got && [...got.keys()]).toEqual([]);
    const one = await sceneMeshSource(() => scene)(a, [1]);
    expect(one?.get(1)?.map((m) => m.origin ?? null)).toEqual([null, [2, 1.5, 0.15]]);
  });

  test('the page measures the registered scene until it is taken back', async () => {
    const { a, scene } = twoModels();
    const release = setSceneMeshSource(sceneMeshSource(() => scene));
    expect((await pageMeshSource()(a, [1]))?.get(1)).toHaveLength(2);
    release();
    // Back on the desktop's triangles: a model not opened from a path has none.
    expect(await pageMeshSource()(a, [1])).toBeNull();
  });
});
