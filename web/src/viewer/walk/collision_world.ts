// The triangles walking collides with. Rings of rays miss whatever lies between two rings (a thin
// rail, a low beam), so the body is tested against the model's own triangles instead: one padded
// box per element in a box tree, and behind it, per element, its triangles with their own tree.
// Triangles are prepared on first contact only, since a walk touches a few rooms of a building,
// and elements left alone for a while are dropped again once the prepared total grows too large.

import type { Vec3 } from '../math/vec3';
import type { MeshPiece, RayHit } from '../types';
import { FLOOR_NORMAL_Y, type BodyWorld, type SolidCaster, type WallContact } from './probe';

export interface CollisionWorldOptions {
  /** The most triangles kept prepared at once. */
  maxTriangles?: number;
  /** Elements untouched for this many ticks may be dropped. */
  idleTicks?: number;
}

export const MAX_PREPARED_TRIANGLES = 4_000_000;
const IDLE_TICKS = 120;
const KEEP_SHARE = 0.75;
const LEAF_SIZE = 8;

/** A median-split box tree over `count` boxes stored as [minx,miny,minz,maxx,maxy,maxz]. */
class BoxTree {
  /**
   * Per node: bounds (6), then for a leaf its first item and item count, for an inner node its
   * left child and minus its right child.
   */
  private readonly nodes: number[] = [];
  readonly order: Uint32Array;

  constructor(private readonly boxes: Float64Array) {
    const count = boxes.length / 6;
    this.order = new Uint32Array(count);
    for (let i = 0; i < count; i++) this.order[i] = i;
    if (count > 0) this.build(0, count);
  }

  private build(start: number, end: number): number {
    const node = this.nodes.length / 8;
    const b = this.boxes;
    const lo = [Infinity, Infinity, Infinity];
    const hi = [-Infinity, -Infinity, -Infinity];
    for (let i = start; i < end; i++) {
      const o = this.order[i]! * 6;
      for (let k = 0; k < 3; k++) {
        lo[k] = Math.min(lo[k]!, b[o + k]!);
        hi[k] = Math.max(hi[k]!, b[o + 3 + k]!);
      }
    }
    this.nodes.push(lo[0]!, lo[1]!, lo[2]!, hi[0]!, hi[1]!, hi[2]!, start, end - start);
    if (end - start <= LEAF_SIZE) return node;
    let axis = 0;
    for (let k = 1; k < 3; k++) if (hi[k]! - lo[k]! > hi[axis]! - lo[axis]!) axis = k;
    const part = Array.from(this.order.subarray(start, end));
    const centre = (i: number): number => b[i * 6 + axis]! + b[i * 6 + 3 + axis]!;
    part.sort((x, y) => centre(x) - centre(y));
    this.order.set(part, start);
    const mid = (start + end) >> 1;
    const left = this.build(start, mid);
    const right = this.build(mid, end);
    this.nodes[node * 8 + 6] = left;
    this.nodes[node * 8 + 7] = -right;
    return node;
  }

  /** Calls `visit` with every box index whose box overlaps [min, max]. */
  query(min: Vec3, max: Vec3, visit: (index: number) => void): void {
    if (this.nodes.length === 0) return;
    const n = this.nodes;
    const b = this.boxes;
    const stack = [0];
    while (stack.length > 0) {
      const i = stack.pop()! * 8;
      if (
        n[i]! > max[0] ||
        n[i + 1]! > max[1] ||
        n[i + 2]! > max[2] ||
        n[i + 3]! < min[0] ||
        n[i + 4]! < min[1] ||
        n[i + 5]! < min[2]
      )
        continue;
      const count = n[i + 7]!;
      if (count < 0) {
        stack.push(n[i + 6]!, -count);
        continue;
      }
      const first = n[i + 6]!;
      for (let j = first; j < first + count; j++) {
        const idx = this.order[j]!;
        const o = idx * 6;
        if (
          b[o]! > max[0] ||
          b[o + 1]! > max[1] ||
          b[o + 2]! > max[2] ||
          b[o + 3]! < min[0] ||
          b[o + 4]! < min[1] ||
          b[o + 5]! < min[2]
        )
          continue;
        visit(idx);
      }
    }
  }
}

/** One element's triangles in world coordinates, nine numbers each, and their tree. */
interface Prepared {
  triangles: Float64Array;
  tree: BoxTree;
  lastUsed: number;
}

interface Element {
  expressId: number;
  pieces: MeshPiece[];
  triangleCount: number;
  prepared: Prepared | null;
}

/** Triangles met by one query, with the element each belongs to. */
export interface TriangleSet {
  /** Nine numbers per triangle: three world corners. */
  corners: number[];
  expressIds: number[];
}

