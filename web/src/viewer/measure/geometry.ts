// Geometry of the measuring modes that needs no renderer: feet of perpendiculars, circles through
// three points, angles between edges, face areas, plane checks and the dimension boxes. Degenerate
// input gives a documented fallback (null or a plain segment) instead of NaN on screen.

import {
  add,
  cross,
  distance,
  dot,
  length,
  midpoint,
  normalize,
  scale,
  sub,
  type Vec3,
} from '../math/vec3';

/** The second face of a plane-to-plane measurement must be parallel to the first (about 1.15°). */
export const PARALLEL_DOT = 0.9998;

export function facesParallel(n1: Vec3, n2: Vec3): boolean {
  return Math.abs(dot(normalize(n1), normalize(n2))) >= PARALLEL_DOT;
}

export interface LineFoot {
  foot: Vec3;
  distance: number;
  /** The guide line drawn dashed beside the measured segment. */
  guide: [Vec3, Vec3];
}

function perpendicularFoot(p: Vec3, a: Vec3, b: Vec3): { foot: Vec3; t: number } {
  const d = sub(b, a);
  const dd = dot(d, d);
  const t = dd > 0 ? dot(sub(p, a), d) / dd : 0;
  return { foot: add(a, scale(d, t)), t };
}

/** Foot on a model edge's infinite line; the guide covers both the edge and the foot. */
export function footOnLine(p: Vec3, a: Vec3, b: Vec3): LineFoot {
  const { foot, t } = perpendicularFoot(p, a, b);
  const from = t < 0 ? foot : a;
  const to = t > 1 ? foot : b;
  return { foot, distance: distance(p, foot), guide: [from, to] };
}

/** Foot on a grid axis measured in plan, at the point's height. */
export function planFootToAxis(p: Vec3, a: Vec3, b: Vec3): LineFoot {
  const sx = b[0] - a[0];
  const sz = b[2] - a[2];
  const len = Math.hypot(sx, sz);
  if (len < 1e-6) return footOnLine(p, a, b);
  const ux = sx / len;
  const uz = sz / len;
  const t = (p[0] - a[0]) * ux + (p[2] - a[2]) * uz;
  const foot: Vec3 = [a[0] + ux * t, p[1], a[2] + uz * t];
  const start: Vec3 = [a[0], p[1], a[2]];
  const end: Vec3 = [b[0], p[1], b[2]];
  const guide: [Vec3, Vec3] = [t < 0 ? foot : start, t > len ? foot : end];
  return { foot, distance: Math.hypot(p[0] - foot[0], p[2] - foot[2]), guide };
}

export interface Circle {
  center: Vec3;
  radius: number;
  normal: Vec3;
}

/** The circle through three points in their plane, or null when they are (nearly) collinear. */
export function circleThrough(a: Vec3, b: Vec3, c: Vec3): Circle | null {
  const ab = sub(b, a);
  const ac = sub(c, a);
  const n = cross(ab, ac);
  const nn = dot(n, n);
  if (nn <= 1e-10 * dot(ab, ab) * dot(ac, ac) || nn === 0) return null;
  // Circumcentre: a + ((|ac|² (n × ab)) + (|ab|² (ac × n))) / (2 |n|²).
  const term = add(scale(cross(n, ab), dot(ac, ac)), scale(cross(ac, n), dot(ab, ab)));
  const center = add(a, scale(term, 1 / (2 * nn)));
  return { center, radius: distance(center, a), normal: normalize(n) };
}

/** The angle A-V-B in degrees, or null when a leg is shorter than 0.1 mm. */
export function angleAt(a: Vec3, v: Vec3, b: Vec3): number | null {
  const d1 = sub(a, v);
  const d2 = sub(b, v);
  if (length(d1) < 1e-4 || length(d2) < 1e-4) return null;
  const c = dot(normalize(d1), normalize(d2));
  return (Math.acos(Math.min(1, Math.max(-1, c))) * 180) / Math.PI;
}

export interface EdgeAngle {
  /** Where the arc is drawn: the midpoint of the lines' closest points. */
  vertex: Vec3;
  d1: Vec3;
  d2: Vec3;
  degrees: number;
}

