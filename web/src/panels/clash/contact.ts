// The contact region of two elements: where their triangles meet, as line pieces (crossing
// triangles), outlines (triangles lying in one plane and overlapping) and points (triangles that
// only touch). Every test is taken within a tolerance, so a face resting on another counts.

import type { Bounds, Vec3 } from './types';

export interface Triangles {
  positions: ArrayLike<number>;
  indices: ArrayLike<number>;
}

export interface ContactRegion {
  /** Line pieces as point pairs. */
  segments: Vec3[];
  /** Closed outlines of coplanar overlaps, each as point pairs (its edges). */
  outlines: Vec3[];
  points: Vec3[];
  /** The box of everything found; null when the two do not meet. */
  box: Bounds | null;
}

export const MIN_CONTACT_TOLERANCE = 0.002;
/** Beyond this many candidate triangle pairs the search gives up on the rest. */
const MAX_PAIRS = 4_000_000;

type V = [number, number, number];

const sub = (a: V, b: V): V => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
const add = (a: V, b: V): V => [a[0] + b[0], a[1] + b[1], a[2] + b[2]];
const scale = (a: V, s: number): V => [a[0] * s, a[1] * s, a[2] * s];
const dot = (a: V, b: V): number => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const cross = (a: V, b: V): V => [
  a[1] * b[2] - a[2] * b[1],
  a[2] * b[0] - a[0] * b[2],
  a[0] * b[1] - a[1] * b[0],
];
const len = (a: V): number => Math.sqrt(dot(a, a));

interface Tri {
  p: [V, V, V];
  n: V; // unit normal
  d: number; // plane offset: dot(n, x) = d
  min: V;
  max: V;
}

function triangles(mesh: Triangles): Tri[] {
  const out: Tri[] = [];
  const P = mesh.positions;
  const I = mesh.indices;
  const at = (i: number): V => [P[3 * i]!, P[3 * i + 1]!, P[3 * i + 2]!];
  for (let k = 0; k + 2 < I.length; k += 3) {
    const p: [V, V, V] = [at(I[k]!), at(I[k + 1]!), at(I[k + 2]!)];
    const c = cross(sub(p[1], p[0]), sub(p[2], p[0]));
    const l = len(c);
    if (!(l > 1e-12)) continue; // degenerate
    const n = scale(c, 1 / l);
    const min: V = [0, 1, 2].map((j) => Math.min(p[0][j]!, p[1][j]!, p[2][j]!)) as V;
    const max: V = [0, 1, 2].map((j) => Math.max(p[0][j]!, p[1][j]!, p[2][j]!)) as V;
    out.push({ p, n, d: dot(n, p[0]), min, max });
  }
  return out;
}

function boxesMeet(a: Tri, b: Tri, tol: number): boolean {
  for (let j = 0; j < 3; j++)
    if (a.min[j]! > b.max[j]! + tol || b.min[j]! > a.max[j]! + tol) return false;
  return true;
}

/** The piece of triangle `t` lying in plane (n, d), within tol: 0, 1 or 2 points. */
function planeCut(t: Tri, n: V, d: number, tol: number): V[] {
  const s = t.p.map((q) => dot(n, q) - d);
  const out: V[] = [];
  for (let i = 0; i < 3; i++) {
    const si = s[i]!;
    if (Math.abs(si) <= tol) out.push(t.p[i]!);
    const j = (i + 1) % 3;
    const sj = s[j]!;
    if ((si > tol && sj < -tol) || (si < -tol && sj > tol)) {
      const u = si / (si - sj);
      out.push(add(t.p[i]!, scale(sub(t.p[j]!, t.p[i]!), u)));
    }
  }
  if (out.length <= 2) return out;
  // A triangle lying in the plane: handled as coplanar by the caller.
  return out;
}

/** Clips polygon `poly` (in 3D, on one plane with normal n) by triangle `t`'s edges. */
function clipByTriangle(poly: V[], t: Tri, n: V): V[] {
  let out = poly;
  for (let i = 0; i < 3 && out.length > 0; i++) {
    const a = t.p[i]!;
    const b = t.p[(i + 1) % 3]!;
    const inward = cross(n, sub(b, a)); // points into the triangle for counter-clockwise order
    const l = len(inward);
    if (!(l > 0)) return [];
    const m = scale(inward, 1 / l);
    // Clipped exactly; the tolerance only decides whether the planes count as one.
    const side = (q: V) => dot(m, sub(q, a)) + 1e-12;
    const next: V[] = [];
    for (let k = 0; k < out.length; k++) {
      const p = out[k]!;
      const q = out[(k + 1) % out.length]!;
      const sp = side(p);
      const sq = side(q);
      if (sp >= 0) next.push(p);
      if (sp >= 0 !== sq >= 0) next.push(add(p, scale(sub(q, p), sp / (sp - sq))));
    }
    out = next;
  }
  return out;
}

