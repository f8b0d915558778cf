// Textured meshes: drawn one by one with the textured pipeline (position and normal as the flat
// batches lay them out, plus a second buffer of f32 texture coordinates), their textures shared
// by id in a pool that frees a texture with its last mesh. Reference images are textured quads
// kept here too, under keys of their own. The CPU copies stay across a device loss; the GPU
// copies are rebuilt on the next frame.

import type { Vec3 } from '../math/vec3';
import type { MeshData, ReferenceImage, Rgba, TextureImage, TextureRgba } from '../types';

export type { ReferenceImage, TextureImage };
import { FLAT_VERTEX_STRIDE } from './scene_contract';
import { wholeTriangles } from './scene/mesh';
import { TEXTURED_PICK_COUNT, TEXTURED_PICK_FIRST } from './scene/pick';

export interface TexturedEntry {
  readonly expressId: number;
  readonly modelIndex: number;
  readonly positions: Float32Array;
  readonly normals: Float32Array;
  readonly indices: Uint32Array;
  readonly uvs: Float32Array;
  readonly color: Rgba;
  readonly origin: Vec3;
  /** Pool key: the model index and the mesh's texture id, or "ref:" and the key of a reference
   * image. IFC texture ids are express ids, which two models of a federation may share. */
  readonly textureKey: string;
  readonly repeatS: boolean;
  readonly repeatT: boolean;
  readonly image: TextureImage;
  /** The value the pick pass writes for it; 0 for what cannot be picked (reference images). */
  readonly pick: number;
}

/** Whether a mesh carries everything a textured draw needs. */
export function isTexturedMesh(m: MeshData): boolean {
  const vertices = m.positions.length / 3;
  return (
    m.geometryClass !== 1 &&
    m.geometryClass !== 2 &&
    m.textureRef !== undefined &&
    (m.textureBitmap !== undefined || m.textureRgba !== undefined) &&
    m.uvs !== undefined &&
    m.uvs.length === vertices * 2 &&
    m.normals.length === m.positions.length
  );
}

/** The array itself when it is its buffer's whole, else a copy. A textured entry outlives the
 * batch it came in; a view would keep the whole batch's pools alive with it. */
function owned<T extends Float32Array | Uint32Array | Uint8Array>(a: T): T {
  return a.byteOffset === 0 && a.byteLength === a.buffer.byteLength ? a : (a.slice() as T);
}

// One owned copy per image, however many meshes of a batch share it.
const ownedImages = new WeakMap<TextureRgba, TextureRgba>();
function ownedImage(rgba: TextureRgba): TextureRgba {
  let own = ownedImages.get(rgba);
  if (!own) {
    own = owned(rgba.data) === rgba.data ? rgba : { ...rgba, data: rgba.data.slice() };
    ownedImages.set(rgba, own);
  }
  return own;
}

export function texturedEntry(m: MeshData, pick = 0): TexturedEntry {
  const ref = m.textureRef!;
  const rgba = m.textureRgba;
  return {
    expressId: m.expressId,
    modelIndex: m.modelIndex ?? 0,
    positions: owned(m.positions),
    normals: owned(m.normals),
    // A triangle naming a missing vertex would have the GPU read past the buffer.
    indices: owned(wholeTriangles(m.indices, m.positions.length / 3)),
    uvs: owned(m.uvs!),
    color: m.color,
    origin: m.origin ? [m.origin[0], m.origin[1], m.origin[2]] : [0, 0, 0],
    textureKey: `${m.modelIndex ?? 0}:${ref.textureId}`,
    repeatS: ref.repeatS,
    repeatT: ref.repeatT,
    image: m.textureBitmap ? { bitmap: m.textureBitmap } : { rgba: ownedImage(rgba!) },
    pick,
  };
}

export function referenceEntry(key: string, r: ReferenceImage): TexturedEntry {
  const [a, b, c, d] = r.corners;
  const u: Vec3 = [b[0] - a[0], b[1] - a[1], b[2] - a[2]];
  const v: Vec3 = [d[0] - a[0], d[1] - a[1], d[2] - a[2]];
  const n: Vec3 = [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]];
  const len = Math.hypot(n[0], n[1], n[2]) || 1;
  const normals = new Float32Array(12);
  for (let i = 0; i < 4; i++) normals.set([n[0] / len, n[1] / len, n[2] / len], i * 3);
  const positions = new Float32Array(12);
  [a, b, c, d].forEach((p, i) => positions.set([p[0] - a[0], p[1] - a[1], p[2] - a[2]], i * 3));
  return {
    expressId: 0,
    modelIndex: -1,
    positions,
    normals,
    indices: Uint32Array.from([0, 1, 2, 0, 2, 3]),
    // Image rows run top to bottom: the lower-left corner samples the last row.
    uvs: Float32Array.from([0, 1, 1, 1, 1, 0, 0, 0]),
    color: [1, 1, 1, Math.min(1, Math.max(0, r.opacity ?? 1))],
    origin: [a[0], a[1], a[2]],
    textureKey: `ref:${key}`,
    repeatS: false,
    repeatT: false,
    image: r.image,
    pick: 0,
  };
}

