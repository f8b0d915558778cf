// The element diff: geometry hashes, fingerprints read from real page stores, and the diff of
// IfcOpenHouse against the revision the tools script writes (South wall moved, North wall
// renamed, door deleted, East wall under a new GlobalId).

import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { buildFingerprints, type ElementGeometry } from '../src/data/diff/build';
import { diffFingerprints, type DiffOptions } from '../src/data/diff/diff';
import {
  dataHash,
  isLocationName,
  type DataRecord,
  type Fingerprint,
} from '../src/data/diff/fingerprint';
import { GeometryHasher, hashPieces, type HashPiece } from '../src/data/diff/geometry_hash';
import { hashModelPieces } from '../src/data/diff/geometry_provider';
import { ColumnarModelData } from '../src/data/parser/model_data';
import { MM_PROJECT, stepFile, storeOf } from './data_parser_fixture';
import { REAL_MODELS } from './house_fixture';

// ---------------------------------------------------------------------------------------------
// Geometry hashes

// A closed box of 12 triangles with corners at `at` + (0|w, 0|h, 0|d).
function box(
  at: [number, number, number],
  size: [number, number, number] = [1, 2, 0.3],
): HashPiece {
  const positions: number[] = [];
  for (let i = 0; i < 8; i++)
    positions.push(i & 1 ? size[0] : 0, i & 2 ? size[1] : 0, i & 4 ? size[2] : 0);
  const quads = [
    [0, 1, 3, 2],
    [4, 6, 7, 5],
    [0, 4, 5, 1],
    [2, 3, 7, 6],
    [0, 2, 6, 4],
    [1, 5, 7, 3],
  ];
  const indices: number[] = [];
  for (const [a, b, c, d] of quads) indices.push(a!, b!, c!, a!, c!, d!);
  return { positions: new Float32Array(positions), indices: new Uint32Array(indices), origin: at };
}

function shuffledAndFlipped(piece: HashPiece): HashPiece {
  const tris: number[][] = [];
  for (let t = 0; t < piece.indices.length; t += 3) tris.push([...piece.indices.slice(t, t + 3)]);
  // A fixed permutation, every triangle wound the other way and started at another corner.
  const order = tris.map((_, i) => (i * 7) % tris.length);
  const indices = order.flatMap((i) => {
    const [a, b, c] = tris[i]!;
    return [c!, b!, a!].map((_, k, arr) => arr[(k + 1) % 3]!);
  });
  return { ...piece, indices: new Uint32Array(indices) };
}

// The same triangles without shared vertices, the origin moved into the positions.
function unwelded(piece: HashPiece): HashPiece {
  const o = piece.origin ?? [0, 0, 0];
  const positions: number[] = [];
  for (const v of piece.indices)
    for (let k = 0; k < 3; k++) positions.push(piece.positions[v * 3 + k]! + o[k]!);
  return {
    positions: new Float32Array(positions),
    indices: new Uint32Array(positions.length / 3).map((_, i) => i),
  };
}

describe('geometry hash', () => {
  const at: [number, number, number] = [12.5, 3, -40];
  const original = hashPieces([box(at)]);

  test.each([
    ['triangles shuffled and flipped', [shuffledAndFlipped(box(at))]],
    ['vertices unwelded, origin folded in', [unwelded(box(at))]],
  ])('%s hashes the same', (_, pieces) => {
    expect(hashPieces(pieces)).toBe(original);
  });

  test.each([
    ['moved 1 mm along x', [box([at[0] + 0.001, at[1], at[2]])]],
    ['moved 1 mm along z', [box([at[0], at[1], at[2] - 0.001])]],
    ['1 mm thicker', [box(at, [1, 2, 0.301])]],
    ['one triangle missing', [{ ...box(at), indices: box(at).indices.slice(3) }]],
  ])('%s hashes differently', (_, pieces) => {
    expect(original).not.toBeNull();
    expect(hashPieces(pieces)).not.toBe(original);
  });

  test('an element of several pieces hashes the same in any piece order, with its bounds', async () => {
    const a = { ...box([0, 0, 0]), expressId: 105, modelIndex: 1 };
    const b = { ...box([0, 0, 2]), expressId: 105, modelIndex: 1 };
    const other = { ...box([5, 5, 5]), expressId: 106, modelIndex: 1 };
    const elsewhere = { ...box([9, 9, 9]), expressId: 105, modelIndex: 0 };
    const one = await hashModelPieces([a, other, b, elsewhere], 1, 100);
    const two = await hashModelPieces([b, a, other], 1, 100);
    expect([...one.keys()].sort()).toEqual([5, 6]);
    expect(one.get(5)!.geometryHash).toBe(two.get(5)!.geometryHash);
    expect(one.get(5)!.geometryHash).not.toBe(one.get(6)!.geometryHash);
    const bounds = one.get(5)!.aabb!;
    expect(bounds.min).toEqual([0, 0, 0]);
    bounds.max.forEach((v, i) => expect(v).toBeCloseTo([1, 2, 2.3][i]!, 6));
  });
});

