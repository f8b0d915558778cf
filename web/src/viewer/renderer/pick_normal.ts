// The normal of a GPU pick. The pick target names the entity and its depth gives the point, but
// neither says which way the surface faces, so the normal comes from the entity's own triangles on
// the CPU: the pick pixel's ray is cast against them (with the active cut), and when the ray slips
// past them (a silhouette pixel, a triangle too small for the triangle test) the triangle nearest
// the depth point serves. The normal follows the scene ray cast's rule: (v1 − v0) × (v2 − v0) at
// unit length, (0, 0, 1) when the triangle has no area; it is not turned toward the camera (the
// tools that need a facing normal turn it themselves).

import type { ClipResolver } from '../raycast/clip';
import { Raycaster } from '../raycast/raycaster';
import type { Vec3 } from '../math/vec3';
import type { MeshPiece, Ray } from '../types';

/** The normal a triangle without area reports. */
export const DEGENERATE_NORMAL: Vec3 = [0, 0, 1];

/** Unit (v1 − v0) × (v2 − v0) of a triangle of a piece, or null when it has no area. */
function triangleNormalOrNull(pos: Float32Array, i0: number, i1: number, i2: number): Vec3 | null {
  const a = 3 * i0;
  const b = 3 * i1;
  const c = 3 * i2;
  const e1x = pos[b]! - pos[a]!;
  const e1y = pos[b + 1]! - pos[a + 1]!;
  const e1z = pos[b + 2]! - pos[a + 2]!;
  const e2x = pos[c]! - pos[a]!;
  const e2y = pos[c + 1]! - pos[a + 1]!;
  const e2z = pos[c + 2]! - pos[a + 2]!;
  const nx = e1y * e2z - e1z * e2y;
  const ny = e1z * e2x - e1x * e2z;
  const nz = e1x * e2y - e1y * e2x;
  const len = Math.hypot(nx, ny, nz);
  return len > 0 && Number.isFinite(len) ? [nx / len, ny / len, nz / len] : null;
}

/** Squared distance from p to the segment a–b. */
function segmentDistanceSq(p: Vec3, a: Vec3, b: Vec3): number {
  const ab: Vec3 = [b[0] - a[0], b[1] - a[1], b[2] - a[2]];
  const ap: Vec3 = [p[0] - a[0], p[1] - a[1], p[2] - a[2]];
  const len = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
  const t =
    len > 0 ? Math.min(1, Math.max(0, (ap[0] * ab[0] + ap[1] * ab[1] + ap[2] * ab[2]) / len)) : 0;
  const dx = ap[0] - ab[0] * t;
  const dy = ap[1] - ab[1] * t;
  const dz = ap[2] - ab[2] * t;
  return dx * dx + dy * dy + dz * dz;
}

/** Squared distance from p to a triangle: to its plane inside it, else to its nearest edge. A
 * triangle without area is only its edges. */
function triangleDistanceSq(p: Vec3, a: Vec3, b: Vec3, c: Vec3, n: Vec3 | null): number {
  if (n) {
    const d = (p[0] - a[0]) * n[0] + (p[1] - a[1]) * n[1] + (p[2] - a[2]) * n[2];
    const q: Vec3 = [p[0] - n[0] * d, p[1] - n[1] * d, p[2] - n[2] * d];
    // q is inside when it lies on the inner side of all three edges (same sense as n).
    const inside = [
      [a, b],
      [b, c],
      [c, a],
    ].every(([u, v]) => {
      const e: Vec3 = [v![0] - u![0], v![1] - u![1], v![2] - u![2]];
      const w: Vec3 = [q[0] - u![0], q[1] - u![1], q[2] - u![2]];
      const cx = e[1] * w[2] - e[2] * w[1];
      const cy = e[2] * w[0] - e[0] * w[2];
      const cz = e[0] * w[1] - e[1] * w[0];
      return cx * n[0] + cy * n[1] + cz * n[2] >= 0;
    });
    if (inside) return d * d;
  }
  return Math.min(
    segmentDistanceSq(p, a, b),
    segmentDistanceSq(p, b, c),
    segmentDistanceSq(p, c, a),
  );
}

