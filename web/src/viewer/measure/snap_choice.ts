// How a snapped ray-cast target becomes a measuring point: edge ends and midpoints win near them,
// a held edge grows "stickier" the longer the cursor stays on it, and Shift keeps the next point
// on the dominant axis from the last one.

import { dot, lerp, midpoint, sub, type Vec3 } from '../math/vec3';

export type PointKind = 'vertex' | 'mid' | 'edge' | 'point' | 'free' | 'axis';

export interface EdgeLock {
  edge: [Vec3, Vec3] | null;
  entity: number | null;
  strength: number;
}

export const RELEASED_LOCK: EdgeLock = { edge: null, entity: null, strength: 0 };

function sameEdge(a: [Vec3, Vec3], b: [Vec3, Vec3]): boolean {
  const near = (p: Vec3, q: Vec3) => p.every((v, k) => Math.abs(v - q[k]!) <= 1e-4);
  return (near(a[0], b[0]) && near(a[1], b[1])) || (near(a[0], b[1]) && near(a[1], b[0]));
}

/** The lock after a cast: released, held again (+0.1 up to 1.5) or a new edge at 0.5. */
export function nextEdgeLock(
  held: EdgeLock,
  cast: { released: boolean; edge: [Vec3, Vec3] | null; entity: number | null },
): EdgeLock {
  if (cast.released || !cast.edge) return RELEASED_LOCK;
  if (held.edge && sameEdge(held.edge, cast.edge)) {
    return { edge: held.edge, entity: cast.entity, strength: Math.min(1.5, held.strength + 0.1) };
  }
  return { edge: cast.edge, entity: cast.entity, strength: 0.5 };
}

export interface SnapTarget {
  type: 'vertex' | 'edge' | 'point_cloud' | 'face' | 'none';
  point: Vec3;
  edge?: [Vec3, Vec3];
}

export interface MeasurePoint {
  point: Vec3;
  kind: PointKind;
  edge?: [Vec3, Vec3];
}

/** The measuring point of a cast target; `hit` is the plain hit when nothing snapped. */
export function classifyTarget(target: SnapTarget | null, hit: Vec3 | null): MeasurePoint | null {
  if (!target || target.type === 'none' || target.type === 'face') {
    return hit ? { point: hit, kind: 'free' } : null;
  }
  if (target.type === 'vertex') return { point: target.point, kind: 'vertex' };
  if (target.type === 'point_cloud') return { point: target.point, kind: 'point' };
  const edge = target.edge;
  if (!edge) return { point: target.point, kind: 'edge' };
  const d = sub(edge[1], edge[0]);
  const dd = dot(d, d);
  const t = dd > 0 ? Math.min(1, Math.max(0, dot(sub(target.point, edge[0]), d) / dd)) : 0;
  if (t < 0.18) return { point: edge[0], kind: 'vertex', edge };
  if (t > 0.82) return { point: edge[1], kind: 'vertex', edge };
  if (Math.abs(t - 0.5) <= 0.12) return { point: midpoint(edge[0], edge[1]), kind: 'mid', edge };
  return { point: lerp(edge[0], edge[1], t), kind: 'edge', edge };
}

/** With Shift: the candidate on the dominant axis from the last point (ties prefer x, then y). */
export function constrainToAxis(
  candidate: Vec3,
  last: Vec3,
): { point: Vec3; axis: 'x' | 'y' | 'z' } {
  const diff = [0, 1, 2].map((k) => Math.abs(candidate[k]! - last[k]!));
  let k = 0;
  if (diff[1]! > diff[k]!) k = 1;
  if (diff[2]! > diff[k]!) k = 2;
  const point = [...last] as [number, number, number];
  point[k] = candidate[k]!;
  return { point, axis: (['x', 'y', 'z'] as const)[k]! };
}

/** The snap marker's caption next to the cursor (translation key), none for a free point. */
export function snapCaptionKey(kind: PointKind): string | null {
  switch (kind) {
    case 'vertex':
      return 'canvas.measure.snapCorner';
    case 'mid':
      return 'canvas.measure.snapMidpoint';
    case 'edge':
      return 'canvas.measure.snapEdge';
    case 'point':
      return 'canvas.measure.snapScanPoint';
    default:
      return null;
  }
}
