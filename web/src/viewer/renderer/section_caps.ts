// Section caps: where the section plane cuts a mesh, the cut segments are chained into closed
// outlines in the plane and filled, so a cut wall shows a solid face instead of its hollow inside.
// The segments come from the same intersector the snapping uses; this file only chains, fills and
// packs them. Pure code, no GPU.

import type { Vec3 } from '../math/vec3';
import type { MeshPiece, Rgba } from '../types';
import type { HalfSpace } from '../raycast/clip';
import { cutOutline } from '../raycast/clipped_view';
import { worldPositions } from '../raycast/geometry_cache';
import { FLAT_VERTEX_STRIDE, type EntityRange } from './scene_contract';

/** The one look of every cap, the same warm colour the desktop's renderer fills its caps with
 * (a display colour, like the model colours). */
export const CAP_COLOR: Rgba = [230 / 255, 166 / 255, 76 / 255, 1];

/** Cut points closer than this share of the model's diagonal are one point, so the float noise of
 * a mesh's own vertices does not open its outline. */
export const CAP_WELD_SHARE = 1e-6;
/** The weld never goes below the smallest step of a mesh's own snap tolerance. */
const MIN_WELD = 1 / 65536;

/** Types whose meshes are voids or room volumes, not material: a cut through one is no solid
 * face, and a cap would fill the hole an opening leaves in its wall or lay a lid over a room.
 * Upper case; a mesh without a type is capped. */
export const CAPLESS_TYPES: ReadonlySet<string> = new Set([
  'IFCOPENINGELEMENT',
  'IFCOPENINGSTANDARDCASE',
  'IFCVOIDINGFEATURE',
  'IFCSPACE',
  'IFCSPATIALZONE',
  'IFCEXTERNALSPATIALELEMENT',
  'IFCVIRTUALELEMENT',
]);

/** Whether a mesh of this IFC type gets a cap (type names in any case). */
export function getsCap(ifcType: string | undefined): boolean {
  return ifcType === undefined || !CAPLESS_TYPES.has(ifcType.toUpperCase());
}

/** The cap of one mesh: triangles in world space, counter-clockwise seen along `normal`. */
export interface PieceCap {
  expressId: number;
  modelIndex: number;
  /** World positions, xyz per vertex. */
  positions: Float64Array;
  indices: Uint32Array;
  /** The cut face's outward normal: the side the plane takes away. */
  normal: Vec3;
}

/** The weld distance of a model whose bounds have this diagonal, rounded up to a power of two:
 * bounds that grow while a model streams in change it only when they double, so the caps already
 * cut stay valid. */
export function capWeld(diagonal: number): number {
  const share = diagonal * CAP_WELD_SHARE;
  return Number.isFinite(share) && share > MIN_WELD ? 2 ** Math.ceil(Math.log2(share)) : MIN_WELD;
}

/** Chains the segments (pairs of point ids) into closed loops of point ids. A chain that ends
 * without coming back to its start is open and left out: filling it would be a guess. */
export function outlineLoops(pairs: readonly (readonly [number, number])[]): number[][] {
  const at = new Map<number, number[]>();
  pairs.forEach(([a, b], s) => {
    for (const p of [a, b]) {
      const list = at.get(p);
      if (list) list.push(s);
      else at.set(p, [s]);
    }
  });
  const used = new Uint8Array(pairs.length);
  const loops: number[][] = [];
  for (let s = 0; s < pairs.length; s++) {
    if (used[s]) continue;
    used[s] = 1;
    const [start, second] = pairs[s]!;
    const loop = [start];
    let cur = second;
    let closed = false;
    for (;;) {
      if (cur === start) {
        closed = true;
        break;
      }
      loop.push(cur);
      const next = at.get(cur)!.find((t) => !used[t]);
      if (next === undefined) break;
      used[next] = 1;
      const [a, b] = pairs[next]!;
      cur = a === cur ? b : a;
    }
    if (closed && loop.length >= 3) loops.push(loop);
  }
  return loops;
}

/** Fills closed 2-D loops (xy pairs) by the even-odd rule: a point is inside when a line from it
 * crosses the loops an odd number of times, so a loop inside another is a hole and one inside the
 * hole is filled again. The area is cut into horizontal slabs at every vertex height; within a
 * slab the edges crossing it never meet, and each pair of them, left to right, bounds a filled
 * trapezoid. Triangles come counter-clockwise. */
