// Scan-to-model deviations: for each point, the signed distance to the nearest scene triangle
// (positive on the side its face normal points to), through a bounding-volume hierarchy over the
// triangles. World coordinates are f64 here; f32 would lose the millimetres a scan check is about
// once a model sits kilometres from its origin.

import type { Vec3 } from '../math/vec3';
import { occurrenceMap } from './scene/instanced';
import {
  FLAT_VERTEX_STRIDE,
  QUANTIZED_VERTEX_STRIDE,
  type Batch,
  type InstancedDrawable,
  type ModelPlacement,
} from './scene_contract';
import { POINT_STRIDE, type PointAsset } from './point_clouds';

/** Triangles in world space, nine f64 per triangle. */
export interface TriangleSoup {
  corners: Float64Array;
  count: number;
  /** The colour of the first drawable that gave triangles. */
  color?: [number, number, number, number];
}

export interface DeviationReport {
  pointsProcessed: number;
  /** Nodes of the hierarchy built over the triangles. */
  bvhNodes: number;
  /** max(0.01, the largest extent of the mesh bounds / 1000) m, or 0.05 m without meshes. */
  suggestedHalfRange: number;
}

export interface DeviationResult {
  report: DeviationReport;
  /** Per asset handle, one value per point in the asset's order (NaN: no triangle). */
  values: Map<number, Float32Array>;
}

function placed(p: ModelPlacement): (x: number, y: number, z: number) => Vec3 {
  const [tx, ty, tz] = p.translation;
  const m = p.rotation;
  if (!m) return (x, y, z) => [x + tx, y + ty, z + tz];
  return (x, y, z) => [
    m[0]! * x + m[4]! * y + m[8]! * z + tx,
    m[1]! * x + m[5]! * y + m[9]! * z + ty,
    m[2]! * x + m[6]! * y + m[10]! * z + tz,
  ];
}

/** The scene's triangles in world space: merged batches and every placed instance occurrence;
 * with `keep`, only those of the entities it keeps. */
export function sceneTriangles(
  batches: readonly Batch[],
  instanced: readonly InstancedDrawable[],
  placement: (modelIndex: number) => ModelPlacement,
  keep?: (entityId: number) => boolean,
): TriangleSoup {
  // Index runs of each batch to take: the whole batch, or its kept entities' ranges.
  const runs = (b: Batch): [number, number][] =>
    keep
      ? b.ranges.filter((r) => keep(r.id)).map((r) => [r.firstIndex, r.indexCount])
      : [[0, b.indices.length]];
  let total = 0;
  for (const b of batches) for (const [, n] of runs(b)) total += Math.floor(n / 3);
  for (const d of instanced) {
    const n = keep ? d.instances.filter((r) => keep(r.entityId)).length : d.instances.length;
    total += Math.floor(d.template.indices.length / 3) * n;
  }
  const corners = new Float64Array(9 * total);
  let at = 0;
  let color: [number, number, number, number] | undefined;
  const push = (p: Vec3) => {
    corners[at++] = p[0];
    corners[at++] = p[1];
    corners[at++] = p[2];
  };
  for (const b of batches) {
    const toWorld = placed(placement(b.modelIndex));
    const [ox, oy, oz] = b.origin;
    const q = b.quantized;
    const f = new Float32Array(b.vertexData);
    const u = new Uint16Array(b.vertexData);
    const vertex = (i: number): Vec3 => {
      if (q) {
        const o = (i * QUANTIZED_VERTEX_STRIDE) / 2;
        return toWorld(
          ox + q.min[0] + u[o]! * q.step[0],
          oy + q.min[1] + u[o + 1]! * q.step[1],
          oz + q.min[2] + u[o + 2]! * q.step[2],
        );
      }
      const o = (i * FLAT_VERTEX_STRIDE) / 4;
      return toWorld(ox + f[o]!, oy + f[o + 1]!, oz + f[o + 2]!);
    };
    for (const [first, count] of runs(b)) {
      const n = count - (count % 3);
      if (n > 0) color ??= [...b.color];
      for (let k = first; k < first + n; k++) push(vertex(b.indices[k]!));
    }
  }
  for (const d of instanced) {
    const toWorld = placed(placement(d.modelIndex));
    const t = d.template;
    const [ox, oy, oz] = t.origin;
    const n = t.indices.length - (t.indices.length % 3);
    for (const r of d.instances) {
      if (keep && !keep(r.entityId)) continue;
      if (n > 0) color ??= [...r.color];
      const map = occurrenceMap(r.transform);
      for (let k = 0; k < n; k++) {
        const s = 3 * t.indices[k]!;
        const p = map(t.positions[s]! + ox, t.positions[s + 1]! + oy, t.positions[s + 2]! + oz);
        push(toWorld(p[0], p[1], p[2]));
      }
    }
  }
  const soup: TriangleSoup = { corners: corners.subarray(0, at), count: at / 9 };
  if (color) soup.color = color;
  return soup;
}