/** Repeat or clamp per axis, as the texture's wraps ask. */
export function samplerDescriptor(repeatS: boolean, repeatT: boolean): GPUSamplerDescriptor {
  return {
    addressModeU: repeatS ? 'repeat' : 'clamp-to-edge',
    addressModeV: repeatT ? 'repeat' : 'clamp-to-edge',
    magFilter: 'linear',
    minFilter: 'linear',
  };
}

interface GpuEntry {
  vertex: GPUBuffer;
  uv: GPUBuffer;
  index: GPUBuffer;
  group: GPUBindGroup;
  /** What its three buffers hold on the device. */
  bytes: number;
}

interface PooledTexture {
  texture: GPUTexture;
  view: GPUTextureView;
  users: number;
  bytes: number;
}

function upload(device: GPUDevice, bytes: Uint8Array, usage: number): GPUBuffer {
  const buffer = device.createBuffer({
    size: Math.max(4, Math.ceil(bytes.byteLength / 4) * 4),
    usage,
    mappedAtCreation: true,
  });
  new Uint8Array(buffer.getMappedRange()).set(bytes);
  buffer.unmap();
  return buffer;
}

/** Position, normal and pick value as the flat batches lay them out. */
export function interleave(e: TexturedEntry): Uint8Array {
  const n = e.positions.length / 3;
  const out = new ArrayBuffer(n * FLAT_VERTEX_STRIDE);
  const f = new Float32Array(out);
  const u = new Uint32Array(out);
  const words = FLAT_VERTEX_STRIDE / 4;
  for (let i = 0; i < n; i++) {
    f.set(e.positions.subarray(i * 3, i * 3 + 3), i * words);
    f.set(e.normals.subarray(i * 3, i * 3 + 3), i * words + 3);
    u[i * words + 6] = e.pick;
  }
  return new Uint8Array(out);
}

const bytesOf = (a: ArrayBufferView): Uint8Array =>
  new Uint8Array(a.buffer, a.byteOffset, a.byteLength);

export class TexturedLayer {
  private readonly meshes: TexturedEntry[] = [];
  private readonly references = new Map<string, TexturedEntry>();
  private readonly gpu = new Map<TexturedEntry, GpuEntry>();
  private readonly pool = new Map<string, PooledTexture>();
  private readonly samplers = new Map<string, GPUSampler>();
  private readonly byPick = new Map<number, TexturedEntry>();
  private nextPick = 0;
  private device: GPUDevice | null = null;

  add(meshes: readonly MeshData[]): void {
    for (const m of meshes) {
      // Past the range's end a mesh is still drawn, only not picked.
      const pick = this.nextPick < TEXTURED_PICK_COUNT ? TEXTURED_PICK_FIRST + this.nextPick++ : 0;
      const e = texturedEntry(m, pick);
      this.meshes.push(e);
      if (pick !== 0) this.byPick.set(pick, e);
    }
  }

  /** The textured mesh a pick value names, or null. */
  picked(value: number): TexturedEntry | null {
    return this.byPick.get(value) ?? null;
  }

  removeEntities(ids: ReadonlySet<number>): void {
    for (let i = this.meshes.length - 1; i >= 0; i--) {
      const e = this.meshes[i]!;
      if (!ids.has(e.expressId)) continue;
      this.meshes.splice(i, 1);
      this.byPick.delete(e.pick);
      this.drop(e);
    }
  }

  clear(): void {
    for (const e of this.meshes.splice(0)) this.drop(e);
    this.byPick.clear();
  }

  setReference(key: string, image: ReferenceImage | null): void {
    const old = this.references.get(key);
    if (old) {
      this.references.delete(key);
      this.drop(old);
    }
    if (image) this.references.set(key, referenceEntry(key, image));
  }

  /** Takes the reference images off the GPU and out of the layer (their owner keeps them). */
  dropReferences(): void {
    for (const e of this.references.values()) this.drop(e);
    this.references.clear();
  }

  entries(): TexturedEntry[] {
    return [...this.meshes, ...this.references.values()];
  }

  meshCount(): number {
    return this.meshes.length;
  }

  textureCount(): number {
    return this.pool.size;
  }

  /** Triangles of the textured meshes (reference images left out). */
  triangleCount(): number {
    let n = 0;
    for (const e of this.meshes) n += Math.floor(e.indices.length / 3);
    return n;
  }