export function fillEvenOdd(loops: readonly Float64Array[]): { xy: number[]; indices: number[] } {
  interface Edge {
    x0: number;
    y0: number;
    x1: number;
    y1: number;
  }
  const edges: Edge[] = [];
  const heights: number[] = [];
  for (const loop of loops) {
    const n = Math.floor(loop.length / 2);
    for (let i = 0; i < n; i++) {
      const j = (i + 1) % n;
      let x0 = loop[2 * i]!;
      let y0 = loop[2 * i + 1]!;
      let x1 = loop[2 * j]!;
      let y1 = loop[2 * j + 1]!;
      heights.push(y0);
      if (y0 === y1) continue;
      if (y1 < y0) [x0, y0, x1, y1] = [x1, y1, x0, y0];
      edges.push({ x0, y0, x1, y1 });
    }
  }
  const xy: number[] = [];
  const indices: number[] = [];
  if (edges.length < 2) return { xy, indices };
  heights.sort((a, b) => a - b);
  const ys = heights.filter((y, i) => i === 0 || y !== heights[i - 1]);
  edges.sort((a, b) => a.y0 - b.y0);
  const xAt = (e: Edge, y: number): number =>
    y === e.y0 ? e.x0 : y === e.y1 ? e.x1 : e.x0 + ((e.x1 - e.x0) * (y - e.y0)) / (e.y1 - e.y0);
  let active: Edge[] = [];
  let next = 0;
  const cross: { lo: number; hi: number }[] = [];
  for (let k = 0; k + 1 < ys.length; k++) {
    const lo = ys[k]!;
    const hi = ys[k + 1]!;
    while (next < edges.length && edges[next]!.y0 <= lo) active.push(edges[next++]!);
    active = active.filter((e) => e.y1 > lo);
    cross.length = 0;
    for (const e of active)
      if (e.y0 <= lo && e.y1 >= hi) cross.push({ lo: xAt(e, lo), hi: xAt(e, hi) });
    cross.sort((a, b) => a.lo + a.hi - (b.lo + b.hi));
    for (let i = 0; i + 1 < cross.length; i += 2) {
      const l = cross[i]!;
      const r = cross[i + 1]!;
      const base = xy.length / 2;
      xy.push(l.lo, lo, r.lo, lo, r.hi, hi, l.hi, hi);
      // A side that narrows to a point gives one triangle, not a degenerate second one.
      if (r.lo > l.lo) indices.push(base, base + 1, base + 2);
      if (r.hi > l.hi) indices.push(base, base + 2, base + 3);
    }
  }
  return { xy, indices };
}

/** Two unit axes of the plane with u × v = n, so counter-clockwise in (u, v) is counter-clockwise
 * seen along n. */
export function planeAxes(n: Vec3): { u: Vec3; v: Vec3 } {
  const ax = Math.abs(n[0]);
  const ay = Math.abs(n[1]);
  const az = Math.abs(n[2]);
  const helper: Vec3 = ax <= ay && ax <= az ? [1, 0, 0] : ay <= az ? [0, 1, 0] : [0, 0, 1];
  // u = helper × n, normalised; v = n × u.
  let u: Vec3 = [
    helper[1] * n[2] - helper[2] * n[1],
    helper[2] * n[0] - helper[0] * n[2],
    helper[0] * n[1] - helper[1] * n[0],
  ];
  const l = Math.hypot(u[0], u[1], u[2]);
  u = [u[0] / l, u[1] / l, u[2] / l];
  const v: Vec3 = [n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]];
  return { u, v };
}

/** Whether the plane has the piece's vertices on both sides, farther than `tol` (cheap, before
 * any cut is made). A mesh that only touches the plane loses nothing and gets no cap: it would lie
 * on the mesh's own face. */
function straddles(piece: MeshPiece, plane: HalfSpace, tol: number): boolean {
  const p = piece.positions;
  const o = piece.origin ?? [0, 0, 0];
  const [nx, ny, nz] = plane.n;
  const limit = plane.limit - (nx * o[0] + ny * o[1] + nz * o[2]);
  let below = false;
  let above = false;
  for (let i = 0; i + 2 < p.length; i += 3) {
    const d = nx * p[i]! + ny * p[i + 1]! + nz * p[i + 2]! - limit;
    if (d < -tol) below = true;
    else if (d > tol) above = true;
    if (below && above) return true;
  }
  return false;
}