const LEAF = 4;

/** A hierarchy over triangles: per node its box (six f64) and either two children or a range. */
class TriangleTree {
  readonly boxes: number[] = [];
  // For node k: left child (or -1 - first triangle of a leaf) and right child (or count).
  readonly links: number[] = [];
  readonly order: Uint32Array;

  constructor(readonly soup: TriangleSoup) {
    const n = soup.count;
    this.order = new Uint32Array(n);
    for (let i = 0; i < n; i++) this.order[i] = i;
    const centres = new Float64Array(3 * n);
    const c = soup.corners;
    for (let i = 0; i < n; i++)
      for (let a = 0; a < 3; a++)
        centres[3 * i + a] = (c[9 * i + a]! + c[9 * i + 3 + a]! + c[9 * i + 6 + a]!) / 3;
    if (n > 0) this.build(0, n, centres);
  }

  get nodes(): number {
    return this.links.length / 2;
  }

  private build(first: number, count: number, centres: Float64Array): number {
    const node = this.links.length / 2;
    const box = [Infinity, Infinity, Infinity, -Infinity, -Infinity, -Infinity];
    const c = this.soup.corners;
    for (let k = first; k < first + count; k++) {
      const t = 9 * this.order[k]!;
      for (let v = 0; v < 9; v += 3)
        for (let a = 0; a < 3; a++) {
          box[a] = Math.min(box[a]!, c[t + v + a]!);
          box[3 + a] = Math.max(box[3 + a]!, c[t + v + a]!);
        }
    }
    this.boxes.push(...box);
    this.links.push(0, 0);
    if (count <= LEAF) {
      this.links[2 * node] = -1 - first;
      this.links[2 * node + 1] = count;
      return node;
    }
    // Split at the median centre of the longest axis.
    let axis = 0;
    for (let a = 1; a < 3; a++) if (box[3 + a]! - box[a]! > box[3 + axis]! - box[axis]!) axis = a;
    const part = Array.from(this.order.subarray(first, first + count));
    part.sort((x, y) => centres[3 * x + axis]! - centres[3 * y + axis]!);
    this.order.set(part, first);
    const half = count >> 1;
    const left = this.build(first, half, centres);
    const right = this.build(first + half, count - half, centres);
    this.links[2 * node] = left;
    this.links[2 * node + 1] = right;
    return node;
  }

  private boxDistance2(node: number, x: number, y: number, z: number): number {
    const b = this.boxes;
    const o = 6 * node;
    const dx = Math.max(b[o]! - x, 0, x - b[o + 3]!);
    const dy = Math.max(b[o + 1]! - y, 0, y - b[o + 4]!);
    const dz = Math.max(b[o + 2]! - z, 0, z - b[o + 5]!);
    return dx * dx + dy * dy + dz * dz;
  }

  /** The signed distance to the nearest triangle, NaN without triangles. */
  signedDistance(x: number, y: number, z: number): number {
    if (this.soup.count === 0) return NaN;
    let best2 = Infinity;
    let sign = 1;
    const stack = [0];
    const c = this.soup.corners;
    const q = new Float64Array(3);
    while (stack.length > 0) {
      const node = stack.pop()!;
      if (this.boxDistance2(node, x, y, z) >= best2) continue;
      const l = this.links[2 * node]!;
      const r = this.links[2 * node + 1]!;
      if (l < 0) {
        for (let k = -1 - l; k < -1 - l + r; k++) {
          const t = 9 * this.order[k]!;
          closestOnTriangle(c, t, x, y, z, q);
          const d2 = (q[0]! - x) ** 2 + (q[1]! - y) ** 2 + (q[2]! - z) ** 2;
          if (d2 < best2) {
            best2 = d2;
            sign = sideOf(c, t, x, y, z);
          }
        }
        continue;
      }
      // Nearer child last, so it is taken first.
      const dl = this.boxDistance2(l, x, y, z);
      const dr = this.boxDistance2(r, x, y, z);
      if (dl < dr) stack.push(r, l);
      else stack.push(l, r);
    }
    return sign * Math.sqrt(best2);
  }
}

