// What snapping knows of one piece: its welded corners and its feature edges. Meshes arrive split
// into many triangles (a wall face in strips, a slab with T-junctions), so the points are welded
// first, flat interior edges are dropped, and collinear pieces of an edge are merged back into one
// straight edge that remembers where other edges meet it (its junctions).

import type { MeshPiece } from '../types';
import type { Vec3 } from '../math/vec3';
import type { HalfSpace } from './clip';

export interface Junction {
  point: Vec3;
  /** Distinct edge directions meeting there. */
  valence: number;
  /** Parameter along the edge, 0 at v0. */
  t: number;
}

export interface SnapEdge {
  /** v0 is the lexicographically smaller end. */
  v0: Vec3;
  v1: Vec3;
  index: number;
  length: number;
  v0Valence: number;
  v1Valence: number;
  /** Sorted by t. */
  junctions: Junction[];
  /** Set on edges of a section cut. */
  cut?: boolean;
}

export interface CutOutline {
  plane: HalfSpace;
  /** Segment ends as x y z x y z …, world coordinates. */
  segments: number[];
  /** No loose end: each welded point ends an even number of segments. */
  closed: boolean;
}

export interface PieceGeometry {
  vertices: Vec3[];
  edges: SnapEdge[];
  /** Clipped views only. */
  cuts?: CutOutline[];
  tolerance: number;
}

/** The cache key of a piece: its occurrence key, else its id, sizes, origin and three sample
 * vertices (first, middle, last). */
export function pieceCacheKey(piece: MeshPiece): string {
  return piece.occurrenceKey ?? pieceContentKey(piece);
}

/** The key made from the piece's own data, whatever its occurrence key. */
export function pieceContentKey(piece: MeshPiece): string {
  const p = piece.positions;
  const n = p.length;
  const o = piece.origin ?? [0, 0, 0];
  const at = (i: number) => `${p[i] ?? 0},${p[i + 1] ?? 0},${p[i + 2] ?? 0}`;
  const middle = Math.floor(n / 6) * 3;
  return `${piece.expressId}:${n}:${piece.indices.length}:${o[0]},${o[1]},${o[2]}:${at(0)}:${at(middle)}:${at(n - 3)}`;
}

/** The weld tolerance of a piece: 1/65536, or more for pieces whose stored values are large. */
export function pieceTolerance(positions: ArrayLike<number>): number {
  let m = 0;
  for (let i = 0; i < positions.length; i++) {
    const a = Math.abs(positions[i]!);
    if (a > m && a !== Infinity) m = a;
  }
  return Math.max(1 / 65536, m / 4_194_304);
}

/** World coordinates of a piece's vertices, 64-bit. */
export function worldPositions(piece: MeshPiece): Float64Array {
  const p = piece.positions;
  const count = Math.floor(p.length / 3);
  const o = piece.origin ?? [0, 0, 0];
  const out = new Float64Array(3 * count);
  for (let i = 0; i < 3 * count; i += 3) {
    out[i] = p[i]! + o[0];
    out[i + 1] = p[i + 1]! + o[1];
    out[i + 2] = p[i + 2]! + o[2];
  }
  return out;
}

export interface Weld {
  /** Welded id per input point, −1 for non-finite points. */
  ids: Int32Array;
  points: Vec3[];
}

/** Welds points within `tol`. Taken in order of x, y and z, a point joins the closest point
 * welded before it within tol (the lower id on a tie), or else starts one of its own. */
