// A small scene and the viewer's camera at a given pose for the renderer's checks: the meshes of
// one `addMeshes` call make one batch, a batch with some of its entities hidden is drawn as a
// cached partial batch, instanced shards make one drawable per template. Enough of the scene
// contract to draw, pick and cut boxes; no chunking or streaming fragments.

import { Camera } from '../src/viewer/camera/camera';
import type { Mat4 } from '../src/viewer/math/mat4';
import type { Vec3 } from '../src/viewer/math/vec3';
import {
  FLAT_VERTEX_STRIDE,
  QUANTIZED_VERTEX_STRIDE,
  type Batch,
  type BatchDraw,
  type InstancedDrawable,
  type ModelPlacement,
  type PartialBatch,
  type SceneStore,
  type VisibilityInput,
} from '../src/viewer/renderer/scene_contract';
import type { Box3, DecodedInstancedShard, MeshData, MeshPiece, Rgba } from '../src/viewer/types';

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
  meshes: MeshData[];
  numbers: number[];
  batch: Batch;
}

function interleave(
  meshes: readonly MeshData[],
  numbers: readonly number[],
  quantized: boolean,
): {
  data: ArrayBuffer;
  bounds: Box3;
  quant: { min: Vec3; step: Vec3 } | null;
  origin: [number, number, number];
} {
  const origin = meshes[0]?.origin ?? [0, 0, 0];
  const lo = [Infinity, Infinity, Infinity];
  const hi = [-Infinity, -Infinity, -Infinity];
  const local: number[][] = [];
  for (const m of meshes) {
    const o = m.origin ?? [0, 0, 0];
    const pts: number[] = [];
    for (let i = 0; i < m.positions.length; i += 3) {
      for (let k = 0; k < 3; k++) {
        const v = m.positions[i + k]! + o[k]! - origin[k]!;
        pts.push(v);
        lo[k] = Math.min(lo[k]!, v);
        hi[k] = Math.max(hi[k]!, v);
      }
    }
    local.push(pts);
  }
  const n = local.reduce((s, p) => s + p.length / 3, 0);
  const stride = quantized ? QUANTIZED_VERTEX_STRIDE : FLAT_VERTEX_STRIDE;
  const data = new ArrayBuffer(Math.max(1, n) * stride);
  const view = new DataView(data);
  const step: Vec3 = [0, 1, 2].map(
    (k) => Math.max(hi[k]! - lo[k]!, 1e-9) / 65535,
  ) as unknown as Vec3;
  let v = 0;
  meshes.forEach((m, mi) => {
    const pts = local[mi]!;
    for (let i = 0; i < pts.length / 3; i++, v++) {
      const b = v * stride;
      for (let k = 0; k < 3; k++) {
        const p = pts[i * 3 + k]!;
        const nrm = m.normals[i * 3 + k] ?? 0;
        if (quantized) {
          view.setUint16(b + k * 2, Math.round((p - lo[k]!) / step[k]!), true);
          view.setInt8(b + 8 + k, Math.round(Math.max(-1, Math.min(1, nrm)) * 127));
        } else {
          view.setFloat32(b + k * 4, p, true);
          view.setFloat32(b + 12 + k * 4, nrm, true);
        }
      }
      view.setUint32(b + (quantized ? 12 : 24), numbers[mi]! + 1, true);
    }
  });
  return {
    data,
    bounds: {
      min: { x: lo[0]! + origin[0], y: lo[1]! + origin[1], z: lo[2]! + origin[2] },
      max: { x: hi[0]! + origin[0], y: hi[1]! + origin[1], z: hi[2]! + origin[2] },
    },
    quant: quantized ? { min: [lo[0]!, lo[1]!, lo[2]!], step } : null,
    origin: [origin[0], origin[1], origin[2]],
  };
}

