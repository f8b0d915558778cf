// A bounding-volume hierarchy over mesh pieces. Boxes are stored in 32-bit floats rounded outward,
// so a box never shrinks below the 64-bit geometry it stands for and no hit is lost at a border.

import type { MeshPiece, Ray } from '../types';

const LEAF_SIZE = 8;
const f32 = new Float32Array(1);
const u32 = new Uint32Array(f32.buffer);

/** The nearest 32-bit float not above x. */
export function f32Down(x: number): number {
  const r = Math.fround(x);
  if (r <= x || !Number.isFinite(r)) return r;
  return nextFloat(r, -1);
}

/** The nearest 32-bit float not below x. */
export function f32Up(x: number): number {
  const r = Math.fround(x);
  if (r >= x || !Number.isFinite(r)) return r;
  return nextFloat(r, 1);
}

function nextFloat(r: number, dir: 1 | -1): number {
  if (r === 0) return dir > 0 ? 1.401298464324817e-45 : -1.401298464324817e-45;
  f32[0] = r;
  // Away from zero adds one ulp to the magnitude, toward zero takes one.
  u32[0] = u32[0]! + (r > 0 === dir > 0 ? 1 : -1);
  return f32[0];
}

/** World box of a piece (positions + origin), outward-rounded to 32-bit floats, written at
 * out[6i..6i+5] as min x y z, max x y z. False when the piece has no finite point. */
export function pieceBounds(piece: MeshPiece, out: Float32Array, i: number): boolean {
  const p = piece.positions;
  const ox = piece.origin?.[0] ?? 0;
  const oy = piece.origin?.[1] ?? 0;
  const oz = piece.origin?.[2] ?? 0;
  let x0 = Infinity;
  let y0 = Infinity;
  let z0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  let z1 = -Infinity;
  for (let k = 0; k + 2 < p.length; k += 3) {
    const x = p[k]!;
    const y = p[k + 1]!;
    const z = p[k + 2]!;
    if (!Number.isFinite(x) || !Number.isFinite(y) || !Number.isFinite(z)) continue;
    if (x < x0) x0 = x;
    if (x > x1) x1 = x;
    if (y < y0) y0 = y;
    if (y > y1) y1 = y;
    if (z < z0) z0 = z;
    if (z > z1) z1 = z;
  }
  const ok = x0 <= x1;
  const o = 6 * i;
  if (!ok) {
    // An empty box that no ray meets.
    out.fill(NaN, o, o + 6);
    return false;
  }
  out[o] = f32Down(x0 + ox);
  out[o + 1] = f32Down(y0 + oy);
  out[o + 2] = f32Down(z0 + oz);
  out[o + 3] = f32Up(x1 + ox);
  out[o + 4] = f32Up(y1 + oy);
  out[o + 5] = f32Up(z1 + oz);
  return true;
}

/** Slab test of a ray against box b[o..o+5]; false when the box lies wholly behind the origin or
 * beyond maxDistance. An axis with direction 0 needs the origin inside that slab. */
export function rayMeetsBox(
  ray: Ray,
  b: ArrayLike<number>,
  o: number,
  maxDistance = Infinity,
): boolean {
  let tmin = -Infinity;
  let tmax = Infinity;
  for (let k = 0; k < 3; k++) {
    const lo = b[o + k]!;
    const hi = b[o + 3 + k]!;
    const org = ray.origin[k]!;
    const d = ray.direction[k]!;
    if (d === 0) {
      if (!(org >= lo && org <= hi)) return false;
      continue;
    }
    const inv = 1 / d;
    let t1 = (lo - org) * inv;
    let t2 = (hi - org) * inv;
    if (t1 > t2) {
      const s = t1;
      t1 = t2;
      t2 = s;
    }
    if (t1 > tmin) tmin = t1;
    if (t2 < tmax) tmax = t2;
    if (!(tmin <= tmax)) return false;
  }
  return tmax >= 0 && tmin <= maxDistance;
}

/** The hierarchy: nodes numbered in creation order, leaves of at most 8 pieces. */
export class PieceBVH {
  /** Per node: min x y z, max x y z. */
  private nodeBox: Float32Array;
  /** Per node: first child (inner) or first slot in `order` (leaf). */
  private nodeFirst: Int32Array;
  /** Per node: piece count of a leaf, 0 for an inner node (children first and first + 1). */
  private nodeCount: Int32Array;
  private nodes = 0;
  private stack = new Int32Array(64);
  /** Piece numbers, permuted so that each leaf's pieces are contiguous. */
  readonly order: Int32Array;
  readonly pieceBox: Float32Array;