/** The cap where the plane cuts this mesh (kept where n·p ≤ limit), or null when the plane misses
 * it, its outline does not close or its type gets no cap. */
export function pieceCap(piece: MeshPiece, plane: HalfSpace, weld: number): PieceCap | null {
  if (!getsCap(piece.ifcType) || !straddles(piece, plane, weld)) return null;
  const world = worldPositions(piece);
  const outline = cutOutline(piece, world, plane, weld);
  const loops = outlineLoops(outline.pairs);
  if (loops.length === 0) return null;
  const n = plane.n;
  const { u, v } = planeAxes(n);
  const flat = loops.map((loop) => {
    const out = new Float64Array(loop.length * 2);
    loop.forEach((id, i) => {
      const p = outline.points[id]!;
      out[2 * i] = p[0] * u[0] + p[1] * u[1] + p[2] * u[2];
      out[2 * i + 1] = p[0] * v[0] + p[1] * v[1] + p[2] * v[2];
    });
    return out;
  });
  const { xy, indices } = fillEvenOdd(flat);
  if (indices.length === 0) return null;
  // Back on the plane itself, so every cap vertex lies exactly in the cut.
  const count = xy.length / 2;
  const positions = new Float64Array(count * 3);
  for (let i = 0; i < count; i++) {
    const x = xy[2 * i]!;
    const y = xy[2 * i + 1]!;
    for (let k = 0; k < 3; k++) positions[3 * i + k] = n[k]! * plane.limit + u[k]! * x + v[k]! * y;
  }
  return {
    expressId: piece.expressId,
    modelIndex: piece.modelIndex,
    positions,
    indices: new Uint32Array(indices),
    normal: [n[0], n[1], n[2]],
  };
}

/** All caps of a scene packed for drawing: flat vertices (FLAT_VERTEX_STRIDE) relative to
 * `origin`, one index range per element, the elements in ascending id. */
export interface CapGeometry {
  readonly vertexData: ArrayBuffer;
  readonly vertexCount: number;
  readonly indices: Uint32Array;
  readonly ranges: readonly EntityRange[];
  readonly origin: Vec3;
  readonly triangleCount: number;
}

/** Packs caps into one drawable. The id target's value of a cap vertex is its element's id, so
 * edge lines part neighbouring caps. */
export function packCaps(caps: readonly PieceCap[]): CapGeometry | null {
  const sorted = [...caps].sort((a, b) => a.expressId - b.expressId);
  let vertexCount = 0;
  let indexCount = 0;
  for (const c of sorted) {
    vertexCount += c.positions.length / 3;
    indexCount += c.indices.length;
  }
  if (indexCount === 0) return null;
  const first = sorted[0]!.positions;
  const origin: Vec3 = [first[0]!, first[1]!, first[2]!];
  const vertexData = new ArrayBuffer(vertexCount * FLAT_VERTEX_STRIDE);
  const f = new Float32Array(vertexData);
  const w = new Uint32Array(vertexData);
  const indices = new Uint32Array(indexCount);
  const ranges: EntityRange[] = [];
  const stride = FLAT_VERTEX_STRIDE / 4;
  let vBase = 0;
  let iAt = 0;
  for (const c of sorted) {
    const n = c.positions.length / 3;
    for (let i = 0; i < n; i++) {
      const b = (vBase + i) * stride;
      f[b] = c.positions[3 * i]! - origin[0];
      f[b + 1] = c.positions[3 * i + 1]! - origin[1];
      f[b + 2] = c.positions[3 * i + 2]! - origin[2];
      f[b + 3] = c.normal[0];
      f[b + 4] = c.normal[1];
      f[b + 5] = c.normal[2];
      w[b + 6] = c.expressId >>> 0;
    }
    const firstIndex = iAt;
    for (let i = 0; i < c.indices.length; i++) indices[iAt++] = c.indices[i]! + vBase;
    const last = ranges[ranges.length - 1];
    if (last && last.id === c.expressId) last.indexCount += c.indices.length;
    else ranges.push({ id: c.expressId, firstIndex, indexCount: c.indices.length });
    vBase += n;
  }
  return { vertexData, vertexCount, indices, ranges, origin, triangleCount: indexCount / 3 };
}