// ---------------------------------------------------------------------------------------------
// Data fingerprints

test.each([
  ['Elevation offset', true],
  ['Base Offset', true],
  ['TopOffset', true],
  ['z_offset', true],
  ['Reference Level', true],
  ['ReferenceLevel', true],
  ['ObjectPlacement', true],
  ['Survey coordinates', true],
  ['Width', false],
  ['Size offset', false],
  ['IsExternal', false],
  ['Reference', false],
])('"%s" is a location value: %s', (name, location) => {
  expect(isLocationName(name)).toBe(location);
});

const record = (over: Partial<DataRecord> = {}): DataRecord => ({
  ifcType: 'IfcWall',
  name: 'W1',
  description: '',
  objectType: '',
  predefinedType: 'STANDARD',
  propertySets: [
    {
      name: 'Pset_WallCommon',
      properties: [
        { name: 'IsExternal', value: true },
        { name: 'FireRating', value: 'F90' },
      ],
    },
    { name: 'Constraints', properties: [{ name: 'Elevation offset', value: 0 }] },
  ],
  quantitySets: [{ name: 'Qto_WallBaseQuantities', quantities: [{ name: 'Length', value: 4.2 }] }],
  typeAssignments: [],
  ...over,
});

describe('data hash', () => {
  test.each<[string, Partial<DataRecord>]>([
    [
      'Elevation offset alone changed',
      {
        propertySets: [
          record().propertySets[0]!,
          { name: 'Constraints', properties: [{ name: 'Elevation offset', value: 350 }] },
        ],
      },
    ],
    ['a set holding only location values dropped', { propertySets: [record().propertySets[0]!] }],
    [
      'a set named for a location, holding other names, added',
      {
        propertySets: [
          ...record().propertySets,
          { name: 'Survey Coordinates', properties: [{ name: 'Northing', value: 5.2e6 }] },
        ],
      },
    ],
    [
      'properties listed in another order',
      {
        propertySets: [
          {
            name: 'Pset_WallCommon',
            properties: [...record().propertySets[0]!.properties].reverse(),
          },
          record().propertySets[1]!,
        ],
      },
    ],
    [
      'a quantity changed below the fourth decimal',
      {
        quantitySets: [
          { name: 'Qto_WallBaseQuantities', quantities: [{ name: 'Length', value: 4.20003 }] },
        ],
      },
    ],
  ])('%s: same hash', (_, over) => {
    expect(dataHash(record(over))).toBe(dataHash(record()));
  });

  test.each<[string, Partial<DataRecord>]>([
    ['renamed', { name: 'W2' }],
    ['another predefined type', { predefinedType: 'PARTITIONING' }],
    [
      'a property value',
      {
        propertySets: [
          {
            name: 'Pset_WallCommon',
            properties: [
              { name: 'IsExternal', value: false },
              { name: 'FireRating', value: 'F90' },
            ],
          },
          record().propertySets[1]!,
        ],
      },
    ],
    [
      'a quantity at the fourth decimal',
      {
        quantitySets: [
          { name: 'Qto_WallBaseQuantities', quantities: [{ name: 'Length', value: 4.2001 }] },
        ],
      },
    ],
    [
      'another type',
      { typeAssignments: [{ globalId: '2O2Fr$t4X7Zf8NOew3FLOH', name: 'T', type: 'IfcWallType' }] },
    ],
  ])('%s: another hash', (_, over) => {
    expect(dataHash(record(over))).not.toBe(dataHash(record()));
  });
});

