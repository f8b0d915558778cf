// The meshes of a composed IFCX graph, for the page's canvas. The walk starts at the roots,
// accumulates each node's placement (rows of four, translation in the fourth row, so a point is
// a row vector multiplied on the left), takes colour and owning entity from the nearest node on
// the walked path, and hands every mesh over in the page's Y-up frame.
// Point-cloud nodes are only collected here, with their owner and placement: their payloads are
// decoded after the walk (point_payloads.ts), since an embedded PCD file decodes asynchronously.

import type { Box3, CoordinateInfo, MeshData } from '../types';
import type { Composition } from './compose';
import { plainValue, POINT_KEYS } from './entities';
import type { PointNode } from './point_payloads';
import { APPEARANCE_KEY, IfcxImages, readAppearance } from './appearance';

export const GEOMETRY_ERRORS = {
  transform: (path: string): string =>
    `Imported geometry: invalid usd::xformop transform at ${path}`,
  mesh: (path: string): string => `Imported geometry: invalid usd::usdgeom::mesh at ${path}`,
} as const;

const DEFAULT_COLOR: [number, number, number, number] = [0.8, 0.8, 0.8, 1];
const FAR = 10_000_000;
const MAX_DEPTH = 256;

type Mat = number[]; // 16 numbers, row-major, row-vector convention

const IDENTITY: Mat = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1];

function multiply(a: Mat, b: Mat): Mat {
  const out = new Array<number>(16);
  for (let r = 0; r < 4; r++)
    for (let c = 0; c < 4; c++) {
      let sum = 0;
      for (let k = 0; k < 4; k++) sum += a[r * 4 + k]! * b[k * 4 + c]!;
      out[r * 4 + c] = sum;
    }
  return out;
}

function finiteNumber(v: unknown): v is number {
  return typeof v === 'number' && Number.isFinite(v);
}

/** The node's local placement, identity without one, null when it is malformed. */
function localMatrix(value: unknown): Mat | null {
  if (value === undefined) return IDENTITY;
  const rows = plainValue((value as Record<string, unknown> | null)?.transform);
  if (!Array.isArray(rows) || rows.length !== 4) return null;
  const out: number[] = [];
  for (const row of rows) {
    if (!Array.isArray(row) || row.length !== 4 || !row.every(finiteNumber)) return null;
    out.push(...(row as number[]));
  }
  return out;
}

function points(value: unknown): number[][] | null {
  if (!Array.isArray(value)) return null;
  for (const p of value)
    if (!Array.isArray(p) || p.length !== 3 || !p.every(finiteNumber)) return null;
  return value as number[][];
}

function integers(value: unknown): number[] | null {
  return Array.isArray(value) && value.every((v) => Number.isInteger(v) && v >= 0)
    ? (value as number[])
    : null;
}

/** Triangles of a mesh definition as a fan over each face; null when it is malformed. */
function triangles(mesh: Record<string, unknown>, vertexCount: number): number[] | null {
  const indices = integers(mesh.faceVertexIndices);
  if (!indices || indices.some((i) => i >= vertexCount)) return null;
  const counts = mesh.faceVertexCounts === undefined ? null : integers(mesh.faceVertexCounts);
  if (mesh.faceVertexCounts !== undefined && !counts) return null;
  const out: number[] = [];
  if (!counts) {
    if (indices.length % 3 !== 0) return null;
    return indices.slice();
  }
  let at = 0;
  for (const n of counts) {
    if (at + n > indices.length) return null;
    for (let k = 1; k + 1 < n; k++) out.push(indices[at]!, indices[at + k]!, indices[at + k + 1]!);
    at += n;
  }
  return at === indices.length ? out : null;
}

function colorOf(
  attributes: Map<string, unknown>,
  inherited: [number, number, number, number],
): [number, number, number, number] {
  const out: [number, number, number, number] = [...inherited];
  const diffuse = plainValue(attributes.get('bsi::ifc::presentation::diffuseColor'));
  if (Array.isArray(diffuse))
    for (let i = 0; i < 3; i++) {
      const v = diffuse[i];
      if (finiteNumber(v)) out[i] = Math.min(1, Math.max(0, v));
    }
  const opacity = plainValue(attributes.get('bsi::ifc::presentation::opacity'));
  if (finiteNumber(opacity)) out[3] = Math.min(1, Math.max(0, opacity));
  return out;
}

export type GeometryResult =
  | { ok: true; meshes: MeshData[]; pointNodes: PointNode[]; coordinateInfo: CoordinateInfo }
  | { ok: false; error: string };

interface Visit {
  path: string;
  world: Mat;
  owner: number | null;
  type: string;
  color: [number, number, number, number];
  depth: number;
  chain: ReadonlySet<string>;
}