export class TestScene implements SceneStore {
  batchRevision = 0;
  colorGeneration = 0;
  pickGeometryRevision = 0;
  /** Partial batches built so far (by visible-id key), for checks. */
  readonly partials = new Map<string, PartialBatch>();
  private entries: Entry[] = [];
  private removed: number[] = [];
  private nextUid = 1;
  private nextNumber = 0;
  private byNumber = new Map<number, { id: number; modelIndex: number }>();
  private instancedList: InstancedDrawable[] = [];
  private instanceModels = new Map<number, number>();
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
    const shown = (id: number): boolean =>
      !input.hiddenIds?.has(id) && (!input.isolatedIds || input.isolatedIds.has(id));
    for (const e of this.entries) {
      const b = e.batch;
      const visible = b.ranges.filter((r) => shown(r.id));
      if (visible.length === 0) continue;
      let partial: PartialBatch | null = null;
      if (visible.length < b.ranges.length) {
        const key = `${b.uid}:${visible.map((r) => r.id).join(',')}`;
        partial = this.partials.get(key) ?? null;
        if (!partial) {
          const parts = visible.map((r) =>
            b.indices.subarray(r.firstIndex, r.firstIndex + r.indexCount),
          );
          const indices = new Uint32Array(parts.reduce((s, p) => s + p.length, 0));
          let at = 0;
          for (const p of parts) {
            indices.set(p, at);
            at += p.length;
          }
          partial = { batch: b, visibilityKey: key, indices, triangleCount: indices.length / 3 };
          this.partials.set(key, partial);
        }
      }
      const id = b.ranges[0]!.id;
      let alpha = b.color[3];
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
      out.push({ batch: b, partial, alpha, transparent: ghost || alpha < 0.99, ghost });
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
    if (value & 0x40000000) {
      const id = value & 0x3fffffff;
      return { expressId: id, modelIndex: this.instanceModels.get(id) ?? 0, kind: 'instance' };
    }
    const e = this.byNumber.get(value - 1);
    return e ? { expressId: e.id, modelIndex: e.modelIndex, kind: 'mesh' } : null;
  }