const wall = (id: number, gid: string, name: string) =>
  `#${id}=IFCWALL(${gid},$,'${name}',$,$,$,#30,$,.STANDARD.);`;

const model = async (records: string[], id: string, offset = 0) => ({
  id,
  offset,
  store: new ColumnarModelData(await storeOf(stepFile([...MM_PROJECT, ...records]))),
});

const ELEMENTS = (offset: string) => [
  '#30=IFCPRODUCTDEFINITIONSHAPE($,$,());',
  wall(20, "'1wKt3rtiPCYQ0PVRXTSpcl'", 'Kept'),
  wall(21, '$', 'No id A'),
  wall(22, "''", 'No id B'),
  "#41=IFCRELDEFINESBYPROPERTIES('2lh8v1Kbj8dvsf3o2GaVsl',$,$,$,(#20),#60);",
  "#60=IFCPROPERTYSET('3Z$kE9ro55MhJaTbnKqT7y',$,'Constraints',$,(#62,#63));",
  `#62=IFCPROPERTYSINGLEVALUE('Elevation offset',$,IFCLENGTHMEASURE(${offset}),$);`,
  "#63=IFCPROPERTYSINGLEVALUE('Mark',$,IFCLABEL('M1'),$);",
];

describe('fingerprints of page stores', () => {
  test('elements without GlobalIds get distinct keys from their model and local ids', async () => {
    const fps = await buildFingerprints(await model(ELEMENTS('0.'), 'model-a', 1000));
    const byName = new Map(fps.map((f) => [f.name, f]));
    expect(byName.get('Kept')!.key).toBe('1wKt3rtiPCYQ0PVRXTSpcl');
    expect(byName.get('No id A')!.key).toBe('missing:model-a:21');
    expect(byName.get('No id B')!.key).toBe('missing:model-a:22');
    expect(byName.get('No id B')!.ref).toEqual({ modelId: 'model-a', localId: 22, globalId: 1022 });
  });

  test('a change of "Elevation offset" alone is no data change; another property is', async () => {
    const base = await buildFingerprints(await model(ELEMENTS('0.'), 'a'));
    const raised = await buildFingerprints(await model(ELEMENTS('350.'), 'b'));
    const marked = await buildFingerprints(
      await model(
        ELEMENTS('0.').map((r) => r.replace("IFCLABEL('M1')", "IFCLABEL('M2')")),
        'c',
      ),
    );
    const kept = (fps: Fingerprint[]) => fps.find((f) => f.name === 'Kept')!.dataHash;
    expect(kept(raised)).toBe(kept(base));
    expect(kept(marked)).not.toBe(kept(base));
    const diff = diffFingerprints(base, raised, { scope: 'data' });
    expect(diff.entries.find((e) => e.key === '1wKt3rtiPCYQ0PVRXTSpcl')!.state).toBe('unchanged');
  });

  test('a cancelled build stops with the abort text', async () => {
    const controller = new AbortController();
    controller.abort();
    await expect(
      buildFingerprints(await model(ELEMENTS('0.'), 'a'), { signal: controller.signal }),
    ).rejects.toThrow('Compare run aborted');
  });
});

// ---------------------------------------------------------------------------------------------
// The script's revision of IfcOpenHouse

const models = process.env.QUOVIX_REAL_MODELS ?? REAL_MODELS;
const HOUSE = join(models, 'IfcOpenHouse_IFC4.ifc');
const SCRIPT = resolve(__dirname, '../../tools/ifc_revisions/ifc_revisions.py');

interface Changes {
  southWall: string;
  northWall: string;
  door: string;
  eastWall: { base: string; revision: string };
  moveMm: [number, number, number];
}

