import { describe, expect, test, vi } from 'vitest';
import {
  GLB_ENTITY_TYPE,
  GLB_MESSAGES,
  TEXTURE_DECODE_FAILED,
  ingestGlb,
  type GlbImport,
  type GlbImportResult,
} from '../src/viewer/gltf/ingest';
import { GLB_TEXTURE_BLOCK, GLB_TEXTURE_ID_BASE } from '../src/viewer/gltf/texture_ids';
import type { MeshData } from '../src/viewer/types';
import {
  boxPrimitive,
  glbBytes,
  gltfDocument,
  gltfText,
  type NodeSpec,
  type PrimitiveSpec,
  type Vec3,
} from './viewer_gltf_fixtures';

const enc = new TextEncoder();

async function ingest(nodes: NodeSpec[]): Promise<GlbImport> {
  const result = await ingestGlb(await glbBytes(gltfDocument(nodes)));
  if (!result.ok) throw new Error(`import failed: ${result.error.message}`);
  return result;
}

function expectFailure(result: GlbImportResult): { kind: string; message: string } {
  if (result.ok) throw new Error('the import succeeded');
  return result.error;
}

/** The mesh's triangles as index triples. */
function triangles(mesh: MeshData): number[][] {
  const out: number[][] = [];
  for (let i = 0; i < mesh.indices.length; i += 3) out.push([...mesh.indices.subarray(i, i + 3)]);
  return out;
}

/** A vertex in world coordinates (f32 position plus the mesh's origin). */
function world(mesh: MeshData, v: number): Vec3 {
  const o = mesh.origin ?? [0, 0, 0];
  return [0, 1, 2].map((k) => mesh.positions[v * 3 + k]! + o[k]!) as Vec3;
}

const sub = (a: Vec3, b: Vec3): Vec3 => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
const dot = (a: Vec3, b: Vec3) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const cross = (a: Vec3, b: Vec3): Vec3 => [
  a[1] * b[2] - a[2] * b[1],
  a[2] * b[0] - a[0] * b[2],
  a[0] * b[1] - a[1] * b[0],
];

function faceNormal(mesh: MeshData, [a, b, c]: number[]): Vec3 {
  const pa = world(mesh, a!);
  return cross(sub(world(mesh, b!), pa), sub(world(mesh, c!), pa));
}

// Five vertices zig-zagging along x in the z = 0 plane: every strip triangle spans an area.
const ZIGZAG = [0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 2, 0, 0];
// A centre and four points on an arc around it.
const ARC = [0, 0, 0, 1, 0, 0, 0.7, 0.7, 0, 0, 1, 0, -0.7, 0.7, 0];
const TRIANGLE: PrimitiveSpec = { positions: [0, 0, 0, 1, 0, 0, 0, 1, 0], uvs: [0, 0, 1, 0, 0, 1] };

describe('primitive modes', () => {
  test.each<[string, PrimitiveSpec, number[][]]>([
    [
      'a strip of 5 indices gives 3 triangles, the middle one swapped',
      { positions: ZIGZAG, indices: [0, 1, 2, 3, 4], mode: 5 },
      [
        [0, 1, 2],
        [2, 1, 3],
        [2, 3, 4],
      ],
    ],
    [
      'a fan of 5 indices turns about the first vertex',
      { positions: ARC, indices: [0, 1, 2, 3, 4], mode: 6 },
      [
        [0, 1, 2],
        [0, 2, 3],
        [0, 3, 4],
      ],
    ],
    [
      'a strip without indices runs over the vertices in order',
      { positions: ZIGZAG, mode: 5 },
      [
        [0, 1, 2],
        [2, 1, 3],
        [2, 3, 4],
      ],
    ],
    [
      'a triangle list is taken as it is',
      { positions: ZIGZAG, indices: [0, 2, 1, 2, 3, 1] },
      [
        [0, 1, 2],
        [1, 3, 2],
      ],
    ],
  ])('%s', async (_name, primitive, expected) => {
    const result = await ingest([{ name: 'part', primitives: [primitive] }]);
    const [mesh] = result.meshes;
    // Vertices are stored in the order the triangles first use them.
    const order = [...new Set(expected.flat())];
    expect(triangles(mesh!).map((t) => t.map((i) => order[i]))).toEqual(expected);
    expect(result.triangleCount).toBe(expected.length);
    // Strip and fan triangles all face the same way, as a list's would.
    const facing = triangles(mesh!).map((t) => Math.sign(faceNormal(mesh!, t)[2]));
    expect(new Set(facing).size).toBe(1);
  });

  test.each([
    ['points', { positions: ZIGZAG, mode: 0 }],
    ['lines', { positions: ZIGZAG, mode: 1 }],
    ['fewer than 3 indices', { positions: ZIGZAG, indices: [0, 1] }],
  ])('a primitive of %s is skipped', async (_name, primitive) => {
    const result = await ingest([
      { name: 'kept', primitives: [{ positions: ZIGZAG, indices: [0, 1, 2] }, primitive] },
    ]);
    expect(result.meshes).toHaveLength(1);
    expect(result.triangleCount).toBe(1);
  });
});