export function weldPoints(xyz: ArrayLike<number>, tol: number): Weld {
  const count = Math.floor(xyz.length / 3);
  const ids = new Int32Array(count).fill(-1);
  const order: number[] = [];
  for (let i = 0; i < count; i++) {
    if (
      Number.isFinite(xyz[3 * i]!) &&
      Number.isFinite(xyz[3 * i + 1]!) &&
      Number.isFinite(xyz[3 * i + 2]!)
    ) {
      order.push(i);
    }
  }
  order.sort(
    (a, b) =>
      xyz[3 * a]! - xyz[3 * b]! ||
      xyz[3 * a + 1]! - xyz[3 * b + 1]! ||
      xyz[3 * a + 2]! - xyz[3 * b + 2]!,
  );
  const side = 2 * tol;
  // Cells are hashed to 32 bits; a collision only adds candidates, which the distance test sorts.
  const cellKey = (x: number, y: number, z: number) =>
    Math.imul(x, 73856093) ^ Math.imul(y, 19349663) ^ Math.imul(z, 83492791);
  const grid = new Map<number, number[]>();
  const points: Vec3[] = [];
  const tol2 = tol * tol;
  for (const i of order) {
    const x = xyz[3 * i]!;
    const y = xyz[3 * i + 1]!;
    const z = xyz[3 * i + 2]!;
    const cx = Math.floor(x / side);
    const cy = Math.floor(y / side);
    const cz = Math.floor(z / side);
    let best = -1;
    let bestD = Infinity;
    // Of the 3×3×3 cells around the point, only those reaching within tol of it can hold a match.
    const x0 = Math.floor((x - tol) / side);
    const x1 = Math.floor((x + tol) / side);
    const y0 = Math.floor((y - tol) / side);
    const y1 = Math.floor((y + tol) / side);
    const z0 = Math.floor((z - tol) / side);
    const z1 = Math.floor((z + tol) / side);
    for (let a = x0; a <= x1; a++) {
      for (let b = y0; b <= y1; b++) {
        for (let c = z0; c <= z1; c++) {
          const cell = grid.get(cellKey(a, b, c));
          if (!cell) continue;
          for (const w of cell) {
            const p = points[w]!;
            const d = (p[0] - x) ** 2 + (p[1] - y) ** 2 + (p[2] - z) ** 2;
            if (d <= tol2 && (d < bestD || (d === bestD && w < best))) {
              best = w;
              bestD = d;
            }
          }
        }
      }
    }
    if (best < 0) {
      best = points.length;
      points.push([x, y, z]);
      const key = cellKey(cx, cy, cz);
      const cell = grid.get(key);
      if (cell) cell.push(best);
      else grid.set(key, [best]);
    }
    ids[i] = best;
  }
  return { ids, points };
}

function lexLess(a: Vec3, b: Vec3): boolean {
  return a[0] !== b[0] ? a[0] < b[0] : a[1] !== b[1] ? a[1] < b[1] : a[2] < b[2];
}

function lexCompare(a: Vec3, b: Vec3): number {
  return a[0] - b[0] || a[1] - b[1] || a[2] - b[2];
}

/** Squared distance of p from the line through origin along the unit dir. */
function offLine2(p: Vec3, origin: Vec3, dir: Vec3): number {
  const wx = p[0] - origin[0];
  const wy = p[1] - origin[1];
  const wz = p[2] - origin[2];
  const cx = wy * dir[2] - wz * dir[1];
  const cy = wz * dir[0] - wx * dir[2];
  const cz = wx * dir[1] - wy * dir[0];
  return cx * cx + cy * cy + cz * cz;
}

interface RawEdge {
  a: number;
  b: number;
  length: number;
  /** Unit direction a → b. */
  dir: Vec3;
}

/** Straight feature edges from welded segments (pairs of welded ids): collinear runs are merged,
 * ends get their valences and inner meeting points become junctions. */