describe.skipIf(!existsSync(HOUSE))('IfcOpenHouse against its scripted revision', () => {
  let dir = '';
  let changes: Changes;
  let base: Fingerprint[];
  let head: Fingerprint[];

  // Every element the same box, keyed by express id; the South wall's revision copy moved as the
  // script moved its placement. The real meshes' hashes are covered by the hash tests above.
  const geometry = (fpsModel: ColumnarModelData, movedGlobalId: string | null, move: number[]) => {
    const out = new Map<number, ElementGeometry>();
    const pieces = fpsModel.geometryIds().map((id) => {
      const shift =
        fpsModel.entity(id)!.globalId === movedGlobalId ? move.map((v) => v / 1000) : [0, 0, 0];
      return { ...box([id + shift[0]!, shift[1]!, shift[2]!]), expressId: id, modelIndex: 0 };
    });
    return hashModelPieces(pieces, 0, 0).then((m) => {
      for (const [id, g] of m) out.set(id, g);
      return out;
    });
  };

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), 'quovix-revisions-'));
    const run = spawnSync('python3', [SCRIPT, '--source', HOUSE, '--out', dir], {
      encoding: 'utf8',
    });
    expect(run.status, run.stderr).toBe(0);
    changes = JSON.parse(readFileSync(join(dir, 'changes.json'), 'utf8')) as Changes;
    const baseData = new ColumnarModelData(await storeOf(new Uint8Array(readFileSync(HOUSE))));
    const headData = new ColumnarModelData(
      await storeOf(new Uint8Array(readFileSync(join(dir, 'IfcOpenHouse_IFC4_revision.ifc')))),
    );
    base = await buildFingerprints(
      { id: 'base', offset: 0, store: baseData },
      { geometry: await geometry(baseData, null, [0, 0, 0]) },
    );
    head = await buildFingerprints(
      { id: 'rev', offset: 100_000, store: headData },
      { geometry: await geometry(headData, changes.southWall, changes.moveMm) },
    );
  });

  afterAll(() => {
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const changed = (options: DiffOptions) => {
    const diff = diffFingerprints(base, head, options);
    const out: Record<string, string> = {};
    for (const e of diff.entries)
      if (e.state !== 'unchanged') out[e.key] = [e.state, ...e.changes].join(' ');
    return { diff, out };
  };

  test('the script writes the same bytes every run', () => {
    const again = mkdtempSync(join(tmpdir(), 'quovix-revisions-'));
    try {
      spawnSync('python3', [SCRIPT, '--source', HOUSE, '--out', again]);
      const name = 'IfcOpenHouse_IFC4_revision.ifc';
      expect(readFileSync(join(again, name)).equals(readFileSync(join(dir, name)))).toBe(true);
    } finally {
      rmSync(again, { recursive: true, force: true });
    }
  });

  test('scope "both": exactly the four known changes', () => {
    const { diff, out } = changed({ scope: 'both' });
    expect(out).toEqual({
      [changes.southWall]: 'modified geometry',
      [changes.northWall]: 'modified data',
      [changes.door]: 'deleted',
      [changes.eastWall.base]: 'deleted',
      [changes.eastWall.revision]: 'added',
    });
    expect(diff.lacksGeometry).toBe(false);
    expect(diff.counts).toMatchObject({ added: 1, deleted: 2, modified: 2 });
  });

  test('scope "data": the moved South wall is unchanged', () => {
    const { out } = changed({ scope: 'data' });
    expect(out[changes.southWall]).toBeUndefined();
    expect(out[changes.northWall]).toBe('modified data');
  });

  test('scope "geometry": only the move counts as a modification', () => {
    const { out } = changed({ scope: 'geometry' });
    expect(Object.entries(out).filter(([, v]) => v.startsWith('modified'))).toEqual([
      [changes.southWall, 'modified geometry'],
    ]);
  });

  test('the re-identified East wall is offered as same content; accepting it makes one pair', () => {
    const { diff } = changed({ scope: 'both' });
    const offers = diff.contentMatches.filter((m) => m.base.length === 1 && m.head.length === 1);
    expect(offers.map((m) => [m.kind, m.base[0]!.key, m.head[0]!.key])).toEqual([
      ['renamed', changes.eastWall.base, changes.eastWall.revision],
    ]);
    const accepted = diffFingerprints(base, head, {
      scope: 'both',
      keyAliases: new Map([[changes.eastWall.revision, changes.eastWall.base]]),
    });
    expect(accepted.counts.added).toBe(diff.counts.added - 1);
    expect(accepted.counts.deleted).toBe(diff.counts.deleted - 1);
    expect(accepted.counts.unchanged).toBe(diff.counts.unchanged + 1);
    expect(accepted.entries.find((e) => e.key === changes.eastWall.base)!.state).toBe('unchanged');
    expect(accepted.contentMatches).toEqual([]);
  });

  test('excluded classes leave both sides', () => {
    const { out } = changed({ scope: 'both', excludedTypes: ['IfcDoor', 'IFCWALLSTANDARDCASE'] });
    expect(out).toEqual({});
  });

  test('without geometry hashes on a side, a geometry scope says so', () => {
    const bare = head.map(({ geometryHash: _, ...fp }) => fp);
    expect(diffFingerprints(base, bare, { scope: 'both' }).lacksGeometry).toBe(true);
    expect(diffFingerprints(base, bare, { scope: 'data' }).lacksGeometry).toBe(false);
  });
});

