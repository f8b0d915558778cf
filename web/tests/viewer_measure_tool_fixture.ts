// A canvas for the measuring tool: pixel (x, y) looks at the world point (x / 100, y / 100, 0) on
// a wall facing +Z. The magnetic cast snaps to the corners and edges of a 2 × 1 m rectangle on
// that wall and keeps a held edge as the scene's caster does: within 2.5 × (1 + 0.5 × strength)
// times the snap radius of the held edge (r = 0.1 m here, 10 px).

import { AnnotationHistory } from '../src/viewer/measure/history';
import { MeasureStore } from '../src/viewer/measure/store';
import {
  MeasureTool,
  type EdgeLockInput,
  type FaceHit,
  type MagneticResult,
  type MeasureToolDeps,
} from '../src/viewer/measure/tool';
import type { Vec3 } from '../src/viewer/math/vec3';

export const R = 0.1;
const CORNERS: Vec3[] = [
  [0, 0, 0],
  [2, 0, 0],
  [2, 1, 0],
  [0, 1, 0],
];
export const EDGES: [Vec3, Vec3][] = CORNERS.map((c, i) => [c, CORNERS[(i + 1) % 4]!]);

export const world = (x: number, y: number): Vec3 => [x / 100, y / 100, 0];

function closest(p: Vec3, e: [Vec3, Vec3]): { point: Vec3; d: number } {
  const [a, b] = e;
  const d: Vec3 = [b[0] - a[0], b[1] - a[1], b[2] - a[2]];
  const dd = d[0] ** 2 + d[1] ** 2 + d[2] ** 2;
  const t = Math.max(0, Math.min(1, ((p[0] - a[0]) * d[0] + (p[1] - a[1]) * d[1]) / dd));
  const q: Vec3 = [a[0] + d[0] * t, a[1] + d[1] * t, 0];
  return { point: q, d: Math.hypot(p[0] - q[0], p[1] - q[1]) };
}

const RELEASED = { edge: null, shouldLock: false, shouldRelease: true };

/** The scene's magnetic snap over the rectangle, with the lock kept as the scene keeps it. */
export function rectangleSnap(x: number, y: number, lock: EdgeLockInput): MagneticResult {
  const p = world(x, y);
  const intersection: FaceHit = { point: p, normal: [0, 0, 1], expressId: 7 };
  if (lock.edge) {
    const held: [Vec3, Vec3] = [lock.edge.v0, lock.edge.v1];
    const c = closest(p, held);
    if (c.d <= R * 2.5 * (1 + 0.5 * lock.lockStrength)) {
      return {
        intersection,
        snapTarget: { type: 'edge', position: c.point, metadata: { vertices: held } },
        edgeLock: { edge: lock.edge, meshExpressId: 7, shouldLock: true, shouldRelease: false },
      };
    }
  }
  for (const corner of CORNERS) {
    if (Math.hypot(p[0] - corner[0], p[1] - corner[1]) < 0.02) {
      return {
        intersection,
        snapTarget: { type: 'vertex', position: corner },
        edgeLock: { ...RELEASED, shouldRelease: lock.edge !== null },
      };
    }
  }
  let best: { e: [Vec3, Vec3]; point: Vec3; d: number } | null = null;
  for (const e of EDGES) {
    const c = closest(p, e);
    if (c.d <= 3 * R && (!best || c.d < best.d)) best = { e, ...c };
  }
  if (!best) return { intersection, snapTarget: null, edgeLock: RELEASED };
  return {
    intersection,
    snapTarget: { type: 'edge', position: best.point, metadata: { vertices: best.e } },
    edgeLock: {
      edge: { v0: best.e[0], v1: best.e[1] },
      meshExpressId: 7,
      shouldLock: true,
      shouldRelease: false,
    },
  };
}

export function measureCanvas(overrides: Partial<MeasureToolDeps> = {}) {
  const history = new AnnotationHistory();
  const store = new MeasureStore(history);
  const frames: (() => void)[] = [];
  const locks: EdgeLockInput[] = [];
  let casts = 0;
  const tool = new MeasureTool({
    store,
    history,
    castMagnetic: (x, y, lock) => {
      casts++;
      locks.push(lock);
      return rectangleSnap(x, y, lock);
    },
    castFace: (x, y) => ({ point: world(x, y), normal: [0, 0, 1], expressId: 7 }),
    visibility: () => ({ hiddenIds: new Set(), isolatedIds: null }),
    requestFrame: (run) => frames.push(run),
    redraw: () => {},
    project: (p) => [p[0] * 100, p[1] * 100],
    ...overrides,
  });
  const flush = () => {
    for (const run of frames.splice(0)) run();
  };
  return { store, history, tool, flush, locks, casts: () => casts };
}