  addMeshes(input: MeshData[]): void {
    const meshes = input.filter((m) => (m.geometryClass ?? 0) === 0);
    if (meshes.length === 0) return;
    const numbers = meshes.map(() => this.nextNumber++);
    const { data, bounds, quant, origin } = interleave(meshes, numbers, this.quantized);
    const total = meshes.reduce((s, m) => s + m.indices.length, 0);
    const indices = new Uint32Array(total);
    const ranges: { id: number; firstIndex: number; indexCount: number }[] = [];
    let at = 0;
    let base = 0;
    meshes.forEach((m, i) => {
      for (let k = 0; k < m.indices.length; k++) indices[at + k] = m.indices[k]! + base;
      ranges.push({ id: m.expressId, firstIndex: at, indexCount: m.indices.length });
      at += m.indices.length;
      base += m.positions.length / 3;
      this.byNumber.set(numbers[i]!, { id: m.expressId, modelIndex: m.modelIndex ?? 0 });
    });
    const first = meshes[0]!;
    const batch: Batch = {
      uid: this.nextUid++,
      bucketKey: `b${this.nextUid}`,
      modelIndex: first.modelIndex ?? 0,
      color: first.color,
      finish: null,
      vertexData: data,
      vertexCount: base,
      quantized: quant,
      indices,
      lod1Indices: null,
      slotIds: Uint32Array.from(meshes.map((m) => m.expressId)),
      ranges,
      bounds,
      origin,
      triangleCount: total / 3,
      fragment: false,
    };
    this.entries.push({ meshes, numbers, batch });
    this.batchRevision++;
    this.pickGeometryRevision++;
  }
  addInstancedShard(shard: DecodedInstancedShard, modelIndex: number): void {
    shard.templates.forEach((template, ti) => {
      const instances = shard.instances.filter((i) => i.templateIndex === ti);
      if (instances.length === 0) return;
      const n = template.positions.length / 3;
      const data = new ArrayBuffer(n * FLAT_VERTEX_STRIDE);
      const f = new Float32Array(data);
      for (let i = 0; i < n; i++) {
        f.set(template.positions.subarray(i * 3, i * 3 + 3), i * 7);
        f.set(template.normals.subarray(i * 3, i * 3 + 3), i * 7 + 3);
      }
      const lo = [Infinity, Infinity, Infinity];
      const hi = [-Infinity, -Infinity, -Infinity];
      let radius = 0;
      for (const inst of instances) {
        this.instanceModels.set(inst.entityId, modelIndex);
        const t = inst.transform;
        const ilo = [Infinity, Infinity, Infinity];
        const ihi = [-Infinity, -Infinity, -Infinity];
        for (let i = 0; i < n; i++) {
          const p = [0, 1, 2].map((k) => template.positions[i * 3 + k]! + template.origin[k]!);
          for (let r = 0; r < 3; r++) {
            const v =
              t[r * 4]! * p[0]! + t[r * 4 + 1]! * p[1]! + t[r * 4 + 2]! * p[2]! + t[r * 4 + 3]!;
            ilo[r] = Math.min(ilo[r]!, v);
            ihi[r] = Math.max(ihi[r]!, v);
          }
        }
        for (let k = 0; k < 3; k++) {
          lo[k] = Math.min(lo[k]!, ilo[k]!);
          hi[k] = Math.max(hi[k]!, ihi[k]!);
        }
        radius = Math.max(
          radius,
          Math.hypot(ihi[0]! - ilo[0]!, ihi[1]! - ilo[1]!, ihi[2]! - ilo[2]!) / 2,
        );
      }
      this.instancedList = [
        ...this.instancedList,
        {
          uid: this.nextUid++,
          modelIndex,
          template,
          vertexData: data,
          vertexCount: n,
          instances,
          bounds: {
            min: { x: lo[0]!, y: lo[1]!, z: lo[2]! },
            max: { x: hi[0]!, y: hi[1]!, z: hi[2]! },
          },
          largestOccurrenceRadius: radius,
        },
      ];
    });
    this.pickGeometryRevision++;
  }
  removeEntities(ids: Iterable<number>): void {
    const set = new Set(ids);
    this.entries = this.entries.filter((e) => {
      if (!e.meshes.some((m) => set.has(m.expressId))) return true;
      this.removed.push(e.batch.uid);
      for (const n of e.numbers) this.byNumber.delete(n);
      return false;
    });
    this.instancedList = this.instancedList.filter(
      (d) => !d.instances.some((i) => set.has(i.entityId)),
    );
    this.batchRevision++;
  }
  async finalizeStreaming(): Promise<void> {}
  clear(): void {
    this.removeEntities([...this.entityIds()]);
    this.instancedList = [];
    this.partials.clear();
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
    const boxes = [
      ...this.entries.map((e) => e.batch.bounds),
      ...this.instancedList.map((d) => d.bounds),
    ];
    return unionBoxes(boxes);
  }
  entityBounds(ids: Iterable<number>): Box3 | null {
    const set = new Set(ids);
    return unionBoxes(
      this.entries
        .filter((e) => e.meshes.some((m) => set.has(m.expressId)))
        .map((e) => e.batch.bounds),
    );
  }
  entityIds(): ReadonlySet<number> {
    return new Set([
      ...this.entries.flatMap((e) => e.meshes.map((m) => m.expressId)),
      ...this.instancedList.flatMap((d) => d.instances.map((i) => i.entityId)),
    ]);
  }
  meshCount(): number {
    return this.entries.reduce((s, e) => s + e.meshes.length, 0);
  }
  triangleCount(): number {
    return this.entries.reduce((s, e) => s + e.batch.triangleCount, 0);
  }
}

function unionBoxes(boxes: readonly Box3[]): Box3 | null {
  if (boxes.length === 0) return null;
  const out: Box3 = { min: { ...boxes[0]!.min }, max: { ...boxes[0]!.max } };
  for (const b of boxes) {
    out.min = {
      x: Math.min(out.min.x, b.min.x),
      y: Math.min(out.min.y, b.min.y),
      z: Math.min(out.min.z, b.min.z),
    };
    out.max = {
      x: Math.max(out.max.x, b.max.x),
      y: Math.max(out.max.y, b.max.y),
      z: Math.max(out.max.z, b.max.z),
    };
  }
  return out;
}

/** The viewer's camera, put at a pose to start from. */
export class FixedCamera extends Camera {
  constructor(position: Vec3 = [8, 6, 10], target: Vec3 = [0, 0, 0], up: Vec3 = [0, 1, 0]) {
    super();
    this.setPose(position, target, up);
  }
}