// ---------------------------------------------------------------------------------------------
// Suggestions on small hand-made sides

const fp = (key: string, over: Partial<Fingerprint> = {}): Fingerprint => ({
  key,
  ifcType: 'IfcWall',
  dataHash: 'd',
  geometryHash: `g-${key}`,
  aabb: { min: [0, 0, 0], max: [4, 0.3, 3] },
  ref: { modelId: 'm', localId: 1, globalId: 1 },
  name: key,
  ...over,
});

test.each<[string, Fingerprint[], Fingerprint[], string]>([
  [
    'same shape elsewhere: moved',
    [fp('a')],
    [fp('b', { aabb: { min: [10, 0, 0], max: [14, 0.3, 3] } })],
    'moved',
  ],
  [
    'reshaped in place',
    [fp('a')],
    [fp('b', { aabb: { min: [0, 0, 0], max: [5, 0.3, 3] } })],
    'reshaped',
  ],
  [
    'same geometry, other data',
    [fp('a', { geometryHash: 'g' })],
    [fp('b', { geometryHash: 'g', dataHash: 'e' })],
    'respecified',
  ],
])('content match: %s', (_, b, h, kind) => {
  const diff = diffFingerprints(b, h, { scope: 'both' });
  expect(diff.contentMatches.map((m) => m.kind)).toEqual([kind]);
});

test('a redrawn element of other data in the same place is a successor', () => {
  const diff = diffFingerprints(
    [fp('a')],
    [fp('b', { dataHash: 'e', aabb: { min: [0, 0, 0], max: [4, 0.3, 2.8] } })],
    {
      scope: 'both',
    },
  );
  expect(diff.contentMatches).toEqual([]);
  expect(diff.successors).toMatchObject([{ confidence: 'high', crossClass: false }]);
  expect(diff.successors[0]!.base.key).toBe('a');
});

// A wall 4 m long (X), 3 m high (Y, up) and 0.3 m thick (Z), and pieces of it.
const slab = (min: number[], max: number[], volume?: number): Partial<Fingerprint> => ({
  aabb: { min: min as [number, number, number], max: max as [number, number, number] },
  ...(volume === undefined ? {} : { volume }),
});