  /** Device bytes of the uploaded meshes and their textures (reference images included). */
  gpuBytes(): number {
    let bytes = 0;
    for (const g of this.gpu.values()) bytes += g.bytes;
    for (const t of this.pool.values()) bytes += t.bytes;
    return bytes;
  }

  /** Bounds of the textured meshes (not of reference images), placed by `place`. */
  bounds(place: (modelIndex: number, p: Vec3) => Vec3): { min: Vec3; max: Vec3 } | null {
    const min = [Infinity, Infinity, Infinity];
    const max = [-Infinity, -Infinity, -Infinity];
    for (const e of this.meshes) {
      const p = e.positions;
      for (let i = 0; i < p.length; i += 3) {
        const w = place(e.modelIndex, [
          e.origin[0] + p[i]!,
          e.origin[1] + p[i + 1]!,
          e.origin[2] + p[i + 2]!,
        ]);
        for (let a = 0; a < 3; a++) {
          min[a] = Math.min(min[a]!, w[a]!);
          max[a] = Math.max(max[a]!, w[a]!);
        }
      }
    }
    if (!(min[0]! <= max[0]!)) return null;
    return { min: [min[0]!, min[1]!, min[2]!], max: [max[0]!, max[1]!, max[2]!] };
  }

  /** The GPU copy of an entry, built on first use; null when its image cannot be uploaded. */
  gpuOf(device: GPUDevice, layout: GPUBindGroupLayout, e: TexturedEntry): GpuEntry | null {
    if (this.device !== device) this.release();
    this.device = device;
    const have = this.gpu.get(e);
    if (have) return have;
    const tex = this.texture(device, e);
    if (!tex) return null;
    const group = device.createBindGroup({
      layout,
      entries: [
        { binding: 0, resource: tex.view },
        { binding: 1, resource: this.sampler(device, e.repeatS, e.repeatT) },
      ],
    });
    const vertices = interleave(e);
    const g: GpuEntry = {
      vertex: upload(device, vertices, GPUBufferUsage.VERTEX),
      uv: upload(device, bytesOf(e.uvs), GPUBufferUsage.VERTEX),
      index: upload(device, bytesOf(e.indices), GPUBufferUsage.INDEX),
      group,
      bytes: [vertices, e.uvs, e.indices].reduce(
        (sum, a) => sum + Math.max(4, Math.ceil(a.byteLength / 4) * 4),
        0,
      ),
    };
    tex.users++;
    this.gpu.set(e, g);
    return g;
  }

  private texture(device: GPUDevice, e: TexturedEntry): PooledTexture | null {
    const have = this.pool.get(e.textureKey);
    if (have) return have;
    const { bitmap, rgba } = e.image;
    const width = bitmap?.width ?? rgba?.width ?? 0;
    const height = bitmap?.height ?? rgba?.height ?? 0;
    if (width < 1 || height < 1) return null;
    const texture = device.createTexture({
      label: `texture ${e.textureKey}`,
      size: [width, height],
      format: 'rgba8unorm',
      usage:
        GPUTextureUsage.TEXTURE_BINDING |
        GPUTextureUsage.COPY_DST |
        GPUTextureUsage.RENDER_ATTACHMENT,
    });
    if (bitmap) {
      device.queue.copyExternalImageToTexture({ source: bitmap }, { texture }, [width, height]);
    } else {
      device.queue.writeTexture(
        { texture },
        rgba!.data,
        { bytesPerRow: width * 4, rowsPerImage: height },
        [width, height],
      );
    }
    const pooled = { texture, view: texture.createView(), users: 0, bytes: width * height * 4 };
    this.pool.set(e.textureKey, pooled);
    return pooled;
  }

  private sampler(device: GPUDevice, s: boolean, t: boolean): GPUSampler {
    const key = `${s ? 'r' : 'c'}${t ? 'r' : 'c'}`;
    let sampler = this.samplers.get(key);
    if (!sampler) {
      sampler = device.createSampler(samplerDescriptor(s, t));
      this.samplers.set(key, sampler);
    }
    return sampler;
  }

  /** Frees an entry's GPU copy, and its texture when no other entry uses it. */
  private drop(e: TexturedEntry): void {
    const g = this.gpu.get(e);
    if (!g) return;
    this.gpu.delete(e);
    g.vertex.destroy();
    g.uv.destroy();
    g.index.destroy();
    const tex = this.pool.get(e.textureKey);
    if (tex && --tex.users <= 0) {
      tex.texture.destroy();
      this.pool.delete(e.textureKey);
    }
  }

  /** Drops every GPU object; the CPU copies stay for the next device. */
  release(): void {
    for (const g of this.gpu.values()) {
      g.vertex.destroy();
      g.uv.destroy();
      g.index.destroy();
    }
    for (const t of this.pool.values()) t.texture.destroy();
    this.gpu.clear();
    this.pool.clear();
    this.samplers.clear();
    this.device = null;
  }
}
