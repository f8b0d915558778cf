// The seam to point-cloud snapping: indexed point sets come from a provider, and the nearest point
// along the ray takes over from the mesh target when it lies clearly in front of the surface. The
// spatial index itself belongs to the point-cloud store.

import { invert, transformPoint, type Mat4 } from '../math/mat4';
import type { Vec3 } from '../math/vec3';
import type { Ray } from '../types';

export interface PointRayQuery {
  origin: Vec3;
  /** Unit length. */
  direction: Vec3;
  /** Points whose projection on the ray lies beyond this are not wanted. */
  maxDistance: number;
  /** Largest distance from the ray at which a point counts, at a projection distance. */
  radiusAt(distance: number): number;
  /** Whether a point (in the query's frame) with its classification may be returned. */
  accept(point: Vec3, classification: number): boolean;
}

/** The spatial index of one point set, as the point-cloud store fills it. */
export interface PointCloudSpatialIndex {
  readonly pointCount: number;
  /** The accepted point nearest along the ray, with its projection distance. */
  raycast(query: PointRayQuery): { point: Vec3; distance: number } | null;
}

export interface PointCloudSet {
  expressId: number;
  modelIndex: number;
  index: PointCloudSpatialIndex;
  /** The set's placement, else its model matrix; null for the identity. */
  model: Mat4 | null;
  /** Bit c & 31 of word c >> 5 lets class c through. */
  classMask?: Uint32Array | null;
}

export type PointCloudProvider = () => readonly PointCloudSet[];

/** A class passes with no mask, when the mask has no word for it, or when its bit is set. */
export function classPasses(mask: Uint32Array | null | undefined, c: number): boolean {
  if (!mask) return true;
  const word = c >> 5;
  if (word >= mask.length) return true;
  return ((mask[word]! >>> (c & 31)) & 1) === 1;
}

/** The placement to search a set in its own frame, or null when the world frame will do. */
export function setFrame(model: Mat4 | null): { model: Mat4; inverse: Mat4; scale: number } | null {
  if (!model) return null;
  let identity = true;
  for (let i = 0; i < 16; i++) {
    const want = i % 5 === 0 ? 1 : 0;
    if (Math.abs(model[i]! - want) > 1e-6) identity = false;
  }
  if (identity) return null;
  const m = model;
  const det =
    m[0]! * (m[5]! * m[10]! - m[9]! * m[6]!) -
    m[4]! * (m[1]! * m[10]! - m[9]! * m[2]!) +
    m[8]! * (m[1]! * m[6]! - m[5]! * m[2]!);
  if (!(Math.abs(det) > 1e-18)) return null;
  const inverse = invert(model);
  if (!inverse) return null;
  const col = (c: number) => Math.hypot(m[4 * c]!, m[4 * c + 1]!, m[4 * c + 2]!);
  return { model, inverse, scale: (col(0) + col(1) + col(2)) / 3 };
}

export interface PointHit {
  point: Vec3;
  distance: number;
  expressId: number;
  modelIndex: number;
}

/** The nearest accepted point over all sets along a world ray, within `limit`. */
export function nearestPoint(
  ray: Ray,
  sets: readonly PointCloudSet[],
  limit: number,
  radiusAt: (distance: number) => number,
  visible: (expressId: number) => boolean,
  keeps: (world: Vec3, expressId: number) => boolean,
): PointHit | null {
  let best: PointHit | null = null;
  for (const set of sets) {
    if (set.index.pointCount <= 0 || !visible(set.expressId)) continue;
    const frame = setFrame(set.model);
    const bound = best ? Math.min(limit, best.distance) : limit;
    const mask = set.classMask;
    let hit: { point: Vec3; distance: number } | null;
    if (!frame) {
      hit = set.index.raycast({
        origin: ray.origin,
        direction: ray.direction,
        maxDistance: bound,
        radiusAt,
        accept: (p, c) => classPasses(mask, c) && keeps(p, set.expressId),
      });
    } else {
      const o = transformPoint(frame.inverse, ray.origin);
      const far = transformPoint(frame.inverse, [
        ray.origin[0] + ray.direction[0],
        ray.origin[1] + ray.direction[1],
        ray.origin[2] + ray.direction[2],
      ]);
      const d: Vec3 = [far[0] - o[0], far[1] - o[1], far[2] - o[2]];
      const len = Math.hypot(d[0], d[1], d[2]);
      if (!(len > 0)) continue;
      const s = frame.scale;
      const local = set.index.raycast({
        origin: o,
        direction: [d[0] / len, d[1] / len, d[2] / len],
        maxDistance: bound / s,
        radiusAt: (dist) => radiusAt(dist * s) / s,
        accept: (p, c) =>
          classPasses(mask, c) && keeps(transformPoint(frame.model, p), set.expressId),
      });
      hit = local
        ? { point: transformPoint(frame.model, local.point), distance: local.distance * s }
        : null;
    }
    if (hit && hit.distance <= bound && (!best || hit.distance < best.distance)) {
      best = { ...hit, expressId: set.expressId, modelIndex: set.modelIndex };
    }
  }
  return best;
}
