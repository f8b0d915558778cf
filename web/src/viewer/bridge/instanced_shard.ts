// The instanced-shard blob: geometry that repeats within one engine batch, sent once as templates
// (one mesh each, in its own frame) with the occurrences that place them.
//
// All little-endian. Header: eight u32 (magic, version, T templates, K instances, the lengths P,
// N and I of the position, normal and index pools, the instance stride: used from version 2 on,
// 88 before that or when 0). Each template, 48 bytes: six u32 (offset and length into each pool)
// and an f64 origin. Each instance, `stride` bytes: template and entity (u32 each), colour (four
// f32), transform (sixteen f32, row-major, translation at 3, 7 and 11), from stride 92 an item id
// (u32, 0 for none), from stride 100 metallic and roughness (f32, NaN for none). Then the pools:
// f32 positions, f32 normals, u32 indices.

import type {
  DecodedInstancedShard,
  InstanceRecord,
  InstancedTemplate,
  MeshData,
  Rgba,
} from '../types';
import { BRIDGE_ERRORS } from './errors';
import { payloadBuffer, payloadKind } from './packed_shard';

export const INSTANCED_MAGIC = 0x49464e53;
const HEADER_BYTES = 32;
const TEMPLATE_BYTES = 48;
export const BASE_INSTANCE_STRIDE = 88;
const ITEM_ID_STRIDE = 92;
const MATERIAL_STRIDE = 100;

export type InstancedDecoding =
  { ok: true; shard: DecodedInstancedShard } | { ok: false; error: string };

export function decodeInstancedShard(payload: unknown): InstancedDecoding {
  const fail = (error: string): InstancedDecoding => ({ ok: false, error });
  const buffer = payloadBuffer(payload);
  if (!buffer) return fail(BRIDGE_ERRORS.shardPayload(payloadKind(payload)));
  const view = new DataView(buffer);
  if (view.byteLength < HEADER_BYTES) return fail(BRIDGE_ERRORS.instancedTooSmall());
  const word = (i: number): number => view.getUint32(4 * i, true);
  if (word(0) !== INSTANCED_MAGIC) return fail(BRIDGE_ERRORS.instancedMagic());
  const version = word(1);
  if (version === 0) return fail(BRIDGE_ERRORS.instancedVersion(version));
  const templateCount = word(2);
  const instanceCount = word(3);
  const pools = [word(4), word(5), word(6)] as const;
  const stride = version >= 2 && word(7) !== 0 ? word(7) : BASE_INSTANCE_STRIDE;
  if (stride < BASE_INSTANCE_STRIDE) return fail(BRIDGE_ERRORS.instancedStrideSmall(stride));
  if (stride % 4 !== 0) return fail(BRIDGE_ERRORS.instancedStrideAlign(stride));

  const instancesAt = HEADER_BYTES + TEMPLATE_BYTES * templateCount;
  const poolsAt = instancesAt + stride * instanceCount;
  const need = poolsAt + 4 * (pools[0] + pools[1] + pools[2]);
  if (view.byteLength < need) return fail(BRIDGE_ERRORS.instancedTruncated(view.byteLength, need));

  // The pools start on a 4-byte boundary (header, templates and a stride that is a multiple of 4
  // before them) of a buffer of the blob's own, so the templates are views into it.
  const positions = new Float32Array(buffer, poolsAt, pools[0]);
  const normals = new Float32Array(buffer, poolsAt + 4 * pools[0], pools[1]);
  const indices = new Uint32Array(buffer, poolsAt + 4 * (pools[0] + pools[1]), pools[2]);
  const poolArrays = [positions, normals, indices] as const;

  const templates: InstancedTemplate[] = [];
  for (let t = 0; t < templateCount; t++) {
    const at = HEADER_BYTES + TEMPLATE_BYTES * t;
    const ranges: [number, number][] = [];
    for (let pool = 0; pool < 3; pool++) {
      const offset = view.getUint32(at + 8 * pool, true);
      const length = view.getUint32(at + 8 * pool + 4, true);
      if (offset + length > pools[pool]!) return fail(BRIDGE_ERRORS.instancedTemplateBounds(t));
      ranges.push([offset, offset + length]);
    }
    const [p, n, i] = ranges as [[number, number], [number, number], [number, number]];
    templates.push({
      positions: poolArrays[0].subarray(p[0], p[1]),
      normals: poolArrays[1].subarray(n[0], n[1]),
      indices: poolArrays[2].subarray(i[0], i[1]),
      origin: [
        view.getFloat64(at + 24, true),
        view.getFloat64(at + 32, true),
        view.getFloat64(at + 40, true),
      ],
    });
  }

  const instances: InstanceRecord[] = [];
  for (let k = 0; k < instanceCount; k++) {
    const at = instancesAt + stride * k;
    const templateIndex = view.getUint32(at, true);
    if (templateIndex >= templateCount)
      return fail(BRIDGE_ERRORS.instancedMissingTemplate(k, templateIndex, templateCount));
    const f = (byte: number): number => view.getFloat32(at + byte, true);
    const color: Rgba = [f(8), f(12), f(16), f(20)];
    const transform = new Float32Array(16);
    for (let e = 0; e < 16; e++) transform[e] = f(24 + 4 * e);
    const record: InstanceRecord = {
      templateIndex,
      entityId: view.getUint32(at + 4, true),
      color,
      transform,
    };
    if (stride >= ITEM_ID_STRIDE) {
      const itemId = view.getUint32(at + 88, true);
      if (itemId !== 0) record.itemId = itemId;
    }
    if (stride >= MATERIAL_STRIDE) {
      const metallic = f(92);
      const roughness = f(96);
      if (!Number.isNaN(metallic)) record.metallic = metallic;
      if (!Number.isNaN(roughness)) record.roughness = roughness;
    }
    instances.push(record);
  }
  return { ok: true, shard: { version, templates, instances } };
}

