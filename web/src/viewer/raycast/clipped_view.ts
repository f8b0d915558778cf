// Snap geometry of a piece as the cut view shows it: edges clipped to the kept part, and the
// outlines where section planes or the clip box cut the piece, which become edges of their own.
// A ray entering a closed outline's cap meets the cut face before the surface behind it.

import type { MeshPiece, Ray } from '../types';
import type { Vec3 } from '../math/vec3';
import { keptBy, type HalfSpace } from './clip';
import {
  mergeEdges,
  weldPoints,
  worldPositions,
  type CutOutline,
  type PieceGeometry,
  type SnapEdge,
} from './geometry_cache';

/** The part of an edge kept by all half-spaces (within tol), or null. A cut end lies on the plane
 * itself and gets valence 2, so it can serve as a corner. */
export function clipEdge(
  edge: SnapEdge,
  spaces: readonly HalfSpace[],
  tol: number,
): SnapEdge | null {
  let t0 = 0;
  let t1 = 1;
  for (const h of spaces) {
    const f0 = h.n[0] * edge.v0[0] + h.n[1] * edge.v0[1] + h.n[2] * edge.v0[2] - h.limit;
    const f1 = h.n[0] * edge.v1[0] + h.n[1] * edge.v1[1] + h.n[2] * edge.v1[2] - h.limit;
    if (f0 > tol && f1 > tol) return null;
    if (f0 <= tol && f1 <= tol) continue;
    // Cut where the edge crosses the plane; an edge that only leaves the tolerance band without
    // reaching the plane is cut at the band's border.
    const onPlane = f0 / (f0 - f1);
    const t = onPlane >= 0 && onPlane <= 1 ? onPlane : (f0 - tol) / (f0 - f1);
    if (f0 > tol) t0 = Math.max(t0, t);
    else t1 = Math.min(t1, t);
  }
  if (!(t1 > t0)) return null;
  if (t0 === 0 && t1 === 1) return edge;
  const at = (t: number): Vec3 => [
    edge.v0[0] + (edge.v1[0] - edge.v0[0]) * t,
    edge.v0[1] + (edge.v1[1] - edge.v0[1]) * t,
    edge.v0[2] + (edge.v1[2] - edge.v0[2]) * t,
  ];
  const length = edge.length * (t1 - t0);
  if (!(length > tol)) return null;
  const clipped: SnapEdge = {
    v0: t0 > 0 ? at(t0) : edge.v0,
    v1: t1 < 1 ? at(t1) : edge.v1,
    index: edge.index,
    length,
    v0Valence: t0 > 0 ? 2 : edge.v0Valence,
    v1Valence: t1 < 1 ? 2 : edge.v1Valence,
    junctions: edge.junctions
      .filter((j) => j.t > t0 && j.t < t1)
      .map((j) => ({ ...j, t: (j.t - t0) / (t1 - t0) })),
  };
  if (edge.cut) clipped.cut = true;
  return clipped;
}

/** A cut outline with its welded points and segments as pairs of their ids. */
export interface WeldedOutline extends CutOutline {
  points: Vec3[];
  pairs: [number, number][];
}

/** Segments where the piece's triangles cross the plane n·p = limit, welded with tol. */
export function cutOutline(
  piece: MeshPiece,
  world: Float64Array,
  plane: HalfSpace,
  tol: number,
): WeldedOutline {
  const idx = piece.indices;
  const count = world.length / 3;
  const { n, limit } = plane;
  const side = (i: number) =>
    n[0] * world[3 * i]! + n[1] * world[3 * i + 1]! + n[2] * world[3 * i + 2]! - limit;
  const raw: number[] = [];
  const cross = (i: number, j: number, di: number, dj: number) => {
    // Always interpolate from the lower index so a shared edge gives the same point twice.
    if (j < i) [i, j, di, dj] = [j, i, dj, di];
    const s = di / (di - dj);
    for (let k = 0; k < 3; k++)
      raw.push(world[3 * i + k]! + (world[3 * j + k]! - world[3 * i + k]!) * s);
  };
  for (let t = 0; t + 2 < idx.length; t += 3) {
    const v = [idx[t]!, idx[t + 1]!, idx[t + 2]!];
    if (v.some((i) => i >= count)) continue;
    const d = v.map(side);
    if (!d.every(Number.isFinite)) continue;
    const before = raw.length;
    for (let k = 0; k < 3; k++) {
      const a = k;
      const b = (k + 1) % 3;
      if (d[a]! < 0 !== d[b]! < 0) cross(v[a]!, v[b]!, d[a]!, d[b]!);
    }
    if (raw.length - before !== 6) raw.length = before;
  }
  const { ids, points } = weldPoints(raw, tol);
  const pairs: [number, number][] = [];
  const uses = new Map<number, number>();
  for (let s = 0; s + 1 < ids.length; s += 2) {
    const a = ids[s]!;
    const b = ids[s + 1]!;
    if (a < 0 || b < 0 || a === b) continue;
    pairs.push([a, b]);
    uses.set(a, (uses.get(a) ?? 0) + 1);
    uses.set(b, (uses.get(b) ?? 0) + 1);
  }
  const closed = pairs.length > 0 && [...uses.values()].every((u) => u % 2 === 0);
  const segments: number[] = [];
  for (const [a, b] of pairs) segments.push(...points[a]!, ...points[b]!);
  return { plane, segments, closed, points, pairs };
}