test.each<[string, Partial<Fingerprint>, Partial<Fingerprint>[], string | null]>([
  [
    'cut along its length: the pieces fill its bounds',
    slab([0, 0, 0], [4, 3, 0.3]),
    [slab([0, 0, 0], [2, 3, 0.3]), slab([2, 0, 0], [4, 3, 0.3])],
    'extent',
  ],
  [
    'cut by height: each piece on its footprint',
    slab([0, 0, 0], [4, 3, 0.3]),
    [slab([0, 0, 0], [4, 1.2, 0.3]), slab([0, 1.2, 0], [4, 3, 0.3])],
    'footprint',
  ],
  [
    'the meshes enclose the same volume',
    slab([0, 0, 0], [4, 3, 0.3], 3.3),
    [slab([0, 0, 0], [2.2, 3, 0.3], 1.8), slab([1.8, 0, 0], [4, 3, 0.3], 1.5)],
    'verified',
  ],
  [
    'measured volumes that disagree fall back to the bounds',
    slab([0, 0, 0], [4, 3, 0.3], 3.6),
    [slab([0, 0, 0], [2, 3, 0.3], 1), slab([2, 0, 0], [4, 3, 0.3], 1)],
    'extent',
  ],
  [
    'a gap between the pieces: inside it, no more',
    slab([0, 0, 0], [4, 3, 0.3]),
    [slab([0, 0, 0], [1.5, 3, 0.3]), slab([2.5, 0, 0], [4, 3, 0.3])],
    'position',
  ],
  [
    'cut and moved together',
    slab([0, 0, 0], [4, 3, 0.3]),
    [slab([1, 0, 0.5], [3, 3, 0.8]), slab([3, 0, 0.5], [5, 3, 0.8])],
    'displaced',
  ],
  [
    'moved too far to be the same wall',
    slab([0, 0, 0], [4, 3, 0.3]),
    [slab([40, 0, 0], [42, 3, 0.3]), slab([42, 0, 0], [44, 3, 0.3])],
    null,
  ],
  [
    'moved pieces that together are not its size',
    slab([0, 0, 0], [4, 3, 0.3]),
    [slab([1, 0, 0.5], [2.5, 3, 0.8]), slab([2.5, 0, 0.5], [4, 3, 0.8])],
    null,
  ],
])('a split %s', (_, whole, pieces, confidence) => {
  const base = [fp('w', { dataHash: 'x', ...whole })];
  const head = pieces.map((p, i) => fp(`p${i}`, { dataHash: `y${i}`, ...p }));
  const split = diffFingerprints(base, head, { scope: 'both', detectSuccessors: false });
  expect(split.splits.map((s) => s.confidence)).toEqual(confidence ? [confidence] : []);
  // The same pieces joined back are a merge of the same confidence.
  const merge = diffFingerprints(head, base, { scope: 'both', detectSuccessors: false });
  expect(merge.splits.map((s) => [s.kind, s.confidence])).toEqual(
    confidence ? [['merge', confidence]] : [],
  );
});

test('the volume a mesh encloses: a box, wherever it is and however wound', () => {
  const hasher = (piece: HashPiece) => {
    const h = new GeometryHasher();
    h.add(piece);
    return h.enclosedVolume();
  };
  expect(hasher(box([0, 0, 0]))).toBeCloseTo(0.6, 6);
  expect(hasher(box([120, -4, 7.5], [2, 3, 0.25]))).toBeCloseTo(1.5, 6);
  expect(hasher(shuffledAndFlipped(box([3, 3, 3])))).toBeCloseTo(0.6, 6);
  // One face of the box alone encloses nothing.
  const face = box([0, 0, 0]);
  expect(hasher({ ...face, indices: face.indices.slice(0, 6) })).toBeNull();
});

test('a wall cut in two is a split, two walls joined a merge', () => {
  const whole = fp('w', { dataHash: 'x' });
  const left = fp('l', { dataHash: 'y', aabb: { min: [0, 0, 0], max: [2, 0.3, 3] } });
  const right = fp('r', { dataHash: 'z', aabb: { min: [2, 0, 0], max: [4, 0.3, 3] } });
  const split = diffFingerprints([whole], [left, right], { scope: 'both' });
  expect(
    split.splits.map((s) => [s.kind, s.confidence, s.whole.key, s.pieces.map((p) => p.key)]),
  ).toEqual([['split', 'extent', 'w', ['l', 'r']]]);
  const merge = diffFingerprints([left, right], [whole], { scope: 'both' });
  expect(merge.splits.map((s) => s.kind)).toEqual(['merge']);
  expect(
    diffFingerprints([whole], [left, right], { scope: 'both', detectSplits: false }).splits,
  ).toEqual([]);
});
