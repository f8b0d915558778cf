// A small scene for walking tests: axis-aligned boxes with IFC types, and a world ray caster over
// them that behaves as the scene's does (nearest hit, face normal, distance along the ray).

import type { Vec3 } from '../src/viewer/math/vec3';
import type { Box3, MeshPiece, RayHit, WorldRayCaster } from '../src/viewer/types';

export interface WorldBox {
  id: number;
  type: string;
  min: Vec3;
  max: Vec3;
}

export class BoxWorld {
  readonly boxes: WorldBox[] = [];
  casts = 0;
  /** Goes up with every box added, as a scene's pick geometry revision does. */
  pickGeometryRevision = 0;

  add(type: string, min: Vec3, max: Vec3): number {
    this.pickGeometryRevision++;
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

  /** The boxes as the scene's pick pieces: twelve triangles each, placed by an origin. */
  pieces = (): MeshPiece[] => this.boxes.map(boxPiece);
  pickPieces = this.pieces;
  meshCount = (): number => this.boxes.length;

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

/** A box as a mesh piece, its corners relative to its min corner, which is the piece's origin. */
function boxPiece(b: WorldBox): MeshPiece {
  const s = [b.max[0] - b.min[0], b.max[1] - b.min[1], b.max[2] - b.min[2]];
  const positions = new Float32Array(24);
  for (let i = 0; i < 8; i++) {
    positions[i * 3] = i & 1 ? s[0]! : 0;
    positions[i * 3 + 1] = i & 2 ? s[1]! : 0;
    positions[i * 3 + 2] = i & 4 ? s[2]! : 0;
  }
  // Two triangles per face, corners numbered by bits x = 1, y = 2, z = 4.
  const quads = [
    [0, 2, 6, 4],
    [1, 5, 7, 3],
    [0, 4, 5, 1],
    [2, 3, 7, 6],
    [0, 1, 3, 2],
    [4, 6, 7, 5],
  ];
  const indices = new Uint32Array(quads.flatMap(([a, b, c, d]) => [a!, b!, c!, a!, c!, d!]));
  return { expressId: b.id, modelIndex: 0, positions, indices, origin: [...b.min] };
}