/** +1 when the point is on the side the triangle's normal (counter-clockwise winding) faces. */
function sideOf(c: Float64Array, t: number, x: number, y: number, z: number): number {
  const ux = c[t + 3]! - c[t]!;
  const uy = c[t + 4]! - c[t + 1]!;
  const uz = c[t + 5]! - c[t + 2]!;
  const vx = c[t + 6]! - c[t]!;
  const vy = c[t + 7]! - c[t + 1]!;
  const vz = c[t + 8]! - c[t + 2]!;
  const nx = uy * vz - uz * vy;
  const ny = uz * vx - ux * vz;
  const nz = ux * vy - uy * vx;
  return nx * (x - c[t]!) + ny * (y - c[t + 1]!) + nz * (z - c[t + 2]!) < 0 ? -1 : 1;
}

/** The point of triangle t nearest p, by the triangle's Voronoi regions. */
function closestOnTriangle(
  c: Float64Array,
  t: number,
  px: number,
  py: number,
  pz: number,
  out: Float64Array,
): void {
  const ax = c[t]!;
  const ay = c[t + 1]!;
  const az = c[t + 2]!;
  const abx = c[t + 3]! - ax;
  const aby = c[t + 4]! - ay;
  const abz = c[t + 5]! - az;
  const acx = c[t + 6]! - ax;
  const acy = c[t + 7]! - ay;
  const acz = c[t + 8]! - az;
  const apx = px - ax;
  const apy = py - ay;
  const apz = pz - az;
  const at = (s: number, u: number) => {
    out[0] = ax + s * abx + u * acx;
    out[1] = ay + s * aby + u * acy;
    out[2] = az + s * abz + u * acz;
  };
  const d1 = abx * apx + aby * apy + abz * apz;
  const d2 = acx * apx + acy * apy + acz * apz;
  if (d1 <= 0 && d2 <= 0) return at(0, 0);
  const bpx = px - c[t + 3]!;
  const bpy = py - c[t + 4]!;
  const bpz = pz - c[t + 5]!;
  const d3 = abx * bpx + aby * bpy + abz * bpz;
  const d4 = acx * bpx + acy * bpy + acz * bpz;
  if (d3 >= 0 && d4 <= d3) return at(1, 0);
  const vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return at(d1 / (d1 - d3), 0);
  const cpx = px - c[t + 6]!;
  const cpy = py - c[t + 7]!;
  const cpz = pz - c[t + 8]!;
  const d5 = abx * cpx + aby * cpy + abz * cpz;
  const d6 = acx * cpx + acy * cpy + acz * cpz;
  if (d6 >= 0 && d5 <= d6) return at(0, 1);
  const vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return at(0, d2 / (d2 - d6));
  const va = d3 * d6 - d5 * d4;
  if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) {
    const w = (d4 - d3) / (d4 - d3 + (d5 - d6));
    return at(1 - w, w);
  }
  const denom = 1 / (va + vb + vc);
  return at(vb * denom, vc * denom);
}

function suggestedHalfRange(soup: TriangleSoup): number {
  if (soup.count === 0) return 0.05;
  const min = [Infinity, Infinity, Infinity];
  const max = [-Infinity, -Infinity, -Infinity];
  const c = soup.corners;
  for (let i = 0; i < c.length; i += 3)
    for (let a = 0; a < 3; a++) {
      min[a] = Math.min(min[a]!, c[i + a]!);
      max[a] = Math.max(max[a]!, c[i + a]!);
    }
  const extent = Math.max(max[0]! - min[0]!, max[1]! - min[1]!, max[2]! - min[2]!);
  return Math.max(0.01, extent / 1000);
}

/** Every point of every asset against the triangles. */
export function computeDeviations(
  soup: TriangleSoup,
  assets: readonly PointAsset[],
): DeviationResult {
  const tree = new TriangleTree(soup);
  const values = new Map<number, Float32Array>();
  let processed = 0;
  for (const a of assets) {
    const out = new Float32Array(a.pointCount);
    let at = 0;
    const [ox, oy, oz] = a.origin;
    for (const chunk of a.chunks) {
      const f = new Float32Array(chunk.vertices);
      const stride = POINT_STRIDE / 4;
      for (let i = 0; i < chunk.count; i++) {
        const x = f[stride * i]!;
        const y = f[stride * i + 1]!;
        const z = f[stride * i + 2]!;
        out[at++] =
          Number.isFinite(x) && Number.isFinite(y) && Number.isFinite(z)
            ? tree.signedDistance(x + ox, y + oy, z + oz)
            : NaN;
      }
    }
    processed += at;
    values.set(a.handle, out);
  }
  return {
    report: {
      pointsProcessed: processed,
      bvhNodes: tree.nodes,
      suggestedHalfRange: suggestedHalfRange(soup),
    },
    values,
  };
}