/** Every drawn mesh of the composition; `ownerOf` gives the entity id and type of a path. */
export function buildIfcxMeshes(
  composition: Composition,
  ownerOf: (path: string) => { id: number; type: string } | null,
): GeometryResult {
  const meshes: MeshData[] = [];
  const images = new IfcxImages(composition);
  const pointNodes: PointNode[] = [];
  const min = [Infinity, Infinity, Infinity];
  const max = [-Infinity, -Infinity, -Infinity];
  const stack: Visit[] = composition.roots
    .slice()
    .reverse()
    .map((path) => ({
      path,
      world: IDENTITY,
      owner: null,
      type: '',
      color: DEFAULT_COLOR,
      depth: 0,
      chain: new Set<string>(),
    }));
  while (stack.length > 0) {
    const visit = stack.pop()!;
    const node = composition.nodes.get(visit.path);
    if (!node || visit.chain.has(visit.path) || visit.depth > MAX_DEPTH) continue;
    if (plainValue(node.attributes.get('usd::usdgeom::visibility')) === 'invisible') continue;
    const local = localMatrix(node.attributes.get('usd::xformop'));
    if (!local) return { ok: false, error: GEOMETRY_ERRORS.transform(visit.path) };
    const world = multiply(local, visit.world);
    const color = colorOf(node.attributes, visit.color);
    const own = ownerOf(visit.path);
    const owner = own ? own.id : visit.owner;
    const type = own ? own.type : visit.type;

    const definition = plainValue(node.attributes.get('usd::usdgeom::mesh'));
    if (definition !== undefined && owner !== null) {
      const mesh = definition as Record<string, unknown>;
      const verts = typeof mesh === 'object' && mesh !== null ? points(mesh.points) : null;
      const tris = verts ? triangles(mesh, verts.length) : null;
      if (!verts || !tris) return { ok: false, error: GEOMETRY_ERRORS.mesh(visit.path) };
      if (tris.length > 0) {
        const built = flatMesh(verts, tris, world);
        for (let i = 0; i < built.positions.length; i += 3)
          for (let a = 0; a < 3; a++) {
            const v = built.positions[i + a]!;
            if (Math.abs(v) > FAR) continue;
            min[a] = Math.min(min[a]!, v);
            max[a] = Math.max(max[a]!, v);
          }
        const out: MeshData = { expressId: owner, ifcType: type, ...built, color: [...color] };
        if (node.attributes.has(APPEARANCE_KEY)) {
          const look = readAppearance(node.attributes.get(APPEARANCE_KEY), verts.length, images);
          if (!look.ok) return { ok: false, error: look.error };
          // The mesh is unrolled to one vertex per triangle corner; so are its coordinates.
          const uvs = new Float32Array(tris.length * 2);
          tris.forEach((v, corner) => {
            uvs[corner * 2] = look.value.uvs[v * 2]!;
            uvs[corner * 2 + 1] = look.value.uvs[v * 2 + 1]!;
          });
          out.uvs = uvs;
          out.textureRef = look.value.textureRef;
          out.textureRgba = look.value.image;
        }
        meshes.push(out);
      }
    }

    if (owner !== null && POINT_KEYS.some((k) => node.attributes.has(k)))
      pointNodes.push({
        path: visit.path,
        expressId: owner,
        ifcType: type,
        world,
        attributes: node.attributes,
      });

    const chain = new Set(visit.chain).add(visit.path);
    const children = [...node.children.values()].reverse();
    for (const child of children)
      stack.push({ path: child, world, owner, type, color, depth: visit.depth + 1, chain });
  }
  const box: Box3 =
    meshes.length > 0
      ? {
          min: { x: min[0]!, y: min[1]!, z: min[2]! },
          max: { x: max[0]!, y: max[1]!, z: max[2]! },
        }
      : { min: { x: 0, y: 0, z: 0 }, max: { x: 0, y: 0, z: 0 } };
  return {
    ok: true,
    meshes,
    pointNodes,
    coordinateInfo: {
      originShift: { x: 0, y: 0, z: 0 },
      originalBounds: box,
      shiftedBounds: box,
      hasLargeCoordinates: false,
      lengthUnitScale: 1,
    },
  };
}

/** One vertex per triangle corner with the face normal, placed and turned to Y-up. */
function flatMesh(
  verts: number[][],
  tris: number[],
  world: Mat,
): { positions: Float32Array; normals: Float32Array; indices: Uint32Array } {
  const placed = verts.map(([x, y, z]) => {
    const px = x! * world[0]! + y! * world[4]! + z! * world[8]! + world[12]!;
    const py = x! * world[1]! + y! * world[5]! + z! * world[9]! + world[13]!;
    const pz = x! * world[2]! + y! * world[6]! + z! * world[10]! + world[14]!;
    return [px, pz, 0 - py] as const;
  });
  const positions = new Float32Array(tris.length * 3);
  const normals = new Float32Array(tris.length * 3);
  for (let t = 0; t < tris.length; t += 3) {
    const a = placed[tris[t]!]!;
    const b = placed[tris[t + 1]!]!;
    const c = placed[tris[t + 2]!]!;
    const u = [b[0] - a[0], b[1] - a[1], b[2] - a[2]];
    const v = [c[0] - a[0], c[1] - a[1], c[2] - a[2]];
    let n = [
      u[1]! * v[2]! - u[2]! * v[1]!,
      u[2]! * v[0]! - u[0]! * v[2]!,
      u[0]! * v[1]! - u[1]! * v[0]!,
    ];
    const len = Math.hypot(n[0]!, n[1]!, n[2]!);
    n = len > 0 ? n.map((x) => x / len + 0) : [0, 1, 0];
    [a, b, c].forEach((p, k) => {
      positions.set(p, (t + k) * 3);
      normals.set(n, (t + k) * 3);
    });
  }
  return { positions, normals, indices: Uint32Array.from(tris.keys()) };
}
