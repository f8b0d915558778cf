// Features read from an entity's triangles: the outline of a clicked planar face and the centres
// of bolts or holes. Vertices are welded at 0.1 mm so split meshes behave as one surface.

import { add, dot, length, normalize, scale, sub, type Vec3 } from '../math/vec3';

export interface MeshPiece {
  /** World positions, three numbers per vertex. */
  positions: ArrayLike<number>;
  indices: ArrayLike<number>;
  /** An instanced occurrence: its box centre stands for the whole piece. */
  instanced?: boolean;
}

const WELD = 1e4; // 0.1 mm in metres

function weldKey(p: ArrayLike<number>, i: number): string {
  return `${Math.round(p[3 * i]! * WELD)},${Math.round(p[3 * i + 1]! * WELD)},${Math.round(p[3 * i + 2]! * WELD)}`;
}

function vertex(p: ArrayLike<number>, i: number): Vec3 {
  return [p[3 * i]!, p[3 * i + 1]!, p[3 * i + 2]!];
}

/** Ordered outline of the clicked face's plane on this mesh, or null when none is found. */
export function faceOutline(pieces: readonly MeshPiece[], hit: Vec3, normal: Vec3): Vec3[] | null {
  const n = normalize(normal);
  const level = dot(n, hit);
  const ids = new Map<string, number>();
  const points: Vec3[] = [];
  const weld = (p: ArrayLike<number>, i: number): number => {
    const key = weldKey(p, i);
    let id = ids.get(key);
    if (id === undefined) {
      id = points.length;
      ids.set(key, id);
      points.push(vertex(p, i));
    }
    return id;
  };
  // Directed edges of the in-plane triangles, counted without direction.
  const uses = new Map<string, number>();
  const directed: [number, number][] = [];
  for (const piece of pieces) {
    const { positions: pos, indices: idx } = piece;
    for (let t = 0; t + 2 < idx.length; t += 3) {
      const tri = [idx[t]!, idx[t + 1]!, idx[t + 2]!];
      if (!tri.every((i) => Math.abs(dot(n, vertex(pos, i)) - level) <= 0.001)) continue;
      const w = tri.map((i) => weld(pos, i));
      for (let k = 0; k < 3; k++) {
        const a = w[k]!;
        const b = w[(k + 1) % 3]!;
        if (a === b) continue;
        const key = a < b ? `${a}-${b}` : `${b}-${a}`;
        uses.set(key, (uses.get(key) ?? 0) + 1);
        directed.push([a, b]);
      }
    }
  }
  const boundary = directed.filter(([a, b]) => uses.get(a < b ? `${a}-${b}` : `${b}-${a}`) === 1);
  const next = new Map<number, number[]>();
  for (const [a, b] of boundary) next.set(a, [...(next.get(a) ?? []), b]);
  // Walk the boundary into loops; the one with the longest perimeter is the face's outline.
  let best: number[] = [];
  let bestLength = 0;
  for (const [start] of boundary) {
    if (!next.get(start)?.length) continue;
    const loop = [start];
    let at = start;
    for (;;) {
      const outs = next.get(at);
      const to = outs?.shift();
      if (to === undefined || to === start) break;
      loop.push(to);
      at = to;
      if (loop.length > boundary.length) break;
    }
    let perimeter = 0;
    for (let i = 0; i < loop.length; i++) {
      perimeter += length(sub(points[loop[(i + 1) % loop.length]!]!, points[loop[i]!]!));
    }
    if (perimeter > bestLength) {
      best = loop;
      bestLength = perimeter;
    }
  }
  // Drop points where the outline goes on straight.
  const outline = best.map((i) => points[i]!);
  const kept = outline.filter((p, i) => {
    const prev = outline[(i + outline.length - 1) % outline.length]!;
    const after = outline[(i + 1) % outline.length]!;
    return dot(normalize(sub(p, prev)), normalize(sub(after, p))) < 0.999;
  });
  return kept.length >= 3 ? kept : null;
}