/** How far a box face is pushed out: a millimetre plus what f32 coordinates may be off by. */
function pad(v: number): number {
  return 0.001 + 2.4e-7 * Math.abs(v);
}

export class CollisionWorld {
  private readonly elements: Element[] = [];
  private readonly tree: BoxTree;
  private readonly maxTriangles: number;
  private readonly idleTicks: number;
  private ticks = 0;
  private prepared = 0;

  constructor(pieces: readonly MeshPiece[], options: CollisionWorldOptions = {}) {
    this.maxTriangles = options.maxTriangles ?? MAX_PREPARED_TRIANGLES;
    this.idleTicks = options.idleTicks ?? IDLE_TICKS;
    const byId = new Map<number, Element>();
    const bounds = new Map<number, number[]>();
    for (const piece of pieces) {
      if (piece.indices.length < 3 || piece.positions.length < 9) continue;
      let e = byId.get(piece.expressId);
      let b = bounds.get(piece.expressId);
      if (!e || !b) {
        e = { expressId: piece.expressId, pieces: [], triangleCount: 0, prepared: null };
        b = [Infinity, Infinity, Infinity, -Infinity, -Infinity, -Infinity];
        byId.set(piece.expressId, e);
        bounds.set(piece.expressId, b);
        this.elements.push(e);
      }
      e.pieces.push(piece);
      e.triangleCount += Math.floor(piece.indices.length / 3);
      const o = piece.origin ?? [0, 0, 0];
      const p = piece.positions;
      for (let i = 0; i + 2 < p.length; i += 3) {
        for (let k = 0; k < 3; k++) {
          const v = p[i + k]! + o[k]!;
          if (v < b[k]!) b[k] = v;
          if (v > b[3 + k]!) b[3 + k] = v;
        }
      }
    }
    const boxes = new Float64Array(this.elements.length * 6);
    this.elements.forEach((e, i) => {
      const b = bounds.get(e.expressId)!;
      for (let k = 0; k < 3; k++) {
        boxes[i * 6 + k] = b[k]! - pad(b[k]!);
        boxes[i * 6 + 3 + k] = b[3 + k]! + pad(b[3 + k]!);
      }
    });
    this.tree = new BoxTree(boxes);
  }

  /** Triangles currently prepared. */
  get preparedTriangles(): number {
    return this.prepared;
  }

  /** The elements whose triangles are prepared, for looking at the cache. */
  preparedElements(): number[] {
    return this.elements.filter((e) => e.prepared).map((e) => e.expressId);
  }

  /** One tick of walking: the clock for dropping elements nobody touched lately. */
  tick(): void {
    this.ticks++;
    this.evict();
  }

  private evict(): void {
    if (this.prepared <= this.maxTriangles) return;
    const keep = this.maxTriangles * KEEP_SHARE;
    const idle = this.elements
      .filter((e) => e.prepared && this.ticks - e.prepared.lastUsed >= this.idleTicks)
      .sort((a, b) => a.prepared!.lastUsed - b.prepared!.lastUsed);
    for (const e of idle) {
      if (this.prepared <= keep) break;
      this.prepared -= e.triangleCount;
      e.prepared = null;
    }
  }

  private prepare(e: Element): Prepared {
    if (e.prepared) return e.prepared;
    const triangles = new Float64Array(e.triangleCount * 9);
    let t = 0;
    for (const piece of e.pieces) {
      const o = piece.origin ?? [0, 0, 0];
      const p = piece.positions;
      const ix = piece.indices;
      for (let i = 0; i + 2 < ix.length; i += 3) {
        for (let c = 0; c < 3; c++) {
          const v = ix[i + c]! * 3;
          triangles[t++] = p[v]! + o[0];
          triangles[t++] = p[v + 1]! + o[1];
          triangles[t++] = p[v + 2]! + o[2];
        }
      }
    }
    const boxes = new Float64Array(e.triangleCount * 6);
    for (let i = 0; i < e.triangleCount; i++) {
      for (let k = 0; k < 3; k++) {
        const a = triangles[i * 9 + k]!;
        const b = triangles[i * 9 + 3 + k]!;
        const c = triangles[i * 9 + 6 + k]!;
        const lo = Math.min(a, b, c);
        const hi = Math.max(a, b, c);
        boxes[i * 6 + k] = lo - pad(lo);
        boxes[i * 6 + 3 + k] = hi + pad(hi);
      }
    }
    e.prepared = { triangles, tree: new BoxTree(boxes), lastUsed: this.ticks };
    this.prepared += e.triangleCount;
    this.evict();
    return e.prepared;
  }

