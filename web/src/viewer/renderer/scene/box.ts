// Axis-aligned boxes in 64-bit floats, kept as six numbers while the scene works and turned into
// the shared `Box3` record only at its faces.

import type { Mat4 } from '../../math/mat4';
import type { Vec3 } from '../../math/vec3';
import type { Box3 } from '../../types';

/** [minX, minY, minZ, maxX, maxY, maxZ]; empty while min > max. */
export type Aabb = Float64Array;

export function emptyAabb(): Aabb {
  return new Float64Array([Infinity, Infinity, Infinity, -Infinity, -Infinity, -Infinity]);
}

export function isEmpty(b: Aabb): boolean {
  return !(b[0]! <= b[3]!);
}

export function growPoint(b: Aabb, x: number, y: number, z: number): void {
  // Non-finite points are skipped so one broken vertex cannot blow up the scene's bounds.
  if (!Number.isFinite(x) || !Number.isFinite(y) || !Number.isFinite(z)) return;
  if (x < b[0]!) b[0] = x;
  if (y < b[1]!) b[1] = y;
  if (z < b[2]!) b[2] = z;
  if (x > b[3]!) b[3] = x;
  if (y > b[4]!) b[4] = y;
  if (z > b[5]!) b[5] = z;
}

export function growBox(b: Aabb, o: Aabb): void {
  if (isEmpty(o)) return;
  growPoint(b, o[0]!, o[1]!, o[2]!);
  growPoint(b, o[3]!, o[4]!, o[5]!);
}

export function centre(b: Aabb): [number, number, number] {
  return [(b[0]! + b[3]!) / 2, (b[1]! + b[4]!) / 2, (b[2]! + b[5]!) / 2];
}

export function diagonal(b: Aabb): number {
  return isEmpty(b) ? 0 : Math.hypot(b[3]! - b[0]!, b[4]! - b[1]!, b[5]! - b[2]!);
}

export function toBox3(b: Aabb): Box3 {
  return {
    min: { x: b[0]!, y: b[1]!, z: b[2]! },
    max: { x: b[3]!, y: b[4]!, z: b[5]! },
  };
}

/** Grows `out` by the eight corners of `b` mapped through `map`. */
export function growMappedCorners(
  out: Aabb,
  b: Aabb,
  map: (x: number, y: number, z: number) => Vec3,
): void {
  if (isEmpty(b)) return;
  for (let i = 0; i < 8; i++) {
    const p = map(i & 1 ? b[3]! : b[0]!, i & 2 ? b[4]! : b[1]!, i & 4 ? b[5]! : b[2]!);
    growPoint(out, p[0], p[1], p[2]);
  }
}

/** The affine map of a column-major matrix, translation included. */
export function mat4Map(m: Mat4): (x: number, y: number, z: number) => Vec3 {
  return (x, y, z) => [
    m[0]! * x + m[4]! * y + m[8]! * z + m[12]!,
    m[1]! * x + m[5]! * y + m[9]! * z + m[13]!,
    m[2]! * x + m[6]! * y + m[10]! * z + m[14]!,
  ];
}
