// Model placements: world = rotation · p + translation. Kept apart so bounds, pick pieces and
// instanced occurrences all place points the same way.

import type { Vec3 } from '../../math/vec3';
import type { ModelPlacement } from '../scene_contract';

export const IDENTITY_PLACEMENT: ModelPlacement = Object.freeze({
  translation: [0, 0, 0] as const,
  rotation: null,
});

export type PointMap = (x: number, y: number, z: number) => Vec3;

/** The full map of a placement (rotation with its own translation, then the translation). */
export function placementMap(p: ModelPlacement): PointMap {
  const [tx, ty, tz] = p.translation;
  const m = p.rotation;
  if (!m) return (x, y, z) => [x + tx, y + ty, z + tz];
  return (x, y, z) => [
    m[0]! * x + m[4]! * y + m[8]! * z + m[12]! + tx,
    m[1]! * x + m[5]! * y + m[9]! * z + m[13]! + ty,
    m[2]! * x + m[6]! * y + m[10]! * z + m[14]! + tz,
  ];
}

/** The linear part of a placement (what offsets between points go through), or null for none. */
export function placementLinear(p: ModelPlacement): PointMap | null {
  const m = p.rotation;
  if (!m) return null;
  return (x, y, z) => [
    m[0]! * x + m[4]! * y + m[8]! * z,
    m[1]! * x + m[5]! * y + m[9]! * z,
    m[2]! * x + m[6]! * y + m[10]! * z,
  ];
}

export function samePlacement(a: ModelPlacement, b: ModelPlacement): boolean {
  if (a.translation.some((v, i) => v !== b.translation[i])) return false;
  if (!a.rotation || !b.rotation) return a.rotation === b.rotation;
  return a.rotation.every((v, i) => v === b.rotation![i]);
}
