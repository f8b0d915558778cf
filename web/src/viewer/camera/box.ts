// Box helpers of the camera code: the wire-shaped Box3 of the viewer records, read as tuples.

import type { Box3 } from '../types';
import type { Vec3 } from '../math/vec3';

export function boxMin(b: Box3): Vec3 {
  return [b.min.x, b.min.y, b.min.z];
}

export function boxMax(b: Box3): Vec3 {
  return [b.max.x, b.max.y, b.max.z];
}

/** Finite on every side and not inverted on any axis. */
export function isValidBox(b: Box3 | null | undefined): b is Box3 {
  if (!b) return false;
  const lo = boxMin(b);
  const hi = boxMax(b);
  for (let i = 0; i < 3; i++) {
    if (!Number.isFinite(lo[i]!) || !Number.isFinite(hi[i]!) || lo[i]! > hi[i]!) return false;
  }
  return true;
}

export function boxCenter(b: Box3): Vec3 {
  return [(b.min.x + b.max.x) / 2, (b.min.y + b.max.y) / 2, (b.min.z + b.max.z) / 2];
}

export function boxSize(b: Box3): Vec3 {
  return [b.max.x - b.min.x, b.max.y - b.min.y, b.max.z - b.min.z];
}

export function largestExtent(b: Box3): number {
  const s = boxSize(b);
  return Math.max(s[0], s[1], s[2]);
}

export function boxDiagonal(b: Box3): number {
  const s = boxSize(b);
  return Math.hypot(s[0], s[1], s[2]);
}

/** The union of the valid boxes given, or null when none is valid. */
export function unionBoxes(...boxes: (Box3 | null | undefined)[]): Box3 | null {
  let out: Box3 | null = null;
  for (const b of boxes) {
    if (!isValidBox(b)) continue;
    if (out === null) {
      out = { min: { ...b.min }, max: { ...b.max } };
      continue;
    }
    out.min.x = Math.min(out.min.x, b.min.x);
    out.min.y = Math.min(out.min.y, b.min.y);
    out.min.z = Math.min(out.min.z, b.min.z);
    out.max.x = Math.max(out.max.x, b.max.x);
    out.max.y = Math.max(out.max.y, b.max.y);
    out.max.z = Math.max(out.max.z, b.max.z);
  }
  return out;
}

/** The cube of half side `half` around `c`. */
export function cubeAround(c: Vec3, half: number): Box3 {
  return {
    min: { x: c[0] - half, y: c[1] - half, z: c[2] - half },
    max: { x: c[0] + half, y: c[1] + half, z: c[2] + half },
  };
}

/** The eight corners. */
export function boxCorners(b: Box3): Vec3[] {
  const out: Vec3[] = [];
  for (const x of [b.min.x, b.max.x])
    for (const y of [b.min.y, b.max.y]) for (const z of [b.min.z, b.max.z]) out.push([x, y, z]);
  return out;
}
