// The GPU copies of the scene's drawables: vertex and index buffers per batch, cached index
// buffers of partial batches, and per instanced template its vertex, index and instance buffers.
// Everything here can be rebuilt from the scene's CPU copy after a device loss.

import type { Vec3 } from '../math/vec3';
import type { Rgba } from '../types';
import type { Batch, InstancedDrawable, PartialBatch, SceneSource } from './scene_contract';
import { instancePickValue } from './rules';

/** Bytes per occurrence in an instance buffer: three rows of the affine transform (relative to
 * the drawable's anchor), the colour, the pick value and padding. */
export const INSTANCE_STRIDE = 80;

export interface GpuBatch {
  readonly batch: Batch;
  readonly vertex: GPUBuffer;
  readonly index: GPUBuffer;
  readonly lod1: GPUBuffer | null;
  readonly bytes: number;
}

export interface GpuInstanced {
  readonly drawable: InstancedDrawable;
  readonly vertex: GPUBuffer;
  readonly index: GPUBuffer;
  readonly indexCount: number;
  instance: GPUBuffer;
  /** Model-space point the occurrences' translations are relative to. */
  readonly anchor: Vec3;
  colorGeneration: number;
  bytes: number;
}

const align4 = (n: number): number => Math.max(4, Math.ceil(n / 4) * 4);

function upload(device: GPUDevice, data: ArrayBufferView | ArrayBuffer, usage: number): GPUBuffer {
  const bytes =
    data instanceof ArrayBuffer
      ? new Uint8Array(data)
      : new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  const buffer = device.createBuffer({
    size: align4(bytes.byteLength),
    usage,
    mappedAtCreation: true,
  });
  new Uint8Array(buffer.getMappedRange()).set(bytes);
  buffer.unmap();
  return buffer;
}

/** The 3×3 part and translation of an occurrence, in 64-bit: model point = m · p + t. */
function occurrenceFrame(transform: Float32Array, templateOrigin: Vec3): { m: number[]; t: Vec3 } {
  const m = [
    transform[0]!,
    transform[1]!,
    transform[2]!,
    transform[4]!,
    transform[5]!,
    transform[6]!,
    transform[8]!,
    transform[9]!,
    transform[10]!,
  ];
  const o = templateOrigin;
  const t: Vec3 = [
    m[0]! * o[0] + m[1]! * o[1] + m[2]! * o[2] + transform[3]!,
    m[3]! * o[0] + m[4]! * o[1] + m[5]! * o[2] + transform[7]!,
    m[6]! * o[0] + m[7]! * o[1] + m[8]! * o[2] + transform[11]!,
  ];
  return { m, t };
}

/** The instance buffer's bytes: rows relative to `anchor`, colours after entity overrides. */
export function packInstances(
  drawable: InstancedDrawable,
  anchor: Vec3,
  entityColor: (id: number) => Rgba | null,
): ArrayBuffer {
  const n = drawable.instances.length;
  const out = new ArrayBuffer(Math.max(1, n) * INSTANCE_STRIDE);
  const f = new Float32Array(out);
  const u = new Uint32Array(out);
  const origin = drawable.template.origin;
  for (let i = 0; i < n; i++) {
    const inst = drawable.instances[i]!;
    const { m, t } = occurrenceFrame(inst.transform, origin);
    const b = (i * INSTANCE_STRIDE) / 4;
    for (let r = 0; r < 3; r++) {
      f[b + r * 4] = m[r * 3]!;
      f[b + r * 4 + 1] = m[r * 3 + 1]!;
      f[b + r * 4 + 2] = m[r * 3 + 2]!;
      f[b + r * 4 + 3] = t[r]! - anchor[r]!;
    }
    const c = entityColor(inst.entityId) ?? inst.color;
    f.set(c, b + 12);
    u[b + 16] = instancePickValue(inst.entityId);
  }
  return out;
}