function area(poly: V[], n: V): number {
  let s: V = [0, 0, 0];
  for (let k = 0; k < poly.length; k++) s = add(s, cross(poly[k]!, poly[(k + 1) % poly.length]!));
  return Math.abs(dot(s, n)) / 2;
}

/** The region where two meshes meet, within max(tolerance, 0.002). */
export function contactRegion(a: Triangles, b: Triangles, tolerance = 0): ContactRegion {
  const tol = Math.max(tolerance, MIN_CONTACT_TOLERANCE);
  const ta = triangles(a);
  const tb = triangles(b);
  const region: ContactRegion = { segments: [], outlines: [], points: [], box: null };
  const grow = (p: V) => {
    if (!region.box) region.box = { min: [...p] as Vec3, max: [...p] as Vec3 };
    else
      for (let j = 0; j < 3; j++) {
        region.box.min[j] = Math.min(region.box.min[j]!, p[j]!);
        region.box.max[j] = Math.max(region.box.max[j]!, p[j]!);
      }
  };
  let pairs = 0;
  for (const x of ta) {
    for (const y of tb) {
      if (!boxesMeet(x, y, tol)) continue;
      if (++pairs > MAX_PAIRS) return region;
      const cx = planeCut(x, y.n, y.d, tol);
      if (cx.length === 0) continue;
      const cy = planeCut(y, x.n, x.d, tol);
      if (cy.length === 0) continue;
      const parallel = len(cross(x.n, y.n)) < 1e-9;
      if (cx.length >= 3 || (parallel && cx.length > 0)) {
        // Coplanar: the overlap of the two triangles, as an outline.
        const n = x.n;
        const t2 = dot(n, y.n) < 0 ? { ...y, p: [y.p[0], y.p[2], y.p[1]] as [V, V, V] } : y;
        const poly = clipByTriangle([...x.p], t2, n);
        if (poly.length >= 3 && area(poly, n) > tol * tol) {
          for (let k = 0; k < poly.length; k++) {
            region.outlines.push(poly[k]! as Vec3, poly[(k + 1) % poly.length]! as Vec3);
            grow(poly[k]!);
          }
        } else if (poly.length > 0) {
          region.points.push(poly[0]! as Vec3);
          grow(poly[0]!);
        }
        continue;
      }
      // Both pieces lie on the line where the planes meet: overlap their spans along it.
      const dir = cross(x.n, y.n);
      const dl = len(dir);
      if (!(dl > 0)) continue;
      const u = scale(dir, 1 / dl);
      const span = (pts: V[]): [number, number, V, V] => {
        let lo = Infinity;
        let hi = -Infinity;
        let plo = pts[0]!;
        let phi = pts[0]!;
        for (const p of pts) {
          const s = dot(u, p);
          if (s < lo) [lo, plo] = [s, p];
          if (s > hi) [hi, phi] = [s, p];
        }
        return [lo, hi, plo, phi];
      };
      const [alo, ahi, aplo, aphi] = span(cx);
      const [blo, bhi, bplo, bphi] = span(cy);
      const lo = Math.max(alo, blo);
      const hi = Math.min(ahi, bhi);
      if (lo > hi + tol) continue;
      const start = alo >= blo ? aplo : bplo;
      const end = ahi <= bhi ? aphi : bphi;
      if (hi - lo <= tol) {
        region.points.push(start as Vec3);
        grow(start);
      } else {
        region.segments.push(start as Vec3, end as Vec3);
        grow(start);
        grow(end);
      }
    }
  }
  return region;
}

/** Overlay lines of a region: outlines and pieces, or a small cross per lone point. */
export function regionLines(r: ContactRegion, cross = 0.1): Vec3[] {
  const lines: Vec3[] = [...r.outlines, ...r.segments];
  if (lines.length === 0) {
    const h = cross / 2;
    for (const p of r.points)
      for (let j = 0; j < 3; j++) {
        const lo = [...p] as Vec3;
        const hi = [...p] as Vec3;
        lo[j] = lo[j]! - h;
        hi[j] = hi[j]! + h;
        lines.push(lo, hi);
      }
  }
  return lines;
}