describe('reading', () => {
  test('a .gltf with its buffer in a data URI opens like the .glb of the same document', async () => {
    const nodes: NodeSpec[] = [{ name: 'box', primitives: [boxPrimitive([1, 2, 3])] }];
    const fromGlb = await ingest(nodes);
    const text = await gltfText(gltfDocument(nodes), 'embedded');
    expect(text).toContain('data:application/octet-stream;base64,');
    const fromGltf = await ingestGlb(enc.encode(text));
    expect(fromGltf.ok).toBe(true);
    if (!fromGltf.ok) return;
    expect(fromGltf.entities).toEqual(fromGlb.entities);
    expect(fromGltf.meshes.map((m) => [m.positions, m.normals, m.indices, m.origin])).toEqual(
      fromGlb.meshes.map((m) => [m.positions, m.normals, m.indices, m.origin]),
    );
  });

  const box: NodeSpec[] = [{ name: 'box', primitives: [boxPrimitive()] }];
  const withImage = (uri: string) => async () => {
    const json = JSON.parse(await gltfText(gltfDocument(box), 'embedded'));
    json.images = [{ uri }];
    return enc.encode(JSON.stringify(json));
  };
  const glbWith = (edit: (view: DataView) => void) => async () => {
    const bytes = (await glbBytes(gltfDocument(box))).slice();
    edit(new DataView(bytes.buffer));
    return bytes;
  };

  test.each<[string, () => Promise<Uint8Array>, string, string | RegExp]>([
    [
      'a .gltf naming a separate buffer file',
      async () => enc.encode(await gltfText(gltfDocument(box), 'external')),
      'external-resources',
      GLB_MESSAGES.external,
    ],
    [
      'a .gltf naming a separate image file',
      withImage('textures/wood.png'),
      'external-resources',
      GLB_MESSAGES.external,
    ],
    [
      'a file without a scene',
      async () => glbBytes(gltfDocument(box, false)),
      'no-scene',
      GLB_MESSAGES.noScene,
    ],
    [
      'a file whose primitives are all degenerate',
      async () =>
        glbBytes(
          gltfDocument([
            { name: 'flat', primitives: [{ positions: [1, 1, 1, 1, 1, 1, 1, 1, 1] }] },
            { name: 'line', primitives: [{ positions: [0, 0, 0, 1, 1, 1, 2, 2, 2] }] },
          ]),
        ),
      'no-geometry',
      GLB_MESSAGES.noGeometry,
    ],
    [
      'a file that needs Draco decoding',
      async () => {
        const json = JSON.parse(await gltfText(gltfDocument(box), 'embedded'));
        json.extensionsUsed = ['KHR_draco_mesh_compression'];
        json.extensionsRequired = ['KHR_draco_mesh_compression'];
        return enc.encode(JSON.stringify(json));
      },
      'compression',
      GLB_MESSAGES.compression,
    ],
    [
      'a file that needs meshopt decoding',
      async () => {
        const json = JSON.parse(await gltfText(gltfDocument(box), 'embedded'));
        json.extensionsUsed = ['EXT_meshopt_compression'];
        json.extensionsRequired = ['EXT_meshopt_compression'];
        return enc.encode(JSON.stringify(json));
      },
      'compression',
      GLB_MESSAGES.compression,
    ],
    ['text that is not JSON', async () => enc.encode('{ "asset": '), 'reader', /JSON/],
    [
      'a GLB of version 1',
      glbWith((v) => v.setUint32(4, 1, true)),
      'reader',
      'GLB version 1 is not supported; only version 2 is read.',
    ],
    [
      'a GLB whose first chunk is not JSON',
      glbWith((v) => v.setUint32(16, 0x004e4942, true)),
      'reader',
      'The first GLB chunk is not the JSON chunk.',
    ],
    [
      'a GLB whose JSON chunk runs past the end',
      glbWith((v) => v.setUint32(12, 1 << 30, true)),
      'reader',
      'The GLB JSON chunk is cut short.',
    ],
    [
      'a GLB cut inside its binary chunk',
      async () => (await glbBytes(gltfDocument(box))).slice(0, -40),
      'reader',
      'The GLB binary chunk is cut short.',
    ],
  ])('%s fails with its message', async (_name, bytes, kind, message) => {
    const error = expectFailure(await ingestGlb(await bytes()));
    expect(error.kind).toBe(kind);
    if (typeof message === 'string') expect(error.message).toBe(message);
    else expect(error.message).toMatch(message);
  });
});