export function instanceAnchor(drawable: InstancedDrawable): Vec3 {
  const first = drawable.instances[0];
  if (!first) return [0, 0, 0];
  return occurrenceFrame(first.transform, drawable.template.origin).t;
}

export class GpuScene {
  readonly batches = new Map<number, GpuBatch>();
  readonly instanced = new Map<number, GpuInstanced>();
  /** Entity id → batch uids that draw it (selection highlights, section exclusions). */
  readonly entityBatches = new Map<number, number[]>();
  /** Entity id → instanced uids and occurrence indices. */
  readonly entityInstances = new Map<number, { uid: number; index: number }[]>();
  private partials = new WeakMap<PartialBatch, GPUBuffer>();
  private partialList: { p: PartialBatch; buffer: GPUBuffer }[] = [];
  private readonly partialsUsed = new Set<PartialBatch>();
  /** Drawables whose upload the device refused. */
  private readonly refused = new Set<number>();
  private revision = -1;
  private colorGeneration = -1;
  private instancedKey: readonly InstancedDrawable[] | null = null;

  constructor(private readonly device: GPUDevice) {}

  /** Brings the GPU copies up to date with the scene. Returns the uploads that failed (the device
   * refused the buffer, out of memory as a rule); their drawables stay off the GPU until the scene
   * rebuilds them. */
  sync(scene: SceneSource): unknown[] {
    const failures: unknown[] = [];
    // Batches and instanced drawables share one uid space.
    let removed = false;
    for (const uid of scene.takeRemovedBatchUids()) {
      removed = true;
      this.dropBatch(uid);
      this.dropInstanced(uid);
      this.refused.delete(uid);
    }
    const instancedList = scene.instanced();
    const colorChanged = scene.colorGeneration !== this.colorGeneration;
    if (
      scene.batchRevision === this.revision &&
      instancedList === this.instancedKey &&
      !colorChanged
    ) {
      return failures;
    }
    // Which entity a drawable draws changes with the drawables, never with a colour.
    const drawablesChanged =
      removed || scene.batchRevision !== this.revision || instancedList !== this.instancedKey;
    const live = new Set<number>();
    for (const b of scene.batches()) {
      live.add(b.uid);
      if (this.batches.has(b.uid) || this.refused.has(b.uid)) continue;
      try {
        this.uploadBatch(b);
      } catch (e) {
        this.refused.add(b.uid);
        failures.push(e);
      }
    }
    for (const uid of [...this.batches.keys()]) if (!live.has(uid)) this.dropBatch(uid);

    const liveInst = new Set<number>();
    for (const d of instancedList) {
      liveInst.add(d.uid);
      const have = this.instanced.get(d.uid);
      if (!have || have.drawable !== d) {
        if (have) this.dropInstanced(d.uid);
        if (this.refused.has(d.uid)) continue;
        try {
          this.uploadInstanced(d, scene);
        } catch (e) {
          this.refused.add(d.uid);
          failures.push(e);
        }
      } else if (colorChanged) {
        have.instance.destroy();
        have.instance = upload(
          this.device,
          packInstances(d, have.anchor, (id) => scene.entityColor(id)),
          GPUBufferUsage.VERTEX,
        );
        have.colorGeneration = scene.colorGeneration;
      }
    }
    for (const uid of [...this.instanced.keys()]) if (!liveInst.has(uid)) this.dropInstanced(uid);

    this.revision = scene.batchRevision;
    this.instancedKey = instancedList;
    this.colorGeneration = scene.colorGeneration;
    if (drawablesChanged) this.rebuildEntityIndex();
    return failures;
  }

  /** The index buffer of a partial batch, uploaded once per partial. */
  partialIndex(p: PartialBatch): GPUBuffer {
    let b = this.partials.get(p);
    if (!b) {
      b = upload(this.device, p.indices, GPUBufferUsage.INDEX);
      this.partials.set(p, b);
      this.partialList.push({ p, buffer: b });
    }
    this.partialsUsed.add(p);
    return b;
  }