/** The normal of the triangle of `pieces` nearest the world point, within `tolerance`; a
 * triangle with area wins over one without at the same reach. */
function nearestTriangleNormal(
  pieces: readonly MeshPiece[],
  point: Vec3,
  tolerance: number,
): Vec3 | null {
  const reach = tolerance * tolerance;
  let best: { d: number; n: Vec3 } | null = null;
  let bestFlat = Infinity;
  for (const piece of pieces) {
    const pos = piece.positions;
    const idx = piece.indices;
    const count = Math.floor(pos.length / 3);
    const o = piece.origin ?? [0, 0, 0];
    const p: Vec3 = [point[0] - o[0], point[1] - o[1], point[2] - o[2]];
    const at = (i: number): Vec3 => [pos[3 * i]!, pos[3 * i + 1]!, pos[3 * i + 2]!];
    for (let t = 0; t + 2 < idx.length; t += 3) {
      const i0 = idx[t]!;
      const i1 = idx[t + 1]!;
      const i2 = idx[t + 2]!;
      if (i0 >= count || i1 >= count || i2 >= count) continue;
      const n = triangleNormalOrNull(pos, i0, i1, i2);
      const d = triangleDistanceSq(p, at(i0), at(i1), at(i2), n);
      if (!(d <= reach)) continue;
      if (n) {
        if (!best || d < best.d) best = { d, n };
      } else {
        bestFlat = Math.min(bestFlat, d);
      }
    }
  }
  if (best) return best.n;
  return bestFlat <= reach ? DEGENERATE_NORMAL : null;
}

const raycaster = new Raycaster();

/**
 * The surface normal at a picked point of one entity.
 * @param pieces the entity's pick pieces (world coordinates)
 * @param ray the pick pixel's ray, from its near end toward the depth point
 * @param point the world point from the pick's depth sample
 * @param tolerance how far (world units) the CPU's answer may lie from the depth point
 * @param clip the active cut, so a removed front face does not answer for the one behind it
 */
export function pickNormal(
  pieces: readonly MeshPiece[],
  ray: Ray,
  point: Vec3,
  tolerance: number,
  clip: ClipResolver | null,
): Vec3 | null {
  if (pieces.length === 0) return null;
  const reach = Math.hypot(
    point[0] - ray.origin[0],
    point[1] - ray.origin[1],
    point[2] - ray.origin[2],
  );
  const hit = raycaster.intersect(ray, pieces, { clip, maxDistance: reach + tolerance });
  if (hit && hit.distance >= reach - tolerance) return hit.normal;
  return nearestTriangleNormal(pieces, point, tolerance);
}

/** The pick pieces of each entity, rebuilt when the scene's piece list changes. */
export class EntityPieces {
  private source: readonly MeshPiece[] | null = null;
  private revision = -1;
  private byEntity = new Map<string, MeshPiece[]>();

  of(
    scene: { readonly pickGeometryRevision: number; pickPieces(): readonly MeshPiece[] },
    expressId: number,
    modelIndex: number,
  ): readonly MeshPiece[] {
    const list = scene.pickPieces();
    if (list !== this.source || scene.pickGeometryRevision !== this.revision) {
      this.source = list;
      this.revision = scene.pickGeometryRevision;
      this.byEntity = new Map();
      for (const p of list) {
        const key = `${p.expressId}:${p.modelIndex}`;
        const pieces = this.byEntity.get(key);
        if (pieces) pieces.push(p);
        else this.byEntity.set(key, [p]);
      }
    }
    return this.byEntity.get(`${expressId}:${modelIndex}`) ?? [];
  }

  clear(): void {
    this.source = null;
    this.byEntity = new Map();
  }
}