export function mergeEdges(
  points: readonly Vec3[],
  pairs: readonly (readonly [number, number])[],
  tol: number,
): SnapEdge[] {
  const tol2 = tol * tol;
  const raw: RawEdge[] = [];
  for (const [i, j] of pairs) {
    if (i === j) continue;
    const pi = points[i]!;
    const pj = points[j]!;
    const [a, b] = lexLess(pj, pi) ? [j, i] : [i, j];
    const pa = points[a]!;
    const pb = points[b]!;
    const d: Vec3 = [pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]];
    const length = Math.hypot(d[0], d[1], d[2]);
    if (!(length > tol)) continue;
    raw.push({ a, b, length, dir: [d[0] / length, d[1] / length, d[2] / length] });
  }
  raw.sort(
    (e, f) => lexCompare(points[e.a]!, points[f.a]!) || lexCompare(points[e.b]!, points[f.b]!),
  );

  // Incident edges per welded point, as offsets into one list.
  const start = new Int32Array(points.length + 1);
  for (const e of raw) {
    start[e.a + 1]!++;
    start[e.b + 1]!++;
  }
  for (let v = 0; v < points.length; v++) start[v + 1]! += start[v]!;
  const fill = start.slice(0, points.length);
  const incidentList = new Int32Array(2 * raw.length);
  raw.forEach((e, k) => {
    incidentList[fill[e.a]!++] = k;
    incidentList[fill[e.b]!++] = k;
  });

  const valenceCache = new Map<number, number>();
  const valence = (v: number): number => {
    const known = valenceCache.get(v);
    if (known !== undefined) return known;
    const dirs: { dir: Vec3; length: number }[] = [];
    for (let q = start[v]!; q < start[v + 1]!; q++) {
      const e = raw[incidentList[q]!]!;
      const same = dirs.some((d) => {
        const cx = d.dir[1] * e.dir[2] - d.dir[2] * e.dir[1];
        const cy = d.dir[2] * e.dir[0] - d.dir[0] * e.dir[2];
        const cz = d.dir[0] * e.dir[1] - d.dir[1] * e.dir[0];
        const m = Math.min(d.length, e.length);
        return (cx * cx + cy * cy + cz * cz) * m * m <= tol2;
      });
      if (!same) dirs.push({ dir: e.dir, length: e.length });
    }
    valenceCache.set(v, dirs.length);
    return dirs.length;
  };

  const visited = new Uint8Array(raw.length);
  const edges: SnapEdge[] = [];
  for (let seed = 0; seed < raw.length; seed++) {
    if (visited[seed]) continue;
    visited[seed] = 1;
    const s = raw[seed]!;
    const origin = points[s.a]!;
    const dir = s.dir;
    const along = (v: number): number => {
      const p = points[v]!;
      return (
        (p[0] - origin[0]) * dir[0] + (p[1] - origin[1]) * dir[1] + (p[2] - origin[2]) * dir[2]
      );
    };
    const run = [seed];
    for (let q = 0; q < run.length; q++) {
      const e = raw[run[q]!]!;
      for (let end = 0; end < 2; end++) {
        const v = end === 0 ? e.a : e.b;
        for (let at = start[v]!; at < start[v + 1]!; at++) {
          const k = incidentList[at]!;
          if (visited[k]) continue;
          const f = raw[k]!;
          if (
            offLine2(points[f.a]!, origin, dir) <= tol2 &&
            offLine2(points[f.b]!, origin, dir) <= tol2
          ) {
            visited[k] = 1;
            run.push(k);
          }
        }
      }
    }
    if (run.length === 1) {
      // A lone edge: its own ends, no inner points.
      edges.push({
        v0: origin,
        v1: points[s.b]!,
        index: edges.length,
        length: s.length,
        v0Valence: valence(s.a),
        v1Valence: valence(s.b),
        junctions: [],
      });
      continue;
    }
    // Intervals of the run on its line, merged where they overlap or touch.
    const spans = run
      .map((k) => {
        const e = raw[k]!;
        const sa = along(e.a);
        const sb = along(e.b);
        return sa <= sb
          ? { lo: sa, hi: sb, loV: e.a, hiV: e.b }
          : { lo: sb, hi: sa, loV: e.b, hiV: e.a };
      })
      .sort((x, y) => x.lo - y.lo);
    const members = new Set<number>();
    for (const k of run) {
      members.add(raw[k]!.a);
      members.add(raw[k]!.b);
    }
    let cur = { ...spans[0]! };
    const merged: (typeof cur)[] = [];
    for (let i = 1; i < spans.length; i++) {
      const sp = spans[i]!;
      if (sp.lo - cur.hi <= tol) {
        if (sp.hi > cur.hi) {
          cur.hi = sp.hi;
          cur.hiV = sp.hiV;
        }
      } else {
        merged.push(cur);
        cur = { ...sp };
      }
    }
    merged.push(cur);
    for (const m of merged) {
      let v0 = m.loV;
      let v1 = m.hiV;
      const flip = lexLess(points[v1]!, points[v0]!);
      if (flip) [v0, v1] = [v1, v0];
      const p0 = points[v0]!;
      const p1 = points[v1]!;
      const d: Vec3 = [p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]];
      const length = Math.hypot(d[0], d[1], d[2]);
      if (!(length > tol)) continue;
      const junctions: Junction[] = [];
      for (const v of members) {
        const sv = along(v);
        if (sv - m.lo <= tol || m.hi - sv <= tol) continue;
        const val = valence(v);
        if (val < 2) continue;
        const p = points[v]!;
        const t =
          ((p[0] - p0[0]) * d[0] + (p[1] - p0[1]) * d[1] + (p[2] - p0[2]) * d[2]) /
          (length * length);
        junctions.push({ point: p, valence: val, t });
      }
      junctions.sort((x, y) => x.t - y.t);
      edges.push({
        v0: p0,
        v1: p1,
        index: edges.length,
        length,
        v0Valence: valence(v0),
        v1Valence: valence(v1),
        junctions,
      });
    }
  }
  return edges;
}