  /** The triangles overlapping [min, max] of elements `skip` does not leave out. */
  gather(min: Vec3, max: Vec3, skip: (expressId: number) => boolean): TriangleSet {
    const out: TriangleSet = { corners: [], expressIds: [] };
    this.tree.query(min, max, (i) => {
      const e = this.elements[i]!;
      if (skip(e.expressId)) return;
      const p = this.prepare(e);
      p.lastUsed = this.ticks;
      p.tree.query(min, max, (t) => {
        for (let k = 0; k < 9; k++) out.corners.push(p.triangles[t * 9 + k]!);
        out.expressIds.push(e.expressId);
      });
    });
    return out;
  }

  /** A caster over the triangles for the body's own short casts. */
  caster(skip: (expressId: number) => boolean): SolidCaster {
    return (origin, direction, maxDistance) => {
      const end: Vec3 = [
        origin[0] + direction[0] * maxDistance,
        origin[1] + direction[1] * maxDistance,
        origin[2] + direction[2] * maxDistance,
      ];
      const lo: Vec3 = [
        Math.min(origin[0], end[0]),
        Math.min(origin[1], end[1]),
        Math.min(origin[2], end[2]),
      ];
      const hi: Vec3 = [
        Math.max(origin[0], end[0]),
        Math.max(origin[1], end[1]),
        Math.max(origin[2], end[2]),
      ];
      return castTriangles(this.gather(lo, hi, skip), origin, direction, maxDistance);
    };
  }

  /**
   * Walls within `radius` of the vertical axis through `feet`, between `lo` and `hi` over the
   * feet: each triangle is cut to that band and measured in plan, so nothing between two heights
   * is missed. Floor- and ceiling-like triangles are left to the vertical casts.
   */
  wallContacts(
    feet: Vec3,
    lo: number,
    hi: number,
    radius: number,
    skip: (expressId: number) => boolean,
    floorNormalY: number,
  ): WallContact[] {
    const reach = radius + 1e-3;
    const set = this.gather(
      [feet[0] - reach, feet[1] + lo, feet[2] - reach],
      [feet[0] + reach, feet[1] + hi, feet[2] + reach],
      skip,
    );
    const contacts: WallContact[] = [];
    const c = set.corners;
    for (let t = 0; t < c.length; t += 9) {
      const n = triangleNormal(c, t);
      if (!n || Math.abs(n[1]) > floorNormalY) continue;
      const poly = clipBand(c, t, feet[1] + lo, feet[1] + hi);
      if (poly.length < 3) continue;
      const near = closestInPlan(poly, feet[0], feet[2]);
      if (near.distance >= radius) continue;
      let normal: Vec3;
      if (near.distance > 1e-6) {
        normal = [(feet[0] - near.x) / near.distance, 0, (feet[2] - near.z) / near.distance];
      } else {
        const h = Math.hypot(n[0], n[2]);
        normal = [n[0] / h, 0, n[2] / h];
      }
      contacts.push({ normal, distance: near.distance });
    }
    return contacts;
  }
}

function triangleNormal(c: readonly number[], t: number): Vec3 | null {
  const ux = c[t + 3]! - c[t]!;
  const uy = c[t + 4]! - c[t + 1]!;
  const uz = c[t + 5]! - c[t + 2]!;
  const vx = c[t + 6]! - c[t]!;
  const vy = c[t + 7]! - c[t + 1]!;
  const vz = c[t + 8]! - c[t + 2]!;
  const nx = uy * vz - uz * vy;
  const ny = uz * vx - ux * vz;
  const nz = ux * vy - uy * vx;
  const l = Math.hypot(nx, ny, nz);
  return l < 1e-12 ? null : [nx / l, ny / l, nz / l];
}

/** The part of a triangle between heights `lo` and `hi`, as a polygon of [x, y, z] points. */
function clipBand(c: readonly number[], t: number, lo: number, hi: number): Vec3[] {
  let poly: Vec3[] = [
    [c[t]!, c[t + 1]!, c[t + 2]!],
    [c[t + 3]!, c[t + 4]!, c[t + 5]!],
    [c[t + 6]!, c[t + 7]!, c[t + 8]!],
  ];
  poly = clipY(poly, lo, 1);
  return clipY(poly, hi, -1);
}

/** Keeps the points with side × (y − level) ≥ 0. */
function clipY(poly: Vec3[], level: number, side: number): Vec3[] {
  const out: Vec3[] = [];
  for (let i = 0; i < poly.length; i++) {
    const a = poly[i]!;
    const b = poly[(i + 1) % poly.length]!;
    const da = side * (a[1] - level);
    const db = side * (b[1] - level);
    if (da >= 0) out.push(a);
    if (da >= 0 !== db >= 0) {
      const s = da / (da - db);
      out.push([a[0] + (b[0] - a[0]) * s, level, a[2] + (b[2] - a[2]) * s]);
    }
  }
  return out;
}

