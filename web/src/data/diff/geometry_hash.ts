// Geometry hashes of elements whose source delivers none (the desktop's stream, glTF, the page's
// engine without hashes): the element's triangles in world space, every corner snapped to a
// 0.1 mm grid, each triangle taken as the set of its three corners (so winding and the corner it
// starts at do not matter), and the triangles summed (so their order does not matter either).
// Moving an element by a millimetre moves every corner by ten grid steps and changes the hash.

import { hex8, mix32 } from './hash';

/** Grid step of the snapped corners, in model metres. */
export const GEOMETRY_QUANTUM = 1e-4;

/** One mesh of an element as the scene keeps it: world = positions + origin. */
export interface HashPiece {
  positions: Float32Array;
  indices: Uint32Array;
  origin?: readonly [number, number, number] | undefined;
}

export interface Aabb {
  min: [number, number, number];
  max: [number, number, number];
}

/** Running hash of one element's triangles; pieces may be added in any order. */
export class GeometryHasher {
  private sumA = 0;
  private sumB = 0;
  private triangles = 0;
  // Six times the signed volume the triangles enclose (closed meshes only mean anything).
  private volume6 = 0;
  private readonly lo: [number, number, number] = [Infinity, Infinity, Infinity];
  private readonly hi: [number, number, number] = [-Infinity, -Infinity, -Infinity];

  add(piece: HashPiece): void {
    const { positions: p, indices } = piece;
    const ox = piece.origin?.[0] ?? 0;
    const oy = piece.origin?.[1] ?? 0;
    const oz = piece.origin?.[2] ?? 0;
    const q = 1 / GEOMETRY_QUANTUM;
    const corner = (v: number): number => {
      const x = p[v * 3]! + ox;
      const y = p[v * 3 + 1]! + oy;
      const z = p[v * 3 + 2]! + oz;
      this.extend(x, y, z);
      return cornerHash(Math.round(x * q), Math.round(y * q), Math.round(z * q));
    };
    for (let t = 0; t + 2 < indices.length; t += 3) {
      this.volume6 += tripleProduct(p, indices[t]!, indices[t + 1]!, indices[t + 2]!);
      let a = corner(indices[t]!);
      let b = corner(indices[t + 1]!);
      let c = corner(indices[t + 2]!);
      // Sorted corners: the same triangle whatever its winding or first corner.
      if (a > b) [a, b] = [b, a];
      if (b > c) [b, c] = [c, b];
      if (a > b) [a, b] = [b, a];
      // A triangle whose corners collapse on the grid has no area to tell apart.
      if (a === b || b === c) continue;
      let h = Math.imul(a, 0x9e3779b1) ^ Math.imul(b, 0x85ebca77) ^ Math.imul(c, 0xc2b2ae3d);
      h = mix32(h);
      this.sumA = (this.sumA + h) >>> 0;
      this.sumB = (this.sumB + mix32(h ^ 0x27d4eb2f)) >>> 0;
      this.triangles += 1;
    }
  }

  private extend(x: number, y: number, z: number): void {
    if (x < this.lo[0]) this.lo[0] = x;
    if (y < this.lo[1]) this.lo[1] = y;
    if (z < this.lo[2]) this.lo[2] = z;
    if (x > this.hi[0]) this.hi[0] = x;
    if (y > this.hi[1]) this.hi[1] = y;
    if (z > this.hi[2]) this.hi[2] = z;
  }

  /** The hash, or null when no triangle with area was added. */
  hash(): string | null {
    if (this.triangles === 0) return null;
    return `${hex8(this.sumA)}${hex8(this.sumB)}-${this.triangles}`;
  }

  /**
   * The volume the triangles enclose, in cubic metres; null when they enclose none. Moving a
   * closed mesh does not change it, so the piece's own positions are used, without its origin.
   */
  enclosedVolume(): number | null {
    const v = Math.abs(this.volume6) / 6;
    return v > 1e-9 ? v : null;
  }

  /** World bounds of every corner added, or null when none was. */
  aabb(): Aabb | null {
    if (!(this.lo[0] <= this.hi[0])) return null;
    return { min: [...this.lo], max: [...this.hi] };
  }
}

// a · (b × c) of three corners of a position array.
function tripleProduct(p: Float32Array, a: number, b: number, c: number): number {
  const ax = p[a * 3]!,
    ay = p[a * 3 + 1]!,
    az = p[a * 3 + 2]!;
  const bx = p[b * 3]!,
    by = p[b * 3 + 1]!,
    bz = p[b * 3 + 2]!;
  const cx = p[c * 3]!,
    cy = p[c * 3 + 1]!,
    cz = p[c * 3 + 2]!;
  return ax * (by * cz - bz * cy) - ay * (bx * cz - bz * cx) + az * (bx * cy - by * cx);
}

// A corner's snapped coordinates as one 32-bit value.
function cornerHash(x: number, y: number, z: number): number {
  let h = mix32(x | 0);
  h = mix32(h ^ Math.imul(y | 0, 0x9e3779b1));
  h = mix32(h ^ Math.imul(z | 0, 0x85ebca77));
  return h;
}

/** The hash of one element's pieces taken together. */
export function hashPieces(pieces: Iterable<HashPiece>): string | null {
  const hasher = new GeometryHasher();
  for (const p of pieces) hasher.add(p);
  return hasher.hash();
}
