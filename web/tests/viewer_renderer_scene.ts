// A small scene and a fixed camera for the renderer's checks: one batch per mesh, no chunking,
// no partial batches; enough of the scene contract to draw, pick and cut boxes.

import { lookAt, multiply, orthographic, perspective, type Mat4 } from '../src/viewer/math/mat4';
import type { Vec3 } from '../src/viewer/math/vec3';
import {
  FLAT_VERTEX_STRIDE,
  type Batch,
  type BatchDraw,
  type InstancedDrawable,
  type ModelPlacement,
  type SceneStore,
  type VisibilityInput,
} from '../src/viewer/renderer/scene_contract';
import type {
  Box3,
  DecodedInstancedShard,
  MeshData,
  MeshPiece,
  ProjectionMode,
  Ray,
  RenderCamera,
  Rgba,
} from '../src/viewer/types';

/** An axis-aligned box mesh with flat normals, centred at `center` (relative to `origin`). */
export function boxMesh(
  expressId: number,
  center: Vec3,
  size: Vec3,
  color: Rgba,
  origin?: [number, number, number],
): MeshData {
  const positions: number[] = [];
  const normals: number[] = [];
  const indices: number[] = [];
  const h = size.map((s) => s / 2);
  const faces: [Vec3, Vec3, Vec3][] = [
    [
      [1, 0, 0],
      [0, 1, 0],
      [0, 0, 1],
    ],
    [
      [-1, 0, 0],
      [0, 0, 1],
      [0, 1, 0],
    ],
    [
      [0, 1, 0],
      [0, 0, 1],
      [1, 0, 0],
    ],
    [
      [0, -1, 0],
      [1, 0, 0],
      [0, 0, 1],
    ],
    [
      [0, 0, 1],
      [1, 0, 0],
      [0, 1, 0],
    ],
    [
      [0, 0, -1],
      [0, 1, 0],
      [1, 0, 0],
    ],
  ];
  for (const [n, u, v] of faces) {
    const base = positions.length / 3;
    for (const [a, b] of [
      [-1, -1],
      [1, -1],
      [1, 1],
      [-1, 1],
    ] as const) {
      for (let k = 0; k < 3; k++) {
        positions.push(center[k]! + (n[k]! + u[k]! * a + v[k]! * b) * h[k]!);
        normals.push(n[k]!);
      }
    }
    indices.push(base, base + 1, base + 2, base, base + 2, base + 3);
  }
  const mesh: MeshData = {
    expressId,
    positions: Float32Array.from(positions),
    normals: Float32Array.from(normals),
    indices: Uint32Array.from(indices),
    color,
  };
  if (origin) mesh.origin = origin;
  return mesh;
}

interface Entry {
  mesh: MeshData;
  number: number;
  batch: Batch;
}

export class TestScene implements SceneStore {
  batchRevision = 0;
  colorGeneration = 0;
  pickGeometryRevision = 0;
  private entries: Entry[] = [];
  private removed: number[] = [];
  private nextUid = 1;
  private nextNumber = 0;
  private byNumber = new Map<number, Entry>();
  private instancedList: InstancedDrawable[] = [];
  private colors = new Map<number, Rgba>();
  private translations = new Map<number, Vec3>();
  private rotations = new Map<number, Mat4 | null>();
  quantized = false;