const FLAT = 1 - 1e-6;

/** The cache entry of a piece: welded vertices and merged feature edges, world coordinates. */
export function buildPieceGeometry(piece: MeshPiece): PieceGeometry {
  const tol = pieceTolerance(piece.positions);
  const world = worldPositions(piece);
  const { ids, points } = weldPoints(world, tol);
  const idx = piece.indices;
  const vertexCount = ids.length;
  const n = points.length;
  // Per undirected welded edge (slot from the map): its ends, how many triangles use it and the
  // normals of the first two.
  const slotOf = new Map<number, number>();
  const cap = idx.length;
  const ends = new Int32Array(2 * cap);
  const uses = new Uint32Array(cap);
  const normals = new Float64Array(6 * cap);
  let slots = 0;
  const record = (a: number, b: number, nx: number, ny: number, nz: number) => {
    const lo = a < b ? a : b;
    const hi = a < b ? b : a;
    const key = lo * n + hi;
    let slot = slotOf.get(key);
    if (slot === undefined) {
      slot = slots++;
      slotOf.set(key, slot);
      ends[2 * slot] = lo;
      ends[2 * slot + 1] = hi;
    }
    const k = uses[slot]!++;
    if (k < 2) {
      normals[6 * slot + 3 * k] = nx;
      normals[6 * slot + 3 * k + 1] = ny;
      normals[6 * slot + 3 * k + 2] = nz;
    }
  };
  for (let t = 0; t + 2 < idx.length; t += 3) {
    const i0 = idx[t]!;
    const i1 = idx[t + 1]!;
    const i2 = idx[t + 2]!;
    if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount) continue;
    const w0 = ids[i0]!;
    const w1 = ids[i1]!;
    const w2 = ids[i2]!;
    if (w0 < 0 || w1 < 0 || w2 < 0 || w0 === w1 || w1 === w2 || w0 === w2) continue;
    const p0 = points[w0]!;
    const p1 = points[w1]!;
    const p2 = points[w2]!;
    const ax = p1[0] - p0[0];
    const ay = p1[1] - p0[1];
    const az = p1[2] - p0[2];
    const bx = p2[0] - p0[0];
    const by = p2[1] - p0[1];
    const bz = p2[2] - p0[2];
    const nx = ay * bz - az * by;
    const ny = az * bx - ax * bz;
    const nz = ax * by - ay * bx;
    const len = Math.sqrt(nx * nx + ny * ny + nz * nz);
    const scale = Math.sqrt((ax * ax + ay * ay + az * az) * (bx * bx + by * by + bz * bz));
    if (!(len > 1e-12 * scale)) continue;
    record(w0, w1, nx / len, ny / len, nz / len);
    record(w1, w2, nx / len, ny / len, nz / len);
    record(w2, w0, nx / len, ny / len, nz / len);
  }
  const pairs: [number, number][] = [];
  for (let slot = 0; slot < slots; slot++) {
    if (uses[slot] === 2) {
      const o = 6 * slot;
      const d =
        normals[o]! * normals[o + 3]! +
        normals[o + 1]! * normals[o + 4]! +
        normals[o + 2]! * normals[o + 5]!;
      if (Math.abs(d) > FLAT) continue;
    }
    pairs.push([ends[2 * slot]!, ends[2 * slot + 1]!]);
  }
  return { vertices: points, edges: mergeEdges(points, pairs, tol), tolerance: tol };
}