/** The angle between two model edges, each direction turned toward its own edge. */
export function angleBetweenEdges(l1: [Vec3, Vec3], l2: [Vec3, Vec3]): EdgeAngle | null {
  let d1 = normalize(sub(l1[1], l1[0]));
  let d2 = normalize(sub(l2[1], l2[0]));
  if (length(d1) === 0 || length(d2) === 0) return null;
  const m1 = midpoint(l1[0], l1[1]);
  const m2 = midpoint(l2[0], l2[1]);
  const b = dot(d1, d2);
  let vertex: Vec3;
  if (1 - b * b < 1e-9) {
    vertex = midpoint(m1, m2);
  } else {
    const w = sub(l1[0], l2[0]);
    const d = dot(d1, w);
    const e = dot(d2, w);
    const denom = 1 - b * b;
    const s = (b * e - d) / denom;
    const t = (e - b * d) / denom;
    vertex = midpoint(add(l1[0], scale(d1, s)), add(l2[0], scale(d2, t)));
  }
  if (dot(d1, sub(m1, vertex)) < 0) d1 = scale(d1, -1);
  if (dot(d2, sub(m2, vertex)) < 0) d2 = scale(d2, -1);
  const degrees = (Math.acos(Math.min(1, Math.max(-1, dot(d1, d2)))) * 180) / Math.PI;
  return { vertex, d1, d2, degrees };
}

/** Area of a planar outline: ½ |Σ pᵢ × pᵢ₊₁|. */
export function faceArea(corners: readonly Vec3[]): number {
  let sum: Vec3 = [0, 0, 0];
  for (let i = 0; i < corners.length; i++) {
    sum = add(sum, cross(corners[i]!, corners[(i + 1) % corners.length]!));
  }
  return length(sum) / 2;
}

export type AxisClass = 'x' | 'y' | 'z';

export interface Leg {
  from: Vec3;
  to: Vec3;
  /** "X", "Y" or "Z" as labelled: the vertical leg is Z because the viewer's Y is the model's Z. */
  label: 'X' | 'Y' | 'Z';
  axis: AxisClass;
  length: number;
}

/** The three axis legs of an "xyz" pair; legs shorter than 0.1 mm are left out. */
export function xyzLegs(p1: Vec3, p2: Vec3): Leg[] {
  const c1: Vec3 = [p2[0], p1[1], p1[2]];
  const c2: Vec3 = [p2[0], p1[1], p2[2]];
  const legs: Leg[] = [
    { from: p1, to: c1, label: 'X', axis: 'x', length: Math.abs(p2[0] - p1[0]) },
    { from: c1, to: c2, label: 'Y', axis: 'y', length: Math.abs(p2[2] - p1[2]) },
    { from: c2, to: p2, label: 'Z', axis: 'z', length: Math.abs(p2[1] - p1[1]) },
  ];
  return legs.filter((l) => l.length >= 1e-4);
}

/** What a "radius" measurement draws for its points. */
export type RadiusDrawing =
  | { kind: 'segments'; points: Vec3[] }
  | { kind: 'circle'; circle: Circle; from: Vec3 }
  | { kind: 'segment'; from: Vec3; to: Vec3 };

export function radiusDrawing(points: readonly Vec3[]): RadiusDrawing {
  if (points.length < 3) return { kind: 'segments', points: [...points] };
  const [a, b, c] = points as [Vec3, Vec3, Vec3];
  const circle = circleThrough(a, b, c);
  return circle ? { kind: 'circle', circle, from: a } : { kind: 'segment', from: a, to: c };
}

/** An in-plane basis (r, s) of a plane normal, as the bolt dimensions use it. */
export function planeBasis(normal: Vec3): [Vec3, Vec3] {
  const n = normalize(normal);
  const a: Vec3 = Math.abs(n[0]) < 0.9 ? [1, 0, 0] : [0, 1, 0];
  const r = normalize(cross(n, a));
  return [r, cross(n, r)];
}

/** Sorted values joined while the gap is at most `gap` (5 mm); each group gives its mean. */
export function clusterValues(values: readonly number[], gap = 0.005): number[] {
  const sorted = [...values].sort((x, y) => x - y);
  const means: number[] = [];
  let group: number[] = [];
  for (const v of sorted) {
    if (group.length > 0 && v - group[group.length - 1]! > gap) {
      means.push(group.reduce((s, x) => s + x, 0) / group.length);
      group = [];
    }
    group.push(v);
  }
  if (group.length > 0) means.push(group.reduce((s, x) => s + x, 0) / group.length);
  return means;
}

export interface DimBox {
  corners: Vec3[];
  length: number;
  width: number;
  height: number;
  volume: number;
  count: number;
}

export interface Bounds {
  min: Vec3;
  max: Vec3;
}

function boxCorners(origin: Vec3, axes: [Vec3, Vec3, Vec3], lo: Vec3, hi: Vec3): Vec3[] {
  const corners: Vec3[] = [];
  for (let i = 0; i < 8; i++) {
    const e = [i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]] as const;
    corners.push(
      add(origin, add(scale(axes[0], e[0]), add(scale(axes[1], e[1]), scale(axes[2], e[2])))),
    );
  }
  return corners;
}