  batches(): readonly Batch[] {
    return this.entries.map((e) => e.batch);
  }
  instanced(): readonly InstancedDrawable[] {
    return this.instancedList;
  }
  visibleDraws(input: VisibilityInput): BatchDraw[] {
    const out: BatchDraw[] = [];
    for (const e of this.entries) {
      const id = e.mesh.expressId;
      if (input.hiddenIds?.has(id)) continue;
      if (input.isolatedIds && !input.isolatedIds.has(id)) continue;
      let alpha = e.batch.color[3];
      let ghost = false;
      const o = input.transparencyOverrides?.get(id);
      if (o !== undefined) alpha = o;
      else if (
        input.ghostExceptIds &&
        !input.ghostExceptIds.has(id) &&
        !input.selectedIds?.has(id)
      ) {
        alpha = input.ghostAlpha ?? 0.15;
        ghost = true;
      }
      out.push({ batch: e.batch, partial: null, alpha, transparent: ghost || alpha < 0.99, ghost });
    }
    return out;
  }
  placement(modelIndex: number): ModelPlacement {
    return {
      translation: this.translations.get(modelIndex) ?? [0, 0, 0],
      rotation: this.rotations.get(modelIndex) ?? null,
    };
  }
  entityColor(id: number): Rgba | null {
    return this.colors.get(id) ?? null;
  }
  takeRemovedBatchUids(): number[] {
    const r = this.removed;
    this.removed = [];
    return r;
  }
  decodePick(
    value: number,
  ): { expressId: number; modelIndex: number; kind: 'mesh' | 'instance' | 'point' } | null {
    if (value === 0) return null;
    if (value & 0x80000000) return { expressId: value & 0x7fffffff, modelIndex: 0, kind: 'point' };
    if (value & 0x40000000)
      return { expressId: value & 0x3fffffff, modelIndex: 0, kind: 'instance' };
    const e = this.byNumber.get(value - 1);
    return e ? { expressId: e.mesh.expressId, modelIndex: e.batch.modelIndex, kind: 'mesh' } : null;
  }

  addMeshes(meshes: MeshData[]): void {
    for (const m of meshes) {
      if ((m.geometryClass ?? 0) !== 0) continue;
      const number = this.nextNumber++;
      const n = m.positions.length / 3;
      const data = new ArrayBuffer(n * FLAT_VERTEX_STRIDE);
      const f = new Float32Array(data);
      const u = new Uint32Array(data);
      const lo = [Infinity, Infinity, Infinity];
      const hi = [-Infinity, -Infinity, -Infinity];
      const o = m.origin ?? [0, 0, 0];
      for (let i = 0; i < n; i++) {
        const b = (i * FLAT_VERTEX_STRIDE) / 4;
        for (let k = 0; k < 3; k++) {
          f[b + k] = m.positions[i * 3 + k]!;
          f[b + 3 + k] = m.normals[i * 3 + k]!;
          lo[k] = Math.min(lo[k]!, m.positions[i * 3 + k]! + o[k]!);
          hi[k] = Math.max(hi[k]!, m.positions[i * 3 + k]! + o[k]!);
        }
        u[b + 6] = number + 1;
      }
      const batch: Batch = {
        uid: this.nextUid++,
        bucketKey: `m${number}`,
        modelIndex: m.modelIndex ?? 0,
        color: m.color,
        finish: null,
        vertexData: data,
        vertexCount: n,
        quantized: null,
        indices: m.indices,
        lod1Indices: null,
        slotIds: Uint32Array.of(m.expressId),
        ranges: [{ id: m.expressId, firstIndex: 0, indexCount: m.indices.length }],
        bounds: {
          min: { x: lo[0]!, y: lo[1]!, z: lo[2]! },
          max: { x: hi[0]!, y: hi[1]!, z: hi[2]! },
        },
        origin: [o[0], o[1], o[2]],
        triangleCount: m.indices.length / 3,
        fragment: false,
      };
      const e = { mesh: m, number, batch };
      this.entries.push(e);
      this.byNumber.set(number, e);
    }
    this.batchRevision++;
    this.pickGeometryRevision++;
  }
  addInstancedShard(_shard: DecodedInstancedShard, _modelIndex: number): void {}
  removeEntities(ids: Iterable<number>): void {
    const set = new Set(ids);
    this.entries = this.entries.filter((e) => {
      if (!set.has(e.mesh.expressId)) return true;
      this.removed.push(e.batch.uid);
      this.byNumber.delete(e.number);
      return false;
    });
    this.batchRevision++;
  }
  async finalizeStreaming(): Promise<void> {}
  clear(): void {
    this.removeEntities(this.entries.map((e) => e.mesh.expressId));
  }
  setModelTranslation(modelIndex: number, t: Vec3): void {
    this.translations.set(modelIndex, t);
  }
  setModelRotation(modelIndex: number, rotation: Mat4 | null): void {
    this.rotations.set(modelIndex, rotation);
  }
  setSpatialChunking(): void {}
  setQuantized(on: boolean): void {
    this.quantized = on;
  }
  setEntityColor(id: number, color: Rgba | null): void {
    if (color) this.colors.set(id, color);
    else this.colors.delete(id);
    this.colorGeneration++;
  }