function boxCentre(vs: readonly Vec3[]): Vec3 {
  const lo = [Infinity, Infinity, Infinity];
  const hi = [-Infinity, -Infinity, -Infinity];
  for (const v of vs) {
    for (let k = 0; k < 3; k++) {
      lo[k] = Math.min(lo[k]!, v[k]!);
      hi[k] = Math.max(hi[k]!, v[k]!);
    }
  }
  return [(lo[0]! + hi[0]!) / 2, (lo[1]! + hi[1]!) / 2, (lo[2]! + hi[2]!) / 2];
}

/** Centres of a bolt or opening entity: one per sizeable connected part of its mesh. */
export function boltCentres(pieces: readonly MeshPiece[]): Vec3[] {
  const centres: Vec3[] = [];
  const ids = new Map<string, number>();
  const points: Vec3[] = [];
  const parent: number[] = [];
  const find = (i: number): number => {
    while (parent[i] !== i) {
      parent[i] = parent[parent[i]!]!;
      i = parent[i]!;
    }
    return i;
  };
  const refs: number[] = [];
  for (const piece of pieces) {
    const count = piece.positions.length / 3;
    if (piece.instanced) {
      if (count > 0)
        centres.push(
          boxCentre(Array.from({ length: count }, (_, i) => vertex(piece.positions, i))),
        );
      continue;
    }
    const local: number[] = [];
    for (let i = 0; i < count; i++) {
      const key = weldKey(piece.positions, i);
      let id = ids.get(key);
      if (id === undefined) {
        id = points.length;
        ids.set(key, id);
        points.push(vertex(piece.positions, i));
        parent.push(id);
      }
      local.push(id);
    }
    for (let t = 0; t + 2 < piece.indices.length; t += 3) {
      const tri = [0, 1, 2].map((k) => local[piece.indices[t + k]!]!);
      refs.push(...tri);
      const root = find(tri[0]!);
      parent[find(tri[1]!)] = root;
      parent[find(tri[2]!)] = root;
    }
  }
  const refCount = new Map<number, number>();
  for (const r of refs) refCount.set(find(r), (refCount.get(find(r)) ?? 0) + 1);
  const largest = Math.max(0, ...refCount.values());
  const threshold = Math.max(8, 0.15 * largest);
  const members = new Map<number, Vec3[]>();
  for (let i = 0; i < points.length; i++) {
    const root = find(i);
    if ((refCount.get(root) ?? 0) < threshold) continue;
    members.set(root, [...(members.get(root) ?? []), points[i]!]);
  }
  for (const vs of members.values()) centres.push(boxCentre(vs));
  return centres;
}

export interface BoltAxes {
  origin: Vec3;
  u: Vec3;
  v: Vec3;
}

/** The principal in-plane axes of projected centres, turned about their mean. */
export function boltAxes(centres: readonly Vec3[], planePoint: Vec3, r: Vec3, s: Vec3): BoltAxes {
  const uv = centres.map((c) => [dot(sub(c, planePoint), r), dot(sub(c, planePoint), s)] as const);
  const mu = uv.reduce((a, [u]) => a + u, 0) / Math.max(1, uv.length);
  const mv = uv.reduce((a, [, v]) => a + v, 0) / Math.max(1, uv.length);
  let suv = 0;
  let suu = 0;
  let svv = 0;
  for (const [u, v] of uv) {
    suv += (u - mu) * (v - mv);
    suu += (u - mu) ** 2;
    svv += (v - mv) ** 2;
  }
  const theta = 0.5 * Math.atan2(2 * suv, suu - svv);
  const u = add(scale(r, Math.cos(theta)), scale(s, Math.sin(theta)));
  const v = add(scale(r, -Math.sin(theta)), scale(s, Math.cos(theta)));
  return { origin: add(planePoint, add(scale(r, mu), scale(s, mv))), u, v };
}