  /** Starts counting which partial batches a frame draws. */
  beginFrame(): void {
    this.partialsUsed.clear();
  }

  /** Releases the partial batches the frame did not draw: a visible-id set that is gone (an
   * isolation cleared, say) takes its GPU copies with it. */
  endFrame(): void {
    if (this.partialList.length === this.partialsUsed.size) return;
    const keep: { p: PartialBatch; buffer: GPUBuffer }[] = [];
    for (const e of this.partialList) {
      if (this.partialsUsed.has(e.p)) keep.push(e);
      else {
        e.buffer.destroy();
        this.partials.delete(e.p);
      }
    }
    this.partialList = keep;
  }

  partialCount(): number {
    return this.partialList.length;
  }

  /** Drops every partial batch's GPU copy. */
  dropPartials(): void {
    for (const { buffer } of this.partialList) buffer.destroy();
    this.partialList = [];
    this.partials = new WeakMap();
    this.partialsUsed.clear();
  }

  bytes(): number {
    let n = 0;
    for (const b of this.batches.values()) n += b.bytes;
    for (const i of this.instanced.values()) n += i.bytes;
    for (const { p } of this.partialList) n += p.indices.byteLength;
    return n;
  }

  destroy(): void {
    for (const uid of [...this.batches.keys()]) this.dropBatch(uid);
    for (const uid of [...this.instanced.keys()]) this.dropInstanced(uid);
    this.dropPartials();
    this.entityBatches.clear();
    this.entityInstances.clear();
  }

  private uploadBatch(b: Batch): void {
    const vertex = upload(this.device, b.vertexData, GPUBufferUsage.VERTEX);
    const index = upload(this.device, b.indices, GPUBufferUsage.INDEX);
    const lod1 =
      b.lod1Indices && b.lod1Indices.length > 0
        ? upload(this.device, b.lod1Indices, GPUBufferUsage.INDEX)
        : null;
    const bytes = vertex.size + index.size + (lod1?.size ?? 0);
    this.batches.set(b.uid, { batch: b, vertex, index, lod1, bytes });
  }

  private dropBatch(uid: number): void {
    const g = this.batches.get(uid);
    if (!g) return;
    g.vertex.destroy();
    g.index.destroy();
    g.lod1?.destroy();
    this.batches.delete(uid);
  }

  private uploadInstanced(d: InstancedDrawable, scene: SceneSource): void {
    const anchor = instanceAnchor(d);
    const vertex = upload(this.device, d.vertexData, GPUBufferUsage.VERTEX);
    const index = upload(this.device, d.template.indices, GPUBufferUsage.INDEX);
    const instance = upload(
      this.device,
      packInstances(d, anchor, (id) => scene.entityColor(id)),
      GPUBufferUsage.VERTEX,
    );
    this.instanced.set(d.uid, {
      drawable: d,
      vertex,
      index,
      indexCount: d.template.indices.length,
      instance,
      anchor,
      colorGeneration: scene.colorGeneration,
      bytes: vertex.size + index.size + instance.size,
    });
  }

  private dropInstanced(uid: number): void {
    const g = this.instanced.get(uid);
    if (!g) return;
    g.vertex.destroy();
    g.index.destroy();
    g.instance.destroy();
    this.instanced.delete(uid);
  }

  private rebuildEntityIndex(): void {
    this.entityBatches.clear();
    for (const g of this.batches.values()) {
      for (const id of g.batch.slotIds) {
        const list = this.entityBatches.get(id);
        if (list) {
          if (list[list.length - 1] !== g.batch.uid) list.push(g.batch.uid);
        } else this.entityBatches.set(id, [g.batch.uid]);
      }
    }
    this.entityInstances.clear();
    for (const g of this.instanced.values()) {
      g.drawable.instances.forEach((inst, index) => {
        const list = this.entityInstances.get(inst.entityId);
        const e = { uid: g.drawable.uid, index };
        if (list) list.push(e);
        else this.entityInstances.set(inst.entityId, [e]);
      });
    }
  }
}
