// A small scene for walking tests: axis-aligned boxes with IFC types, and a world ray caster over
// them that behaves as the scene's does (nearest hit, face normal, distance along the ray).

import type { Vec3 } from '../src/viewer/math/vec3';
import type { Box3, RayHit, WorldRayCaster } from '../src/viewer/types';

export interface WorldBox {
  id: number;
  type: string;
  min: Vec3;
  max: Vec3;
}

export class BoxWorld {
  readonly boxes: WorldBox[] = [];
  casts = 0;

  add(type: string, min: Vec3, max: Vec3): number {
    const id = this.boxes.length + 1;
    this.boxes.push({ id, type, min, max });
    return id;
  }

  typeOf = (id: number): string | undefined => this.boxes.find((b) => b.id === id)?.type;

  bounds = (): Box3 | null => {
    if (this.boxes.length === 0) return null;
    const lo = [Infinity, Infinity, Infinity];
    const hi = [-Infinity, -Infinity, -Infinity];
    for (const b of this.boxes) {
      for (let k = 0; k < 3; k++) {
        lo[k] = Math.min(lo[k]!, b.min[k]!);
        hi[k] = Math.max(hi[k]!, b.max[k]!);
      }
    }
    return { min: { x: lo[0]!, y: lo[1]!, z: lo[2]! }, max: { x: hi[0]!, y: hi[1]!, z: hi[2]! } };
  };

  cast: WorldRayCaster = (ray, maxDistance) => {
    this.casts++;
    let best: RayHit | null = null;
    for (const b of this.boxes) {
      const hit = rayBox(ray.origin, ray.direction, b);
      if (hit && hit.distance <= maxDistance && (!best || hit.distance < best.distance)) best = hit;
    }
    return best;
  };
}

/** The first surface of the box along the ray (its far side when the ray starts inside). */
function rayBox(o: Vec3, d: Vec3, b: WorldBox): RayHit | null {
  let tNear = -Infinity;
  let tFar = Infinity;
  let nearAxis = -1;
  let farAxis = -1;
  for (let k = 0; k < 3; k++) {
    if (Math.abs(d[k]!) < 1e-12) {
      if (o[k]! < b.min[k]! || o[k]! > b.max[k]!) return null;
      continue;
    }
    let t1 = (b.min[k]! - o[k]!) / d[k]!;
    let t2 = (b.max[k]! - o[k]!) / d[k]!;
    if (t1 > t2) [t1, t2] = [t2, t1];
    if (t1 > tNear) {
      tNear = t1;
      nearAxis = k;
    }
    if (t2 < tFar) {
      tFar = t2;
      farAxis = k;
    }
  }
  if (tNear > tFar || tFar < 1e-7) return null;
  const inside = tNear < 1e-7;
  const t = inside ? tFar : tNear;
  const axis = inside ? farAxis : nearAxis;
  if (axis < 0) return null;
  const normal: [number, number, number] = [0, 0, 0];
  normal[axis] = d[axis]! > 0 ? -1 : 1;
  const point: Vec3 = [o[0] + d[0] * t, o[1] + d[1] * t, o[2] + d[2] * t];
  return { point, normal, distance: t, expressId: b.id, modelIndex: 0 };
}