describe('conversion', () => {
  test('node ids count only nodes that keep a primitive, in traversal order', async () => {
    const flat: PrimitiveSpec = { positions: [1, 1, 1, 1, 1, 1, 1, 1, 1] };
    const tri: PrimitiveSpec = { positions: [0, 0, 0, 1, 0, 0, 0, 1, 0] };
    const result = await ingest([
      { name: 'degenerate only', primitives: [flat] },
      {
        name: 'parent',
        primitives: [tri],
        children: [{ name: 'group', children: [{ name: 'grandchild', primitives: [tri] }] }],
      },
      { name: 'one of two', primitives: [flat, tri] },
    ]);
    expect(result.entities).toEqual([
      { expressId: 1, type: GLB_ENTITY_TYPE, name: 'parent', globalId: '', hasGeometry: true },
      { expressId: 2, type: GLB_ENTITY_TYPE, name: 'grandchild', globalId: '', hasGeometry: true },
      { expressId: 3, type: GLB_ENTITY_TYPE, name: 'one of two', globalId: '', hasGeometry: true },
    ]);
    expect(result.meshes.map((m) => m.expressId)).toEqual([1, 2, 3]);
    expect(result.meshes.every((m) => m.ifcType === GLB_ENTITY_TYPE)).toBe(true);
    expect(result.maxExpressId).toBe(3);
  });

  test('triangles that collapse in f64 or after f32 rounding are dropped', async () => {
    // One large triangle puts the origin millions of metres from a millimetre triangle at its
    // corner, whose corners then round to the same f32 values; one more triangle is a line.
    const result = await ingest([
      {
        name: 'far',
        primitives: [
          {
            positions: [
              0,
              0,
              0,
              1e7,
              0,
              0,
              0,
              1e7,
              0,
              1e7,
              0,
              0,
              1e7 + 1e-3,
              0,
              0,
              1e7,
              1e-3,
              0,
              0,
              0,
              1,
              0,
              0,
              2,
              0,
              0,
              3,
            ],
            indices: [0, 1, 2, 3, 4, 5, 6, 7, 8],
          },
        ],
      },
    ]);
    expect(result.triangleCount).toBe(1);
    expect(result.meshes[0]!.positions).toHaveLength(9);
  });

  test('positions are world coordinates less an origin at the primitive box centre', async () => {
    const result = await ingest([
      {
        name: 'placed',
        translation: [100, 20, -5],
        scale: [2, 2, 2],
        primitives: [boxPrimitive([1, 0, 0], [2, 4, 6])],
      },
      { name: 'second', primitives: [boxPrimitive([-10, 0, 0], [1, 1, 1])] },
    ]);
    const [placed, second] = result.meshes;
    expect(placed!.origin).toEqual([102, 20, -5]);
    expect(second!.origin).toEqual([-10, 0, 0]);
    expect(Math.max(...placed!.positions.filter((_, i) => i % 3 === 1))).toBe(4);
    expect(result.coordinateInfo).toEqual({
      originShift: { x: 0, y: 0, z: 0 },
      originalBounds: { min: { x: -10.5, y: -0.5, z: -11 }, max: { x: 104, y: 24, z: 1 } },
      shiftedBounds: { min: { x: -10.5, y: -0.5, z: -11 }, max: { x: 104, y: 24, z: 1 } },
      hasLargeCoordinates: false,
      lengthUnitScale: 1,
    });
  });

  // A triangle in the plane x + y = 1, its normal (1, 1, 0)/√2.
  const slanted = (withNormals: boolean): PrimitiveSpec => ({
    positions: [1, 0, 0, 0, 1, 0, 0, 1, 1],
    ...(withNormals ? { normals: [1, 1, 0, 1, 1, 0, 1, 1, 0] } : {}),
  });
  test.each<[string, Partial<NodeSpec>, boolean, Vec3]>([
    ['normals of an unmoved node are normalised', {}, true, [Math.SQRT1_2, Math.SQRT1_2, 0]],
    // The plane becomes x/2 + y = 1: its normal is (1/2, 1, 0), not the scaled (2, 1, 0).
    [
      'a stretched node moves normals by the inverse transpose',
      { scale: [2, 1, 1] },
      true,
      [1 / Math.sqrt(5), 2 / Math.sqrt(5), 0],
    ],
    [
      'a node of determinant below 1e-30 gives zero normals',
      { scale: [1e-11, 1e-11, 1e-11] },
      true,
      [0, 0, 0],
    ],
    [
      'without normals they are computed from the faces',
      { scale: [2, 1, 1] },
      false,
      [1 / Math.sqrt(5), 2 / Math.sqrt(5), 0],
    ],
  ])('%s', async (_name, placement, withNormals, expected) => {
    const result = await ingest([{ name: 'n', ...placement, primitives: [slanted(withNormals)] }]);
    const normals = result.meshes[0]!.normals;
    for (let v = 0; v < 3; v++)
      for (let k = 0; k < 3; k++) expect(normals[v * 3 + k]).toBeCloseTo(expected[k]!, 6);
  });

  test.each<[string, Partial<NodeSpec>, boolean]>([
    ['a plain box', {}, true],
    ['a box mirrored in x', { scale: [-1, 1, 1] }, true],
    ['a box mirrored in x without normals', { scale: [-1, 1, 1] }, false],
    [
      'a box mirrored in all three axes, turned',
      { scale: [-1, -2, -0.5], rotation: [0, 0.6, 0, 0.8] },
      true,
    ],
  ])('%s keeps its faces pointing outward', async (_name, placement, withNormals) => {
    const result = await ingest([
      {
        name: 'box',
        translation: [5, 0, 0],
        ...placement,
        primitives: [boxPrimitive([0, 0, 0], [2, 2, 2], withNormals)],
      },
    ]);
    const [mesh] = result.meshes;
    const centre: Vec3 = [5, 0, 0];
    const tris = triangles(mesh!);
    expect(tris).toHaveLength(12);
    for (const t of tris) {
      const face = faceNormal(mesh!, t);
      const middle = t
        .map((v) => world(mesh!, v))
        .reduce((s, p) => [s[0] + p[0] / 3, s[1] + p[1] / 3, s[2] + p[2] / 3], [0, 0, 0] as Vec3);
      // The winding faces away from the box's centre, and so do the vertex normals.
      expect(dot(face, sub(middle, centre))).toBeGreaterThan(0);
      for (const v of t) {
        const n: Vec3 = [0, 1, 2].map((k) => mesh!.normals[v * 3 + k]!) as Vec3;
        expect(dot(n, face)).toBeGreaterThan(0);
      }
    }
  });

  test.each<[string, PrimitiveSpec['material'], number[]]>([
    ['no material draws light grey', undefined, [0.8, 0.8, 0.8, 1]],
    ['an opaque material ignores its alpha', { color: [1, 0, 0, 0.5] }, [1, 0, 0, 1]],
    [
      'a blended material keeps its alpha',
      { color: [0, 0, 1, 0.25], alphaMode: 'BLEND' },
      [0, 0, 1, 0.25],
    ],
  ])('%s', async (_name, spec, expected) => {
    const result = await ingest([
      { name: 'c', primitives: [{ ...TRIANGLE, ...(spec ? { material: spec } : {}) }] },
    ]);
    expect(result.meshes[0]!.color).toEqual(expected);
  });
});