/** Combined box of several entities: Y is height, length and width are the larger and smaller. */
export function combinedBox(bounds: readonly Bounds[]): DimBox | null {
  if (bounds.length === 0) return null;
  const min = [Infinity, Infinity, Infinity];
  const max = [-Infinity, -Infinity, -Infinity];
  for (const b of bounds) {
    for (let k = 0; k < 3; k++) {
      min[k] = Math.min(min[k]!, b.min[k]!);
      max[k] = Math.max(max[k]!, b.max[k]!);
    }
  }
  const lo = min as unknown as Vec3;
  const hi = max as unknown as Vec3;
  const dx = hi[0] - lo[0];
  const dy = hi[1] - lo[1];
  const dz = hi[2] - lo[2];
  const identity: [Vec3, Vec3, Vec3] = [
    [1, 0, 0],
    [0, 1, 0],
    [0, 0, 1],
  ];
  return {
    corners: boxCorners([0, 0, 0], identity, lo, hi),
    length: Math.max(dx, dz),
    width: Math.min(dx, dz),
    height: dy,
    volume: dx * dy * dz,
    count: bounds.length,
  };
}

/**
 * Oriented box of one entity from its transform's columns (column-major 4 × 4) and its world
 * vertices; without transform or vertices, its axis-aligned bounds.
 */
export function orientedBox(
  transform: readonly number[] | null,
  vertices: readonly Vec3[],
  fallback: Bounds,
): DimBox {
  const axes = transform
    ? ([0, 4, 8].map((o) => normalize([transform[o]!, transform[o + 1]!, transform[o + 2]!])) as [
        Vec3,
        Vec3,
        Vec3,
      ])
    : null;
  if (!axes || vertices.length === 0 || axes.some((a) => length(a) === 0)) {
    return combinedBox([fallback])!;
  }
  const lo = [Infinity, Infinity, Infinity];
  const hi = [-Infinity, -Infinity, -Infinity];
  for (const v of vertices) {
    for (let k = 0; k < 3; k++) {
      const d = dot(v, axes[k]!);
      lo[k] = Math.min(lo[k]!, d);
      hi[k] = Math.max(hi[k]!, d);
    }
  }
  const ext = [0, 1, 2].map((k) => hi[k]! - lo[k]!);
  let up = 0;
  for (let k = 1; k < 3; k++) if (Math.abs(axes[k]![1]) > Math.abs(axes[up]![1])) up = k;
  const others = [0, 1, 2].filter((k) => k !== up).map((k) => ext[k]!);
  return {
    corners: boxCorners([0, 0, 0], axes, lo as unknown as Vec3, hi as unknown as Vec3),
    length: Math.max(...others),
    width: Math.min(...others),
    height: ext[up]!,
    volume: ext[0]! * ext[1]! * ext[2]!,
    count: 1,
  };
}

/** How far a face's side dimensions sit outside it: 4 % of its box diagonal plus 8 mm. */
export function faceDimensionOffset(corners: readonly Vec3[]): number {
  if (corners.length === 0) return 0.008;
  const lo = [0, 1, 2].map((k) => Math.min(...corners.map((c) => c[k]!)));
  const hi = [0, 1, 2].map((k) => Math.max(...corners.map((c) => c[k]!)));
  return 0.04 * Math.hypot(hi[0]! - lo[0]!, hi[1]! - lo[1]!, hi[2]! - lo[2]!) + 0.008;
}

/** How far bolt chain dimensions sit from the centres, from the diagonal of their U–V range. */
export function boltDimensionOffset(uv: readonly (readonly [number, number])[]): number {
  if (uv.length === 0) return 0.2 * 0.14 + 0.015;
  const us = uv.map(([u]) => u);
  const vs = uv.map(([, v]) => v);
  const diagonal = Math.hypot(Math.max(...us) - Math.min(...us), Math.max(...vs) - Math.min(...vs));
  return (diagonal > 0 ? diagonal : 0.2) * 0.14 + 0.015;
}

/**
 * Chain dimension stations along one axis: the extent start, each cluster, the extent end. The
 * extent comes from the plane entity's vertices, else from the extreme clusters.
 */
export function boltChain(clusters: readonly number[], extent: [number, number] | null): number[] {
  if (clusters.length === 0) return [];
  const [lo, hi] = extent ?? [clusters[0]!, clusters[clusters.length - 1]!];
  const stations = [lo, ...clusters, hi];
  return stations.filter((v, i) => i === 0 || Math.abs(v - stations[i - 1]!) > 1e-9);
}
