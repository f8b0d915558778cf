// Small meshes for the scene tests: boxes and triangle grids as the geometry sources deliver
// them (positions relative to an optional origin, Y up).

import type { MeshData, Rgba } from '../src/viewer/types';

export const GREY: Rgba = [0.5, 0.5, 0.5, 1];
export const RED: Rgba = [1, 0, 0, 1];
export const GLASS: Rgba = [0.6, 0.8, 1, 0.4];

export interface BoxOptions {
  at?: [number, number, number];
  size?: number;
  color?: Rgba;
  origin?: [number, number, number];
  modelIndex?: number;
  geometryClass?: number;
  material?: { metallic: number; roughness: number };
}

/** An axis-aligned box of side `size` whose min corner is `at` (relative to `origin`). */
export function box(expressId: number, o: BoxOptions = {}): MeshData {
  const [x, y, z] = o.at ?? [0, 0, 0];
  const s = o.size ?? 1;
  const positions = new Float32Array(24);
  for (let i = 0; i < 8; i++) {
    positions[i * 3] = x + (i & 1 ? s : 0);
    positions[i * 3 + 1] = y + (i & 2 ? s : 0);
    positions[i * 3 + 2] = z + (i & 4 ? s : 0);
  }
  const normals = new Float32Array(24);
  for (let i = 0; i < 8; i++) {
    const n = Math.hypot(i & 1 ? 1 : -1, i & 2 ? 1 : -1, i & 4 ? 1 : -1);
    normals[i * 3] = (i & 1 ? 1 : -1) / n;
    normals[i * 3 + 1] = (i & 2 ? 1 : -1) / n;
    normals[i * 3 + 2] = (i & 4 ? 1 : -1) / n;
  }
  const quads = [
    [0, 2, 3, 1],
    [4, 5, 7, 6],
    [0, 1, 5, 4],
    [2, 6, 7, 3],
    [0, 4, 6, 2],
    [1, 3, 7, 5],
  ];
  const indices = new Uint32Array(quads.flatMap(([a, b, c, d]) => [a!, b!, c!, a!, c!, d!]));
  const m: MeshData = { expressId, positions, normals, indices, color: o.color ?? GREY };
  if (o.origin) m.origin = o.origin;
  if (o.modelIndex !== undefined) m.modelIndex = o.modelIndex;
  if (o.geometryClass !== undefined) m.geometryClass = o.geometryClass;
  if (o.material) m.material = o.material;
  return m;
}

/** A flat n × n grid of quads (2 n² triangles) of side `size` in the XZ plane at `at`. */
export function grid(
  expressId: number,
  n: number,
  o: {
    at?: [number, number, number];
    size?: number;
    color?: Rgba;
    origin?: [number, number, number];
  } = {},
): MeshData {
  const [x0, y0, z0] = o.at ?? [0, 0, 0];
  const step = (o.size ?? 1) / n;
  const positions = new Float32Array((n + 1) * (n + 1) * 3);
  const normals = new Float32Array((n + 1) * (n + 1) * 3);
  for (let j = 0; j <= n; j++) {
    for (let i = 0; i <= n; i++) {
      const v = (j * (n + 1) + i) * 3;
      positions[v] = x0 + i * step;
      positions[v + 1] = y0;
      positions[v + 2] = z0 + j * step;
      normals[v + 1] = 1;
    }
  }
  const indices = new Uint32Array(n * n * 6);
  let k = 0;
  for (let j = 0; j < n; j++) {
    for (let i = 0; i < n; i++) {
      const a = j * (n + 1) + i;
      const b = a + 1;
      const c = a + n + 1;
      const d = c + 1;
      indices.set([a, c, b, b, c, d], k);
      k += 6;
    }
  }
  const m: MeshData = { expressId, positions, normals, indices, color: o.color ?? GREY };
  if (o.origin) m.origin = o.origin;
  return m;
}