describe('names', () => {
  test.each<[string, Partial<NodeSpec>, string]>([
    ['the node name comes first', { name: 'Door', meshName: 'door-mesh' }, 'Door'],
    ['else the mesh name', { meshName: 'door-mesh' }, 'door-mesh'],
    ['else "Node {id}"', {}, 'Node 1'],
    [
      'markup stays as it was written',
      { name: '<b onclick="x()">Wall</b> &amp;' },
      '<b onclick="x()">Wall</b> &amp;',
    ],
  ])('%s', async (_name, naming, expected) => {
    const result = await ingest([{ ...naming, primitives: [TRIANGLE] }]);
    expect(result.entities.map((e) => e.name)).toEqual([expected]);
  });
});

describe('textures', () => {
  const fakeBitmap = (): ImageBitmap => ({ width: 1, height: 1, close: () => {} }) as ImageBitmap;
  const textured = (texture: string, clampS = false): PrimitiveSpec => ({
    ...TRIANGLE,
    material: { color: [1, 1, 1, 1], texture, clampS },
  });

  test('two files opened one after the other take ids from different blocks', async () => {
    const decodeImage = vi.fn(async () => fakeBitmap());
    const open = async () => {
      const bytes = await glbBytes(gltfDocument([{ name: 't', primitives: [textured('tile')] }]));
      const result = await ingestGlb(bytes, { decodeImage });
      if (!result.ok) throw new Error(result.error.message);
      return result.meshes[0]!.textureRef!.textureId;
    };
    const first = await open();
    const second = await open();
    for (const id of [first, second]) {
      expect(id).toBeGreaterThanOrEqual(GLB_TEXTURE_ID_BASE);
      expect((id - GLB_TEXTURE_ID_BASE) % GLB_TEXTURE_BLOCK).toBe(0);
    }
    expect(second).toBeGreaterThan(first);
  });

  test('a texture is decoded once, shares its id, and carries its wrap modes', async () => {
    const bitmap = fakeBitmap();
    const decodeImage = vi.fn(async (_bytes: Uint8Array, _mime: string) => bitmap);
    const bytes = await glbBytes(
      gltfDocument([
        { name: 'a', primitives: [textured('tile'), textured('stone', true)] },
        { name: 'b', primitives: [textured('tile')] },
      ]),
    );
    const result = await ingestGlb(bytes, { decodeImage });
    if (!result.ok) throw new Error(result.error.message);
    expect(decodeImage).toHaveBeenCalledTimes(2);
    expect(decodeImage.mock.calls.map((c) => c[1])).toEqual(['image/png', 'image/png']);
    const [tile, stone, tileAgain] = result.meshes.map((m) => m.textureRef!);
    expect(tileAgain!.textureId).toBe(tile!.textureId);
    expect(stone!.textureId).toBe(tile!.textureId + 1);
    expect(tile).toMatchObject({ url: 'tile', repeatS: true, repeatT: true });
    expect(stone).toMatchObject({ url: 'stone', repeatS: false, repeatT: true });
    expect(result.meshes[0]!.textureBitmap).toBe(bitmap);
    expect([...result.meshes[0]!.uvs!]).toEqual([0, 0, 1, 0, 0, 1]);
  });

  test('a texture that cannot be decoded is logged and the mesh drawn in flat colour', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const bytes = await glbBytes(gltfDocument([{ name: 'a', primitives: [textured('tile')] }]));
    const result = await ingestGlb(bytes, {
      decodeImage: async () => {
        throw new Error('corrupt PNG');
      },
    });
    if (!result.ok) throw new Error(result.error.message);
    expect(warn).toHaveBeenCalledWith(TEXTURE_DECODE_FAILED, 'corrupt PNG');
    const [mesh] = result.meshes;
    expect([mesh!.textureRef, mesh!.uvs, mesh!.textureBitmap]).toEqual([
      undefined,
      undefined,
      undefined,
    ]);
    expect(mesh!.color).toEqual([1, 1, 1, 1]);
    warn.mockRestore();
  });

  test('without texture coordinates for every vertex the image is not even decoded', async () => {
    const decodeImage = vi.fn(async () => fakeBitmap());
    const spec: PrimitiveSpec = { ...textured('tile'), uvs: [0, 0, 1, 0] };
    const bytes = await glbBytes(gltfDocument([{ name: 'a', primitives: [spec] }]));
    const result = await ingestGlb(bytes, { decodeImage });
    expect(result.ok && result.meshes[0]!.textureRef).toBeUndefined();
    expect(decodeImage).not.toHaveBeenCalled();
  });
});
