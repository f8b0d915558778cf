// Point-cloud payloads of IFCX nodes, decoded in the page: an embedded PCD file, an array of
// points, or base64 float triples. Each becomes one cloud in the page's Y-up frame, positions
// relative to the cloud's first point (kept in f64), so a georeferenced cloud keeps its
// millimetres in the renderer's f32 buffers.

import { parsePcdHeader, plyPcdSource } from '../../data/pointclouds/ply_pcd';
import { plainValue } from './entities';

/** A point-cloud node the mesh walk met: its owner and its placement (row-vector, row-major). */
export interface PointNode {
  path: string;
  expressId: number;
  ifcType: string;
  world: readonly number[];
  attributes: ReadonlyMap<string, unknown>;
}

export interface IfcxPointCloud {
  expressId: number;
  ifcType: string;
  /** Y up, f64. */
  origin: [number, number, number];
  /** Y up, relative to `origin`. */
  positions: Float32Array;
  /** r g b in 0..1, or absent. */
  colors?: Float32Array;
  pointCount: number;
  bbox: { min: [number, number, number]; max: [number, number, number] };
}

interface RawPoints {
  /** x y z per point in the node's frame. */
  positions: ArrayLike<number>;
  colors?: ArrayLike<number>;
}

/** Standard base64 (padding optional); null for anything else. */
function base64Bytes(text: string): Uint8Array<ArrayBuffer> | null {
  const clean = text.replace(/\s+/g, '');
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(clean) || clean.length % 4 === 1) return null;
  try {
    const binary = atob(clean);
    const out = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
    return out;
  } catch {
    return null;
  }
}

function triples(value: unknown, what: string, name: string): number[] {
  if (!Array.isArray(value) || value.length === 0)
    throw new Error(`${what}: ${name} is not a non-empty list of triples`);
  const out: number[] = [];
  for (const p of value) {
    if (
      !Array.isArray(p) ||
      p.length !== 3 ||
      !p.every((v) => typeof v === 'number' && Number.isFinite(v))
    )
      throw new Error(`${what}: every entry of ${name} must be three finite numbers`);
    out.push(p[0], p[1], p[2]);
  }
  return out;
}

function arrayPayload(value: unknown): RawPoints {
  const what = 'points::array';
  const v = plainValue(value) as Record<string, unknown> | null;
  if (typeof v !== 'object' || v === null) throw new Error(`${what}: the payload is not an object`);
  const positions = triples(v.positions, what, 'positions');
  if (v.colors === undefined || v.colors === null) return { positions };
  const colors = triples(v.colors, what, 'colors');
  if (colors.length !== positions.length)
    throw new Error(`${what}: colors must have one entry per position`);
  return { positions, colors };
}

function floatTriples(text: unknown, what: string, name: string): Float32Array {
  const bytes = typeof text === 'string' ? base64Bytes(text) : null;
  if (!bytes) throw new Error(`${what}: ${name} is not base64 text`);
  if (bytes.byteLength === 0 || bytes.byteLength % 12 !== 0)
    throw new Error(`${what}: ${name} is not a whole number of f32 triples`);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const out = new Float32Array(bytes.byteLength / 4);
  for (let i = 0; i < out.length; i++) out[i] = view.getFloat32(4 * i, true);
  return out;
}

function base64Payload(value: unknown): RawPoints {
  const what = 'points::base64';
  const v = plainValue(value) as Record<string, unknown> | null;
  if (typeof v !== 'object' || v === null) throw new Error(`${what}: the payload is not an object`);
  const positions = floatTriples(v.positions, what, 'positions');
  if (v.colors === undefined || v.colors === null) return { positions };
  const colors = floatTriples(v.colors, what, 'colors');
  if (colors.length !== positions.length)
    throw new Error(`${what}: colors must have one entry per position`);
  return { positions, colors };
}

async function pcdPayload(text: string, label: string): Promise<RawPoints> {
  const bytes = base64Bytes(text);
  if (!bytes) throw new Error('PCD: the payload is not base64 text');
  const table = parsePcdHeader(bytes);
  if (table.encoding === 'binary' || table.encoding === 'binary_be') {
    const need = table.rowBytes * table.points;
    const have = bytes.byteLength - table.bodyStart;
    if (need > have)
      throw new Error(
        `PCD: declared ${table.points} points need at least ${need} body bytes but only ${have} are available`,
      );
  }
  const source = plyPcdSource({
    format: 'pcd',
    blob: new Blob([bytes]),
    stride: 1,
    originOffset: [0, 0, 0],
    label,
  });
  const header = await source.open();
  const positions: number[] = [];
  const colors: number[] = [];
  for (let chunk = await source.next(1 << 16); chunk; chunk = await source.next(1 << 16)) {
    for (let i = 0; i < 3 * chunk.pointCount; i++) positions.push(chunk.positions[i]!);
    if (header.hasColor && chunk.colors)
      for (let i = 0; i < 3 * chunk.pointCount; i++) colors.push(chunk.colors[i]!);
  }
  await source.close();
  return header.hasColor ? { positions, colors } : { positions };
}

/** The first payload present on the node, as points in the node's frame. */
async function rawPoints(node: PointNode): Promise<RawPoints | null> {
  const pcd = plainValue(node.attributes.get('pcd::base64'));
  if (typeof pcd === 'string' && pcd !== '') return pcdPayload(pcd, node.path);
  if (node.attributes.has('points::array'))
    return arrayPayload(node.attributes.get('points::array'));
  if (node.attributes.has('points::base64'))
    return base64Payload(node.attributes.get('points::base64'));
  return null;
}

/** One cloud per point node that carries a payload; the first failure ends the load. */
export async function decodeIfcxPointClouds(
  nodes: readonly PointNode[],
): Promise<IfcxPointCloud[]> {
  const out: IfcxPointCloud[] = [];
  for (const node of nodes) {
    const raw = await rawPoints(node);
    if (!raw || raw.positions.length === 0) continue;
    const w = node.world;
    const n = Math.floor(raw.positions.length / 3);
    const world = new Float64Array(3 * n);
    for (let i = 0; i < n; i++) {
      const x = raw.positions[3 * i]!;
      const y = raw.positions[3 * i + 1]!;
      const z = raw.positions[3 * i + 2]!;
      const px = x * w[0]! + y * w[4]! + z * w[8]! + w[12]!;
      const py = x * w[1]! + y * w[5]! + z * w[9]! + w[13]!;
      const pz = x * w[2]! + y * w[6]! + z * w[10]! + w[14]!;
      // Z up to the page's Y up, as the meshes turn.
      world[3 * i] = px;
      world[3 * i + 1] = pz;
      world[3 * i + 2] = 0 - py;
    }
    const origin: [number, number, number] = [world[0]!, world[1]!, world[2]!];
    const positions = new Float32Array(3 * n);
    const min: [number, number, number] = [Infinity, Infinity, Infinity];
    const max: [number, number, number] = [-Infinity, -Infinity, -Infinity];
    for (let i = 0; i < 3 * n; i++) {
      const a = i % 3;
      positions[i] = world[i]! - origin[a]!;
      min[a] = Math.min(min[a]!, world[i]!);
      max[a] = Math.max(max[a]!, world[i]!);
    }
    const cloud: IfcxPointCloud = {
      expressId: node.expressId,
      ifcType: node.ifcType,
      origin,
      positions,
      pointCount: n,
      bbox: { min, max },
    };
    if (raw.colors)
      cloud.colors = Float32Array.from(raw.colors, (c) => Math.min(1, Math.max(0, c)));
    out.push(cloud);
  }
  return out;
}
