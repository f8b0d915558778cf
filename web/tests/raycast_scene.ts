// A small scene and camera for the ray-casting tests: boxes (24 vertices, as mesh sources emit
// them with a normal per face, so welding matters), free triangle lists, and a pinhole camera
// that can be aimed so the canvas centre looks exactly at a world point.

import type { MeshPiece, ProjectionMode, Ray, RenderCamera, SceneView } from '../src/viewer/types';
import type { Vec3 } from '../src/viewer/math/vec3';
import { RaycastEngine } from '../src/viewer/raycast/engine';

export const CANVAS = { width: 300, height: 200 };
/** tan(fov / 2) = 0.5, so 20 px at distance d are d / 5 world units on a 200 px canvas. */
export const FOV = 2 * Math.atan(0.5);

export function boxPiece(
  expressId: number,
  min: Vec3,
  max: Vec3,
  extra: Partial<MeshPiece> = {},
): MeshPiece {
  const o = extra.origin ?? [0, 0, 0];
  const lo = [min[0] - o[0], min[1] - o[1], min[2] - o[2]];
  const hi = [max[0] - o[0], max[1] - o[1], max[2] - o[2]];
  const c = (i: number): Vec3 => [
    i & 1 ? hi[0]! : lo[0]!,
    i & 2 ? hi[1]! : lo[1]!,
    i & 4 ? hi[2]! : lo[2]!,
  ];
  // Faces as corner numbers, wound outward.
  const faces = [
    [0, 4, 6, 2],
    [1, 3, 7, 5],
    [0, 1, 5, 4],
    [2, 6, 7, 3],
    [0, 2, 3, 1],
    [4, 5, 7, 6],
  ];
  const positions: number[] = [];
  const indices: number[] = [];
  for (const f of faces) {
    const base = positions.length / 3;
    for (const i of f) positions.push(...c(i));
    indices.push(base, base + 1, base + 2, base, base + 2, base + 3);
  }
  return {
    expressId,
    modelIndex: 0,
    positions: new Float32Array(positions),
    indices: new Uint32Array(indices),
    ...extra,
  };
}

export function trianglesPiece(expressId: number, triangles: readonly Vec3[][]): MeshPiece {
  const positions = triangles.flat(1).flat();
  return {
    expressId,
    modelIndex: 0,
    positions: new Float32Array(positions),
    indices: Uint32Array.from({ length: positions.length / 3 }, (_, i) => i),
  };
}

/** One piece holding the triangles of several (all in world coordinates, no origin). */
export function joinPieces(expressId: number, pieces: readonly MeshPiece[]): MeshPiece {
  const positions: number[] = [];
  const indices: number[] = [];
  for (const p of pieces) {
    const base = positions.length / 3;
    positions.push(...p.positions);
    for (const i of p.indices) indices.push(base + i);
  }
  return {
    expressId,
    modelIndex: 0,
    positions: new Float32Array(positions),
    indices: new Uint32Array(indices),
  };
}

export class FakeScene implements SceneView {
  pickGeometryRevision = 1;
  constructor(public pieces: MeshPiece[] = []) {}
  pickPieces(): readonly MeshPiece[] {
    return this.pieces;
  }
  bounds() {
    return null;
  }
  entityBounds() {
    return null;
  }
  entityIds(): ReadonlySet<number> {
    return new Set(this.pieces.map((p) => p.expressId));
  }
  meshCount(): number {
    return this.pieces.length;
  }
  triangleCount(): number {
    return this.pieces.reduce((n, p) => n + p.indices.length / 3, 0);
  }
}

const norm = (v: Vec3): Vec3 => {
  const l = Math.hypot(...v);
  return [v[0] / l, v[1] / l, v[2] / l];
};
const crossV = (a: Vec3, b: Vec3): Vec3 => [
  a[1] * b[2] - a[2] * b[1],
  a[2] * b[0] - a[0] * b[2],
  a[0] * b[1] - a[1] * b[0],
];

export class FakeCamera implements RenderCamera {
  position: Vec3 = [0, 0, 10];
  target: Vec3 = [0, 0, 0];
  up: Vec3 = [0, 1, 0];
  mode: ProjectionMode = 'perspective';
  orthoSize = 5;
  getPosition = () => this.position;
  getTarget = () => this.target;
  getUp = () => this.up;
  getFOV = () => FOV;
  getAspect = () => CANVAS.width / CANVAS.height;
  getProjectionMode = () => this.mode;
  getOrthoSize = () => this.orthoSize;
  setAspect() {}
  setPose(position: Vec3, target: Vec3, up?: Vec3) {
    this.position = position;
    this.target = target;
    if (up) this.up = up;
  }
  getRelativeViewProjection = () => null;
  getDepthRange = () => ({ near: 0.1, far: 1000 });
  projectToScreen = () => null;
  update = () => false;
  setSceneBounds() {}
  frameBounds() {}
  unprojectToRay(x: number, y: number, width: number, height: number): Ray {
    const f = norm([
      this.target[0] - this.position[0],
      this.target[1] - this.position[1],
      this.target[2] - this.position[2],
    ]);
    const helper: Vec3 = Math.abs(f[1]) > 0.99 ? [0, 0, -1] : this.up;
    const r = norm(crossV(f, helper));
    const u = crossV(r, f);
    const nx = (2 * x) / width - 1;
    const ny = 1 - (2 * y) / height;
    const aspect = width / height;
    if (this.mode === 'orthographic') {
      const h = this.orthoSize;
      const origin: Vec3 = [0, 1, 2].map(
        (k) => this.position[k]! + r[k]! * nx * h * aspect + u[k]! * ny * h,
      ) as unknown as Vec3;
      return { origin, direction: f };
    }
    const t = Math.tan(FOV / 2);
    const d = norm(
      [0, 1, 2].map((k) => f[k]! + r[k]! * nx * t * aspect + u[k]! * ny * t) as unknown as Vec3,
    );
    return { origin: this.position, direction: d };
  }
}

/** An engine over a fake scene and camera on a 300 × 200 canvas. */
export function makeEngine(pieces: MeshPiece[] = []) {
  const scene = new FakeScene(pieces);
  const camera = new FakeCamera();
  const canvas = { ...CANVAS };
  const engine = new RaycastEngine({ scene, camera, canvasSize: () => canvas });
  /** Puts the eye at `eye` looking at `point`, so the canvas centre casts through it. */
  const aim = (eye: Vec3, point: Vec3) => camera.setPose(eye, point);
  const centre = { x: CANVAS.width / 2, y: CANVAS.height / 2 };
  return { scene, camera, canvas, engine, aim, centre };
}

/** A small deterministic generator for tables of random cases. */
export function seeded(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
