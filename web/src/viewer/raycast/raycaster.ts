// The triangle test of scene picking: two-sided Möller–Trumbore over the candidate pieces, nearest
// hit first, with hits in the cut-away part of the view passed over so the surface behind them can
// still be found.

import type { MeshPiece, Ray } from '../types';
import type { ClipResolver } from './clip';
import type { Intersection } from './types';

const EPSILON = 1e-7;

export interface CastOptions {
  clip?: ClipResolver | null;
  maxDistance?: number;
}

export class Raycaster {
  /** Pieces already reported for a bad index count, so hovering does not flood the console. */
  private warned = new WeakSet<MeshPiece>();

  /** The nearest kept hit among the pieces, or null. */
  intersect(
    ray: Ray,
    pieces: readonly MeshPiece[],
    options: CastOptions = {},
  ): Intersection | null {
    const maxDistance = options.maxDistance ?? Infinity;
    let best: Intersection | null = null;
    let bestT = maxDistance;
    for (let m = 0; m < pieces.length; m++) {
      const hit = this.intersectPiece(ray, pieces[m]!, m, bestT, options.clip ?? null);
      if (hit) {
        best = hit;
        bestT = hit.distance;
      }
    }
    return best;
  }

  /** The nearest kept hit on one piece nearer than `limit`, or null. */
  intersectPiece(
    ray: Ray,
    piece: MeshPiece,
    meshIndex: number,
    limit: number,
    clip: ClipResolver | null,
  ): Intersection | null {
    const idx = piece.indices;
    if (idx.length % 3 !== 0) {
      if (!this.warned.has(piece)) {
        this.warned.add(piece);
        console.warn(`Invalid index count for mesh ${piece.expressId}: ${idx.length}`);
      }
      return null;
    }
    const pos = piece.positions;
    const vertexCount = Math.floor(pos.length / 3);
    const ox = piece.origin?.[0] ?? 0;
    const oy = piece.origin?.[1] ?? 0;
    const oz = piece.origin?.[2] ?? 0;
    // The ray in the piece's own frame keeps the arithmetic near the stored 32-bit values.
    const rx = ray.origin[0] - ox;
    const ry = ray.origin[1] - oy;
    const rz = ray.origin[2] - oz;
    const [dx, dy, dz] = ray.direction;
    const cut = clip && !clip.empty && clip.forEntity(piece.expressId).length > 0 ? clip : null;
    let bestT = limit;
    let bestTri = -1;
    let bu = 0;
    let bv = 0;
    for (let t = 0, tri = 0; t < idx.length; t += 3, tri++) {
      const i0 = idx[t]!;
      const i1 = idx[t + 1]!;
      const i2 = idx[t + 2]!;
      if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount) continue;
      const a = 3 * i0;
      const b = 3 * i1;
      const c = 3 * i2;
      const ax = pos[a]!;
      const ay = pos[a + 1]!;
      const az = pos[a + 2]!;
      const e1x = pos[b]! - ax;
      const e1y = pos[b + 1]! - ay;
      const e1z = pos[b + 2]! - az;
      const e2x = pos[c]! - ax;
      const e2y = pos[c + 1]! - ay;
      const e2z = pos[c + 2]! - az;
      const px = dy * e2z - dz * e2y;
      const py = dz * e2x - dx * e2z;
      const pz = dx * e2y - dy * e2x;
      const det = e1x * px + e1y * py + e1z * pz;
      // Also false for NaN: a triangle with a non-finite coordinate never hits.
      if (!(det >= EPSILON || det <= -EPSILON)) continue;
      const inv = 1 / det;
      const sx = rx - ax;
      const sy = ry - ay;
      const sz = rz - az;
      const u = (sx * px + sy * py + sz * pz) * inv;
      if (u < 0 || u > 1) continue;
      const qx = sy * e1z - sz * e1y;
      const qy = sz * e1x - sx * e1z;
      const qz = sx * e1y - sy * e1x;
      const v = (dx * qx + dy * qy + dz * qz) * inv;
      if (v < 0 || u + v > 1) continue;
      const dist = (e2x * qx + e2y * qy + e2z * qz) * inv;
      if (!(dist >= EPSILON) || dist >= bestT) continue;
      if (!Number.isFinite(e1x + e1y + e1z + e2x + e2y + e2z + ax + ay + az)) continue;
      if (cut) {
        const o = ray.origin;
        const d = ray.direction;
        if (
          !cut.keeps(piece.expressId, o[0] + d[0] * dist, o[1] + d[1] * dist, o[2] + d[2] * dist)
        ) {
          continue;
        }
      }
      bestT = dist;
      bestTri = tri;
      bu = u;
      bv = v;
    }
    if (bestTri < 0) return null;
    return this.describe(ray, piece, meshIndex, bestTri, bestT, bu, bv);
  }

  private describe(
    ray: Ray,
    piece: MeshPiece,
    meshIndex: number,
    tri: number,
    t: number,
    u: number,
    v: number,
  ): Intersection {
    const pos = piece.positions;
    const idx = piece.indices;
    const a = 3 * idx[3 * tri]!;
    const b = 3 * idx[3 * tri + 1]!;
    const c = 3 * idx[3 * tri + 2]!;
    const e1: [number, number, number] = [
      pos[b]! - pos[a]!,
      pos[b + 1]! - pos[a + 1]!,
      pos[b + 2]! - pos[a + 2]!,
    ];
    const e2: [number, number, number] = [
      pos[c]! - pos[a]!,
      pos[c + 1]! - pos[a + 1]!,
      pos[c + 2]! - pos[a + 2]!,
    ];
    let nx = e1[1] * e2[2] - e1[2] * e2[1];
    let ny = e1[2] * e2[0] - e1[0] * e2[2];
    let nz = e1[0] * e2[1] - e1[1] * e2[0];
    const len = Math.hypot(nx, ny, nz);
    if (len > 0) {
      nx /= len;
      ny /= len;
      nz /= len;
    } else {
      nx = 0;
      ny = 0;
      nz = 1;
    }
    const o = ray.origin;
    const d = ray.direction;
    const hit: Intersection = {
      point: [o[0] + d[0] * t, o[1] + d[1] * t, o[2] + d[2] * t],
      normal: [nx, ny, nz],
      distance: t,
      meshIndex,
      triangleIndex: tri,
      expressId: piece.expressId,
      modelIndex: piece.modelIndex ?? 0,
      barycentricCoord: { u, v, w: 1 - u - v },
    };
    if (piece.geometryItemId !== undefined) hit.geometryItemId = piece.geometryItemId;
    const source = piece.sourceTriangleIndices;
    if (source && tri < source.length) hit.sourceTriangleIndex = source[tri]!;
    return hit;
  }
}