/** The point of a polygon's plan closest to (x, z); distance 0 when (x, z) lies inside it. */
function closestInPlan(
  poly: Vec3[],
  x: number,
  z: number,
): { x: number; z: number; distance: number } {
  let best = { x: poly[0]![0], z: poly[0]![2], distance: Infinity };
  let sign = 0;
  let inside = true;
  for (let i = 0; i < poly.length; i++) {
    const a = poly[i]!;
    const b = poly[(i + 1) % poly.length]!;
    const ex = b[0] - a[0];
    const ez = b[2] - a[2];
    const len2 = ex * ex + ez * ez;
    const s = len2 > 0 ? Math.max(0, Math.min(1, ((x - a[0]) * ex + (z - a[2]) * ez) / len2)) : 0;
    const px = a[0] + ex * s;
    const pz = a[2] + ez * s;
    const d = Math.hypot(x - px, z - pz);
    if (d < best.distance) best = { x: px, z: pz, distance: d };
    const cross = ex * (z - a[2]) - ez * (x - a[0]);
    if (Math.abs(cross) > 1e-12) {
      const s2 = Math.sign(cross);
      if (sign === 0) sign = s2;
      else if (s2 !== sign) inside = false;
    }
  }
  // A wall seen edge-on has no area in plan: the point is never inside it.
  return inside && sign !== 0 ? { x, z, distance: 0 } : best;
}

/** The nearest triangle along the ray within `maxDistance`, either side facing. */
function castTriangles(set: TriangleSet, o: Vec3, d: Vec3, maxDistance: number): RayHit | null {
  const c = set.corners;
  let best: RayHit | null = null;
  for (let t = 0; t < c.length; t += 9) {
    const e1 = [c[t + 3]! - c[t]!, c[t + 4]! - c[t + 1]!, c[t + 5]! - c[t + 2]!];
    const e2 = [c[t + 6]! - c[t]!, c[t + 7]! - c[t + 1]!, c[t + 8]! - c[t + 2]!];
    const p = [
      d[1] * e2[2]! - d[2] * e2[1]!,
      d[2] * e2[0]! - d[0] * e2[2]!,
      d[0] * e2[1]! - d[1] * e2[0]!,
    ];
    const det = e1[0]! * p[0]! + e1[1]! * p[1]! + e1[2]! * p[2]!;
    if (Math.abs(det) < 1e-14) continue;
    const inv = 1 / det;
    const s = [o[0] - c[t]!, o[1] - c[t + 1]!, o[2] - c[t + 2]!];
    const u = (s[0]! * p[0]! + s[1]! * p[1]! + s[2]! * p[2]!) * inv;
    if (u < -1e-9 || u > 1 + 1e-9) continue;
    const q = [
      s[1]! * e1[2]! - s[2]! * e1[1]!,
      s[2]! * e1[0]! - s[0]! * e1[2]!,
      s[0]! * e1[1]! - s[1]! * e1[0]!,
    ];
    const v = (d[0] * q[0]! + d[1] * q[1]! + d[2] * q[2]!) * inv;
    if (v < -1e-9 || u + v > 1 + 1e-9) continue;
    const dist = (e2[0]! * q[0]! + e2[1]! * q[1]! + e2[2]! * q[2]!) * inv;
    if (dist < 1e-7 || dist > maxDistance) continue;
    if (best && dist >= best.distance) continue;
    const n = triangleNormal(c, t)!;
    const facing = n[0] * d[0] + n[1] * d[1] + n[2] * d[2] > 0 ? -1 : 1;
    best = {
      point: [o[0] + d[0] * dist, o[1] + d[1] * dist, o[2] + d[2] * dist],
      normal: [n[0] * facing, n[1] * facing, n[2] * facing],
      distance: dist,
      expressId: set.expressIds[t / 9]!,
      modelIndex: 0,
    };
  }
  return best;
}

/** What tells a changed scene apart: its pick geometry revision and its mesh count. */
export function sceneSignature(scene: {
  pickGeometryRevision: number;
  meshCount(): number;
}): string {
  return `${scene.pickGeometryRevision}:${scene.meshCount()}`;
}

/** The body's view of the world: elements of pass-through types are walked through. */
export function bodyWorld(
  world: CollisionWorld,
  typeOf: (expressId: number) => string | undefined,
  passesThrough: (ifcType: string | undefined) => boolean,
  solid?: (expressId: number) => boolean,
): BodyWorld {
  const memo = new Map<number, boolean>();
  // Types never change while walking; what is hidden or isolated can, so it is asked each time.
  const skip = (id: number): boolean => {
    let s = memo.get(id);
    if (s === undefined) memo.set(id, (s = passesThrough(typeOf(id))));
    return s || (solid !== undefined && !solid(id));
  };
  return {
    cast: world.caster(skip),
    walls: (feet, lo, hi, radius) => world.wallContacts(feet, lo, hi, radius, skip, FLOOR_NORMAL_Y),
  };
}