  constructor(pieces: readonly MeshPiece[]) {
    const n = pieces.length;
    this.pieceBox = new Float32Array(6 * n);
    const usable: number[] = [];
    for (let i = 0; i < n; i++) if (pieceBounds(pieces[i]!, this.pieceBox, i)) usable.push(i);
    this.order = Int32Array.from(usable);
    const capacity = 2 * Math.ceil(n / 4) + 1;
    this.nodeBox = new Float32Array(6 * capacity);
    this.nodeFirst = new Int32Array(capacity);
    this.nodeCount = new Int32Array(capacity);
    if (this.order.length > 0) this.build();
  }

  get nodeCapacity(): number {
    return this.nodeFirst.length;
  }

  get nodeTotal(): number {
    return this.nodes;
  }

  private allocate(): number {
    if (this.nodes === this.nodeFirst.length) {
      const cap = this.nodeFirst.length * 2;
      const box = new Float32Array(6 * cap);
      box.set(this.nodeBox);
      const first = new Int32Array(cap);
      first.set(this.nodeFirst);
      const count = new Int32Array(cap);
      count.set(this.nodeCount);
      this.nodeBox = box;
      this.nodeFirst = first;
      this.nodeCount = count;
    }
    return this.nodes++;
  }

  private build(): void {
    const root = this.allocate();
    const work: [number, number, number][] = [[root, 0, this.order.length]];
    const centre = new Float64Array(this.order.length);
    while (work.length) {
      const [node, start, end] = work.pop()!;
      const o = 6 * node;
      const nb = this.nodeBox;
      nb.fill(Infinity, o, o + 3);
      nb.fill(-Infinity, o + 3, o + 6);
      for (let s = start; s < end; s++) {
        const b = 6 * this.order[s]!;
        for (let k = 0; k < 3; k++) {
          nb[o + k] = Math.min(nb[o + k]!, this.pieceBox[b + k]!);
          nb[o + 3 + k] = Math.max(nb[o + 3 + k]!, this.pieceBox[b + 3 + k]!);
        }
      }
      if (end - start <= LEAF_SIZE) {
        this.nodeFirst[node] = start;
        this.nodeCount[node] = end - start;
        continue;
      }
      let axis = 0;
      let extent = nb[o + 3]! - nb[o]!;
      for (let k = 1; k < 3; k++) {
        const e = nb[o + 3 + k]! - nb[o + k]!;
        if (e > extent) {
          extent = e;
          axis = k;
        }
      }
      for (let s = start; s < end; s++) {
        const b = 6 * this.order[s]!;
        centre[s] = this.pieceBox[b + axis]! + this.pieceBox[b + 3 + axis]!;
      }
      const mid = start + ((end - start) >> 1);
      selectNth(this.order, centre, start, end - 1, mid);
      const left = this.allocate();
      const right = this.allocate();
      this.nodeFirst[node] = left;
      this.nodeCount[node] = 0;
      // Children are numbered left then right; the right range is built last.
      work.push([right, mid, end], [left, start, mid]);
    }
  }

  /** Piece numbers whose boxes the ray meets within maxDistance. */
  query(ray: Ray, maxDistance: number, out: number[]): number[] {
    if (this.nodes === 0) return out;
    let stack = this.stack;
    let top = 0;
    stack[top++] = 0;
    while (top > 0) {
      const node = stack[--top]!;
      if (!rayMeetsBox(ray, this.nodeBox, 6 * node, maxDistance)) continue;
      const count = this.nodeCount[node]!;
      const first = this.nodeFirst[node]!;
      if (count > 0) {
        for (let s = first; s < first + count; s++) {
          const piece = this.order[s]!;
          if (rayMeetsBox(ray, this.pieceBox, 6 * piece, maxDistance)) out.push(piece);
        }
        continue;
      }
      if (top + 2 > stack.length) {
        const grown = new Int32Array(stack.length * 2);
        grown.set(stack);
        stack = this.stack = grown;
      }
      stack[top++] = first + 1;
      stack[top++] = first;
    }
    return out;
  }
}

/** In-place selection (Hoare's quickselect): order[k] ends with the k-th smallest key of
 * order[lo..hi], smaller keys before it and larger after. Keys are indexed by slot. */
function selectNth(order: Int32Array, key: Float64Array, lo: number, hi: number, k: number): void {
  while (hi > lo) {
    const pivot = key[(lo + hi) >> 1]!;
    let i = lo;
    let j = hi;
    while (i <= j) {
      while (key[i]! < pivot) i++;
      while (key[j]! > pivot) j--;
      if (i <= j) {
        const o = order[i]!;
        order[i] = order[j]!;
        order[j] = o;
        const c = key[i]!;
        key[i] = key[j]!;
        key[j] = c;
        i++;
        j--;
      }
    }
    if (k <= j) hi = j;
    else if (k >= i) lo = i;
    else return;
  }
}
