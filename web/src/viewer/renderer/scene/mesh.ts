// The scene's own record of one mesh: the delivered arrays (views, never copied unless they need
// mending), its number for picking, its model-space bounds and the bucket it belongs to.

import type { MeshData, Rgba } from '../../types';
import type { Finish } from '../scene_contract';
import { emptyAabb, growPoint, type Aabb } from './box';

export interface SceneMesh {
  /** Scene mesh number: the pick value is this + 1. Never reused within a scene. */
  readonly number: number;
  readonly expressId: number;
  readonly modelIndex: number;
  readonly positions: Float32Array;
  readonly normals: Float32Array;
  /** Whole triangles whose indices all name a vertex of the mesh. */
  readonly indices: Uint32Array;
  readonly vertexCount: number;
  readonly origin: [number, number, number];
  readonly color: Rgba;
  readonly finish: Finish | null;
  /** Model space (positions + origin), before the model's placement; empty without a finite
   * vertex. */
  readonly bounds: Aabb;
  readonly geometryItemId: number | null;
  /** The element's IFC type as the geometry source named it, or null. */
  readonly ifcType: string | null;
  /** Key of the bucket the mesh sits in (depends on chunking, so it is reassigned). */
  bucketKey: string;
}

/** The scene's record of `m`, or null when it draws nothing (geometry class 1 or 2, no
 * triangles). */
export function toSceneMesh(m: MeshData, number: number): SceneMesh | null {
  if (m.geometryClass === 1 || m.geometryClass === 2) return null;
  const vertexCount = Math.floor(m.positions.length / 3);
  const indices = wholeTriangles(m.indices, vertexCount);
  if (indices.length === 0) return null;
  const origin: [number, number, number] = m.origin
    ? [m.origin[0], m.origin[1], m.origin[2]]
    : [0, 0, 0];
  const bounds = emptyAabb();
  const p = m.positions;
  for (let i = 0; i < vertexCount * 3; i += 3) {
    growPoint(bounds, p[i]! + origin[0], p[i + 1]! + origin[1], p[i + 2]! + origin[2]);
  }
  return {
    number,
    expressId: m.expressId,
    modelIndex: m.modelIndex ?? 0,
    positions: m.positions,
    normals: m.normals,
    indices,
    vertexCount,
    origin,
    color: m.color,
    finish: m.material ? { metallic: m.material.metallic, roughness: m.material.roughness } : null,
    bounds,
    geometryItemId: m.geometryItemId ?? null,
    ifcType: m.ifcType ?? null,
    bucketKey: '',
  };
}

/** The indices as they are when every triangle is whole and in range, else a mended copy that
 * drops a trailing partial triangle and every triangle naming a missing vertex (the GPU would
 * read past the batch's other meshes). */
export function wholeTriangles(indices: Uint32Array, vertexCount: number): Uint32Array {
  const whole = indices.length - (indices.length % 3);
  let bad = whole !== indices.length;
  for (let i = 0; i < whole && !bad; i++) if (indices[i]! >= vertexCount) bad = true;
  if (!bad) return indices;
  const out = new Uint32Array(whole);
  let n = 0;
  for (let i = 0; i < whole; i += 3) {
    const a = indices[i]!;
    const b = indices[i + 1]!;
    const c = indices[i + 2]!;
    if (a >= vertexCount || b >= vertexCount || c >= vertexCount) continue;
    out[n++] = a;
    out[n++] = b;
    out[n++] = c;
  }
  return out.subarray(0, n);
}

const channel = (v: number): number => Math.round(Math.min(1, Math.max(0, v)) * 255);

/** The colour key of a bucket: colour to 8 bits a channel (what the screen can tell apart) and
 * the finish to hundredths. */
export function colorKey(color: Rgba, finish: Finish | null): string {
  const c = `${channel(color[0])},${channel(color[1])},${channel(color[2])},${channel(color[3])}`;
  if (!finish) return c;
  return `${c}/${Math.round(finish.metallic * 100)},${Math.round(finish.roughness * 100)}`;
}

/** The spatial cell of a mesh: the cell of its bounds' centre, so a mesh sits in one cell only. */
export function cellOf(bounds: Aabb, cellSize: number): string {
  if (!(bounds[0]! <= bounds[3]!)) return '0,0,0';
  const c = (i: number) => Math.floor((bounds[i]! + bounds[i + 3]!) / 2 / cellSize);
  return `${c(0)},${c(1)},${c(2)}`;
}

export function bucketKeyOf(m: SceneMesh, cellSize: number | null): string {
  const base = `${m.modelIndex}|${colorKey(m.color, m.finish)}`;
  return cellSize === null ? base : `${base}|${cellOf(m.bounds, cellSize)}`;
}
