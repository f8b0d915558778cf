// Pick values as the pick pass writes them: one u32 per fragment. Meshes carry their scene mesh
// number + 1 in the vertex data, instanced occurrences (1 << 30) | express id, point-cloud points
// (1 << 31) | express id; 0 is the cleared target.

export const POINT_PICK_BIT = 0x80000000;
export const INSTANCE_PICK_BIT = 0x40000000;
/** The largest express id an instanced occurrence can carry (bits 0-29). */
export const INSTANCE_ID_MASK = 0x3fffffff;
/** The largest express id a point can carry (bits 0-30). */
export const POINT_ID_MASK = 0x7fffffff;
/** Pick values of textured meshes: the top of the mesh range, below bit 30. */
export const TEXTURED_PICK_COUNT = 0x1000000;
export const TEXTURED_PICK_FIRST = INSTANCE_PICK_BIT - TEXTURED_PICK_COUNT;
/** Mesh numbers stay below the textured range, so their pick value never reads as a textured
 * mesh's or an occurrence's. */
export const MAX_MESH_NUMBER = TEXTURED_PICK_FIRST - 2;

export type DecodedPickId =
  | { kind: 'mesh'; meshNumber: number }
  | { kind: 'instance'; expressId: number }
  | { kind: 'point'; expressId: number };

/** What a raw pick value names, before the scene looks up whose it is; null for nothing. */
export function decodePickId(value: number): DecodedPickId | null {
  const v = value >>> 0;
  if (v === 0) return null;
  if (v >= POINT_PICK_BIT) return { kind: 'point', expressId: v & POINT_ID_MASK };
  if (v & INSTANCE_PICK_BIT) return { kind: 'instance', expressId: v & INSTANCE_ID_MASK };
  return { kind: 'mesh', meshNumber: v - 1 };
}

export function meshPickValue(meshNumber: number): number {
  return meshNumber + 1;
}

/** The value an instanced occurrence writes; ids above bits 0-29 cannot be told apart. */
export function instancePickValue(expressId: number): number {
  return (INSTANCE_PICK_BIT | (expressId & INSTANCE_ID_MASK)) >>> 0;
}

export function pointPickValue(expressId: number): number {
  return (POINT_PICK_BIT | (expressId & POINT_ID_MASK)) >>> 0;
}