  pickPieces(): readonly MeshPiece[] {
    return [];
  }
  bounds(): Box3 | null {
    if (this.entries.length === 0) return null;
    return this.entityBounds(this.entries.map((e) => e.mesh.expressId));
  }
  entityBounds(ids: Iterable<number>): Box3 | null {
    const set = new Set(ids);
    let box: Box3 | null = null;
    for (const e of this.entries) {
      if (!set.has(e.mesh.expressId)) continue;
      const b = e.batch.bounds;
      box = box
        ? {
            min: {
              x: Math.min(box.min.x, b.min.x),
              y: Math.min(box.min.y, b.min.y),
              z: Math.min(box.min.z, b.min.z),
            },
            max: {
              x: Math.max(box.max.x, b.max.x),
              y: Math.max(box.max.y, b.max.y),
              z: Math.max(box.max.z, b.max.z),
            },
          }
        : { min: { ...b.min }, max: { ...b.max } };
    }
    return box;
  }
  entityIds(): ReadonlySet<number> {
    return new Set(this.entries.map((e) => e.mesh.expressId));
  }
  meshCount(): number {
    return this.entries.length;
  }
  triangleCount(): number {
    return this.entries.reduce((s, e) => s + e.batch.triangleCount, 0);
  }
}

/** A camera that stays where it is put. */
export class FixedCamera implements RenderCamera {
  constructor(
    public position: Vec3 = [8, 6, 10],
    public target: Vec3 = [0, 0, 0],
    public up: Vec3 = [0, 1, 0],
    public fov = Math.PI / 4,
    public aspect = 1,
    public mode: ProjectionMode = 'perspective',
  ) {}
  getPosition(): Vec3 {
    return this.position;
  }
  getTarget(): Vec3 {
    return this.target;
  }
  getUp(): Vec3 {
    return this.up;
  }
  getFOV(): number {
    return this.fov;
  }
  getAspect(): number {
    return this.aspect;
  }
  getProjectionMode(): ProjectionMode {
    return this.mode;
  }
  getOrthoSize(): number {
    return 5;
  }
  setAspect(aspect: number): void {
    this.aspect = aspect;
  }
  setPose(position: Vec3, target: Vec3, up?: Vec3): void {
    this.position = position;
    this.target = target;
    if (up) this.up = up;
  }
  getDepthRange(): { near: number; far: number } {
    const d = Math.hypot(
      ...(this.position.map((p, i) => p - this.target[i]!) as [number, number, number]),
    );
    return { near: Math.max(0.01, 0.001 * d), far: Math.max(10 * d, 1000) };
  }
  getRelativeViewProjection(): Mat4 | null {
    const e = this.position;
    const rel: Vec3 = [this.target[0] - e[0], this.target[1] - e[1], this.target[2] - e[2]];
    const view = lookAt([0, 0, 0], rel, this.up);
    const { near, far } = this.getDepthRange();
    const proj =
      this.mode === 'perspective'
        ? perspective(this.fov, this.aspect, near, far)
        : orthographic(5 * this.aspect, 5, -far, far);
    return multiply(proj, view);
  }
  projectToScreen(p: Vec3, width: number, height: number): { x: number; y: number } | null {
    const vp = this.getRelativeViewProjection();
    if (!vp) return null;
    const r = [p[0] - this.position[0], p[1] - this.position[1], p[2] - this.position[2]];
    const x = vp[0]! * r[0]! + vp[4]! * r[1]! + vp[8]! * r[2]! + vp[12]!;
    const y = vp[1]! * r[0]! + vp[5]! * r[1]! + vp[9]! * r[2]! + vp[13]!;
    const w = vp[3]! * r[0]! + vp[7]! * r[1]! + vp[11]! * r[2]! + vp[15]!;
    if (w <= 0) return null;
    return { x: ((x / w + 1) / 2) * width, y: ((1 - y / w) / 2) * height };
  }
  unprojectToRay(): Ray {
    const d = this.target.map((t, i) => t - this.position[i]!) as [number, number, number];
    const l = Math.hypot(...d);
    return { origin: this.position, direction: [d[0] / l, d[1] / l, d[2] / l] };
  }
  update(): boolean {
    return false;
  }
  setSceneBounds(): void {}
  frameBounds(): void {}
}
