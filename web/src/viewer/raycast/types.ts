// Records of scene ray casting and snapping: the hit, the snap target, the edge lock the caller
// holds between cursor moves, and the options of a cast.

import type { Vec3 } from '../math/vec3';
import type { ClipState } from './clip';

export interface Intersection {
  point: Vec3;
  /** Unit normal of the hit triangle, (v1 − v0) × (v2 − v0); (0, 0, 1) when degenerate. */
  normal: Vec3;
  distance: number;
  /** Index into the candidate list of the cast. */
  meshIndex: number;
  triangleIndex: number;
  expressId: number;
  modelIndex: number;
  geometryItemId?: number;
  sourceTriangleIndex?: number;
  barycentricCoord: { u: number; v: number; w: number };
}

export type SnapType = 'vertex' | 'edge' | 'face' | 'face_center' | 'point_cloud';

export interface SnapTarget {
  type: SnapType;
  position: Vec3;
  expressId: number;
  /** 0 to 1. */
  confidence: number;
  /** Faces only. */
  normal?: Vec3;
  metadata?: { vertices?: [Vec3, Vec3]; edgeIndex?: number; faceIndex?: number };
}

export interface LockedEdge {
  v0: Vec3;
  v1: Vec3;
}

/** What the caller keeps between casts. */
export interface EdgeLockInput {
  edge: LockedEdge | null;
  meshExpressId: number | null;
  lockStrength: number;
}

export interface EdgeLockResult {
  edge: LockedEdge | null;
  meshExpressId: number | null;
  /** Parameter 0..1 on the edge. */
  edgeT: number;
  shouldLock: boolean;
  shouldRelease: boolean;
  isCorner: boolean;
  cornerValence: number;
}

export const RELEASED_EDGE_LOCK: Readonly<EdgeLockResult> = Object.freeze({
  edge: null,
  meshExpressId: null,
  edgeT: 0,
  shouldLock: false,
  shouldRelease: true,
  isCorner: false,
  cornerValence: 0,
});

export const NO_EDGE_LOCK: Readonly<EdgeLockInput> = Object.freeze({
  edge: null,
  meshExpressId: null,
  lockStrength: 0,
});

export function releasedLock(): EdgeLockResult {
  return { ...RELEASED_EDGE_LOCK };
}

export interface SnapOptions {
  snapToVertices?: boolean;
  snapToEdges?: boolean;
  snapToFaces?: boolean;
  /** CSS pixels; 20 when absent. */
  screenSnapRadius?: number;
  /** Unset, it follows the other snaps: on when any of them is. */
  snapToPointClouds?: boolean;
}

export interface ResolvedSnapOptions {
  snapToVertices: boolean;
  snapToEdges: boolean;
  snapToFaces: boolean;
  screenSnapRadius: number;
  snapToPointClouds: boolean;
}

export function resolveSnapOptions(o: SnapOptions | undefined): ResolvedSnapOptions {
  const snapToVertices = o?.snapToVertices ?? true;
  const snapToEdges = o?.snapToEdges ?? true;
  const snapToFaces = o?.snapToFaces ?? true;
  return {
    snapToVertices,
    snapToEdges,
    snapToFaces,
    screenSnapRadius: o?.screenSnapRadius ?? 20,
    snapToPointClouds: o?.snapToPointClouds ?? (snapToVertices || snapToEdges || snapToFaces),
  };
}

export interface RaycastOptions {
  hiddenIds?: ReadonlySet<number>;
  isolatedIds?: ReadonlySet<number> | null;
  /** The renderer's active section planes and clip box. */
  clip?: ClipState | null;
  snapOptions?: SnapOptions;
}

export interface RaycastResult {
  intersection: Intersection;
  snap: SnapTarget | null;
}

export interface MagneticResult {
  intersection: Intersection | null;
  snapTarget: SnapTarget | null;
  edgeLock: EdgeLockResult;
}
