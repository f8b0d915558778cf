// Merging a bucket's meshes into one drawable. Positions are re-expressed relative to the batch
// origin (the centre of the batch's bounds) in 64-bit floats before they are narrowed, so a model
// a thousand kilometres from its origin keeps millimetres in f32.
//
// Flat layout (FLAT_VERTEX_STRIDE): position f32×3, normal f32×3, pick value u32.
// Quantised layout (QUANTIZED_VERTEX_STRIDE): position u16×3 + pad, normal snorm8×4, pick value
// u32; position relative to the batch origin = min + q × step, with min and step per batch.

import type { Rgba } from '../../types';
import {
  FLAT_VERTEX_STRIDE,
  QUANTIZED_VERTEX_STRIDE,
  type Batch,
  type EntityRange,
  type Finish,
} from '../scene_contract';
import { centre, diagonal, emptyAabb, growBox, isEmpty, toBox3 } from './box';
import { buildLevel1 } from './level1';
import type { SceneMesh } from './mesh';
import { meshPickValue } from './pick';

const QUANT_LEVELS = 65535;
/** The coarsest quantisation step a batch accepts, in metres. A batch wider than 65 m (chunking
 * off) would show its steps, so it keeps f32 positions instead. */
export const MAX_QUANT_STEP = 0.001;

export interface BatchInput {
  uid: number;
  bucketKey: string;
  modelIndex: number;
  color: Rgba;
  finish: Finish | null;
  meshes: readonly SceneMesh[];
  quantized: boolean;
  fragment: boolean;
}

/** The meshes in draw order: every entity's meshes next to each other, entities in the order
 * they first appear, so each entity owns one contiguous index range. */
function entityOrder(meshes: readonly SceneMesh[]): SceneMesh[][] {
  const byId = new Map<number, SceneMesh[]>();
  for (const m of meshes) {
    const list = byId.get(m.expressId);
    if (list) list.push(m);
    else byId.set(m.expressId, [m]);
  }
  return [...byId.values()];
}

export function buildBatch(input: BatchInput): Batch {
  const groups = entityOrder(input.meshes);
  let vertexCount = 0;
  let indexCount = 0;
  const bounds = emptyAabb();
  for (const m of input.meshes) {
    vertexCount += m.vertexCount;
    indexCount += m.indices.length;
    growBox(bounds, m.bounds);
  }
  const origin: [number, number, number] = isEmpty(bounds)
    ? [...(input.meshes[0]?.origin ?? [0, 0, 0])]
    : centre(bounds);

  const indices = new Uint32Array(indexCount);
  const slots = new Uint32Array(vertexCount);
  const slotIds = new Uint32Array(groups.length);
  const ranges: EntityRange[] = [];
  // Relative positions in f32, filled once and then packed into the chosen layout.
  const rel = new Float32Array(vertexCount * 3);
  const nrm = new Float32Array(vertexCount * 3);
  const pick = new Uint32Array(vertexCount);

  let vBase = 0;
  let iBase = 0;
  groups.forEach((group, slot) => {
    const firstIndex = iBase;
    const id = group[0]!.expressId;
    slotIds[slot] = id;
    for (const m of group) {
      const dx = m.origin[0] - origin[0];
      const dy = m.origin[1] - origin[1];
      const dz = m.origin[2] - origin[2];
      const p = m.positions;
      const n = m.normals;
      const value = meshPickValue(m.number);
      for (let v = 0; v < m.vertexCount; v++) {
        const s = v * 3;
        const d = (vBase + v) * 3;
        rel[d] = p[s]! + dx;
        rel[d + 1] = p[s + 1]! + dy;
        rel[d + 2] = p[s + 2]! + dz;
        // A mesh with fewer normals than vertices gets zero normals rather than its
        // neighbour's.
        nrm[d] = n[s] ?? 0;
        nrm[d + 1] = n[s + 1] ?? 0;
        nrm[d + 2] = n[s + 2] ?? 0;
        slots[vBase + v] = slot;
        pick[vBase + v] = value;
      }
      const idx = m.indices;
      for (let i = 0; i < idx.length; i++) indices[iBase + i] = idx[i]! + vBase;
      vBase += m.vertexCount;
      iBase += idx.length;
    }
    ranges.push({ id, firstIndex, indexCount: iBase - firstIndex });
  });

  // Fragments live only until the finish, too briefly to be worth a reduced buffer.
  const lod1Indices = input.fragment
    ? null
    : buildLevel1(rel, 3, 0, slots, indices, diagonal(bounds));
  let vertexData: ArrayBuffer;
  let quantized: Batch['quantized'] = null;
  if (input.quantized && quantizable(bounds)) {
    const min: [number, number, number] = [
      bounds[0]! - origin[0],
      bounds[1]! - origin[1],
      bounds[2]! - origin[2],
    ];
    const step: [number, number, number] = [
      (bounds[3]! - bounds[0]!) / QUANT_LEVELS,
      (bounds[4]! - bounds[1]!) / QUANT_LEVELS,
      (bounds[5]! - bounds[2]!) / QUANT_LEVELS,
    ];
    quantized = { min, step };
    vertexData = packQuantized(groups, origin, min, step, nrm, pick, vertexCount);
  } else {
    vertexData = packFlat(rel, nrm, pick, vertexCount);
  }

  return {
    uid: input.uid,
    bucketKey: input.bucketKey,
    modelIndex: input.modelIndex,
    color: input.color,
    finish: input.finish,
    vertexData,
    vertexCount,
    quantized,
    indices,
    lod1Indices,
    slotIds,
    ranges,
    bounds: toBox3(bounds),
    origin,
    triangleCount: indexCount / 3,
    fragment: input.fragment,
  };
}