export type InstanceExpansion = { ok: true; meshes: MeshData[] } | { ok: false; error: string };

const SINGULAR = 1e-15;

/**
 * One ordinary mesh per occurrence: the template's vertices turned by the transform's 3×3 part,
 * its normals by the inverse transpose, and the translation carried in `origin` (in 64-bit
 * floats, so that large placements keep their precision).
 */
export function expandInstances(decoded: DecodedInstancedShard): InstanceExpansion {
  const meshes: MeshData[] = [];
  for (const instance of decoded.instances) {
    const template = decoded.templates[instance.templateIndex];
    if (!template)
      return {
        ok: false,
        error: BRIDGE_ERRORS.instancedMissingTemplate(
          meshes.length,
          instance.templateIndex,
          decoded.templates.length,
        ),
      };
    const m = instance.transform;
    const a = m[0]!,
      b = m[1]!,
      c = m[2]!;
    const d = m[4]!,
      e = m[5]!,
      f = m[6]!;
    const g = m[8]!,
      h = m[9]!,
      i = m[10]!;
    // Cofactors of the 3×3 part; divided by the determinant they are its inverse transpose.
    const c00 = e * i - f * h,
      c01 = f * g - d * i,
      c02 = d * h - e * g;
    const c10 = c * h - b * i,
      c11 = a * i - c * g,
      c12 = b * g - a * h;
    const c20 = b * f - c * e,
      c21 = c * d - a * f,
      c22 = a * e - b * d;
    const det = a * c00 + b * c01 + c * c02;
    if (!(Math.abs(det) >= SINGULAR))
      return { ok: false, error: BRIDGE_ERRORS.singularTransform() };

    const src = template.positions;
    const positions = new Float32Array(src.length);
    for (let v = 0; v + 2 < src.length; v += 3) {
      const x = src[v]!,
        y = src[v + 1]!,
        z = src[v + 2]!;
      positions[v] = a * x + b * y + c * z;
      positions[v + 1] = d * x + e * y + f * z;
      positions[v + 2] = g * x + h * y + i * z;
    }
    const srcN = template.normals;
    const normals = new Float32Array(srcN.length);
    for (let v = 0; v + 2 < srcN.length; v += 3) {
      const x = srcN[v]!,
        y = srcN[v + 1]!,
        z = srcN[v + 2]!;
      const nx = (c00 * x + c01 * y + c02 * z) / det;
      const ny = (c10 * x + c11 * y + c12 * z) / det;
      const nz = (c20 * x + c21 * y + c22 * z) / det;
      const len = Math.hypot(nx, ny, nz);
      const s = len > 0 ? 1 / len : 0;
      normals[v] = nx * s;
      normals[v + 1] = ny * s;
      normals[v + 2] = nz * s;
    }
    const indices = template.indices.slice();
    // A mirroring transform turns the winding inside out; swapping two corners restores it.
    if (det < 0) {
      for (let t = 0; t + 2 < indices.length; t += 3) {
        const second = indices[t + 1]!;
        indices[t + 1] = indices[t + 2]!;
        indices[t + 2] = second;
      }
    }
    const [ox, oy, oz] = template.origin;
    const mesh: MeshData = {
      expressId: instance.entityId,
      positions,
      normals,
      indices,
      color: [...instance.color],
      origin: [
        a * ox + b * oy + c * oz + m[3]!,
        d * ox + e * oy + f * oz + m[7]!,
        g * ox + h * oy + i * oz + m[11]!,
      ],
    };
    if (instance.itemId !== undefined) mesh.geometryItemId = instance.itemId;
    if (instance.metallic !== undefined || instance.roughness !== undefined)
      mesh.material = { metallic: instance.metallic ?? 0, roughness: instance.roughness ?? 1 };
    meshes.push(mesh);
  }
  return { ok: true, meshes };
}