/** The clipped view of a piece's cache entry under the half-spaces that cut its element. */
export function buildClippedView(
  piece: MeshPiece,
  entry: PieceGeometry,
  spaces: readonly HalfSpace[],
): PieceGeometry {
  const tol = entry.tolerance;
  const edges: SnapEdge[] = [];
  for (const e of entry.edges) {
    const c = clipEdge(e, spaces, tol);
    if (c) edges.push(c);
  }
  const vertices = entry.vertices.filter((v) => keptBy(spaces, v[0], v[1], v[2], tol));
  const world = worldPositions(piece);
  const cuts: CutOutline[] = [];
  spaces.forEach((plane, k) => {
    const outline = cutOutline(piece, world, plane, tol);
    const others = spaces.filter((_, j) => j !== k);
    for (const e of mergeEdges(outline.points, outline.pairs, tol)) {
      const c = clipEdge({ ...e, cut: true }, others, tol);
      if (!c) continue;
      edges.push(c);
      vertices.push(c.v0, c.v1);
    }
    cuts.push({ plane, segments: outline.segments, closed: outline.closed });
  });
  edges.forEach((e, i) => {
    if (e.index !== i) edges[i] = { ...e, index: i };
  });
  return { vertices, edges, cuts, tolerance: tol };
}

/** Where the ray enters the cap of a closed outline before reaching the mesh hit, or null. */
export function capEntry(
  ray: Ray,
  view: PieceGeometry,
  spaces: readonly HalfSpace[],
  hitDistance: number,
): Vec3 | null {
  const tol = view.tolerance;
  const o = ray.origin;
  const d = ray.direction;
  for (const cut of view.cuts ?? []) {
    if (!cut.closed) continue;
    const n = cut.plane.n;
    const dn = d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
    if (!(dn < -1e-12)) continue;
    const t = (cut.plane.limit - (o[0] * n[0] + o[1] * n[1] + o[2] * n[2])) / dn;
    if (!(t >= 0 && t < hitDistance)) continue;
    const p: Vec3 = [o[0] + d[0] * t, o[1] + d[1] * t, o[2] + d[2] * t];
    if (!keptBy(spaces, p[0], p[1], p[2], tol)) continue;
    if (insideOutline(p, n, cut.segments)) return p;
  }
  return null;
}

/** Even-odd test of p against segments, projected on the two axes other than the normal's
 * largest component. */
export function insideOutline(p: Vec3, n: Vec3, segments: readonly number[]): boolean {
  const ax = Math.abs(n[0]);
  const ay = Math.abs(n[1]);
  const az = Math.abs(n[2]);
  const drop = ax >= ay && ax >= az ? 0 : ay >= az ? 1 : 2;
  const u = drop === 0 ? 1 : 0;
  const v = drop === 2 ? 1 : 2;
  const pu = p[u]!;
  const pv = p[v]!;
  let inside = false;
  for (let s = 0; s + 5 < segments.length; s += 6) {
    const au = segments[s + u]!;
    const av = segments[s + v]!;
    const bu = segments[s + 3 + u]!;
    const bv = segments[s + 3 + v]!;
    if (av > pv !== bv > pv && pu < au + ((pv - av) * (bu - au)) / (bv - av)) inside = !inside;
  }
  return inside;
}