function quantizable(b: Float64Array): boolean {
  if (isEmpty(b)) return false;
  const widest = Math.max(b[3]! - b[0]!, b[4]! - b[1]!, b[5]! - b[2]!);
  return widest / QUANT_LEVELS <= MAX_QUANT_STEP;
}

function packFlat(
  rel: Float32Array,
  nrm: Float32Array,
  pick: Uint32Array,
  count: number,
): ArrayBuffer {
  const buffer = new ArrayBuffer(count * FLAT_VERTEX_STRIDE);
  const f = new Float32Array(buffer);
  const u = new Uint32Array(buffer);
  const words = FLAT_VERTEX_STRIDE / 4;
  for (let v = 0; v < count; v++) {
    const o = v * words;
    const s = v * 3;
    f[o] = rel[s]!;
    f[o + 1] = rel[s + 1]!;
    f[o + 2] = rel[s + 2]!;
    f[o + 3] = nrm[s]!;
    f[o + 4] = nrm[s + 1]!;
    f[o + 5] = nrm[s + 2]!;
    u[o + 6] = pick[v]!;
  }
  return buffer;
}

const quantize = (value: number, min: number, step: number): number =>
  step > 0 ? Math.min(QUANT_LEVELS, Math.max(0, Math.round((value - min) / step))) : 0;

const snorm8 = (value: number): number => Math.max(-127, Math.min(127, Math.round(value * 127)));

/** Quantises from the 64-bit positions (not the narrowed ones) so the only error is half a
 * step. */
function packQuantized(
  groups: readonly SceneMesh[][],
  origin: readonly number[],
  min: readonly number[],
  step: readonly number[],
  nrm: Float32Array,
  pick: Uint32Array,
  count: number,
): ArrayBuffer {
  const buffer = new ArrayBuffer(count * QUANTIZED_VERTEX_STRIDE);
  const q = new Uint16Array(buffer);
  const s8 = new Int8Array(buffer);
  const u = new Uint32Array(buffer);
  let v = 0;
  for (const group of groups) {
    for (const m of group) {
      const p = m.positions;
      for (let k = 0; k < m.vertexCount; k++, v++) {
        const s = k * 3;
        const o16 = v * 8;
        for (let a = 0; a < 3; a++) {
          q[o16 + a] = quantize(p[s + a]! + m.origin[a]! - origin[a]!, min[a]!, step[a]!);
        }
        const o8 = v * 16 + 8;
        s8[o8] = snorm8(nrm[v * 3]!);
        s8[o8 + 1] = snorm8(nrm[v * 3 + 1]!);
        s8[o8 + 2] = snorm8(nrm[v * 3 + 2]!);
        u[v * 4 + 3] = pick[v]!;
      }
    }
  }
  return buffer;
}
