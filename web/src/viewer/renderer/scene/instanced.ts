// Instanced templates: one mesh in its own frame drawn once per occurrence. An occurrence places
// the template's points (positions + template origin) with its row-major transform.

import type { Vec3 } from '../../math/vec3';
import type { InstanceRecord, InstancedTemplate } from '../../types';
import { FLAT_VERTEX_STRIDE, type InstancedDrawable } from '../scene_contract';
import { emptyAabb, growMappedCorners, growPoint, isEmpty, toBox3, type Aabb } from './box';

/** The affine map of an occurrence (row-major, translation in elements 3, 7 and 11). */
export function occurrenceMap(t: Float32Array): (x: number, y: number, z: number) => Vec3 {
  return (x, y, z) => [
    t[0]! * x + t[1]! * y + t[2]! * z + t[3]!,
    t[4]! * x + t[5]! * y + t[6]! * z + t[7]!,
    t[8]! * x + t[9]! * y + t[10]! * z + t[11]!,
  ];
}

/** An occurrence the scene can place: a full, finite transform. */
export function isPlaceable(r: InstanceRecord): boolean {
  if (r.transform.length < 16) return false;
  for (let i = 0; i < 12; i++) if (!Number.isFinite(r.transform[i]!)) return false;
  return true;
}

/** Bounds of the template's points (positions + origin). */
export function templateBounds(t: InstancedTemplate): Aabb {
  const b = emptyAabb();
  const p = t.positions;
  const [ox, oy, oz] = t.origin;
  for (let i = 0; i + 2 < p.length; i += 3)
    growPoint(b, p[i]! + ox, p[i + 1]! + oy, p[i + 2]! + oz);
  return b;
}

/** Bounds of one occurrence, model space. */
export function occurrenceBounds(local: Aabb, r: InstanceRecord): Aabb {
  const b = emptyAabb();
  growMappedCorners(b, local, occurrenceMap(r.transform));
  return b;
}

export function buildInstanced(
  uid: number,
  modelIndex: number,
  template: InstancedTemplate,
  local: Aabb,
  instances: readonly InstanceRecord[],
): InstancedDrawable {
  const vertexCount = Math.floor(template.positions.length / 3);
  const buffer = new ArrayBuffer(vertexCount * FLAT_VERTEX_STRIDE);
  const f = new Float32Array(buffer);
  const p = template.positions;
  const n = template.normals;
  for (let v = 0; v < vertexCount; v++) {
    const o = v * 7;
    const s = v * 3;
    f[o] = p[s]!;
    f[o + 1] = p[s + 1]!;
    f[o + 2] = p[s + 2]!;
    f[o + 3] = n[s] ?? 0;
    f[o + 4] = n[s + 1] ?? 0;
    f[o + 5] = n[s + 2] ?? 0;
    // Word 6 stays 0: the occurrence's pick value comes from the instance data.
  }
  const bounds = emptyAabb();
  let largest = 0;
  for (const r of instances) {
    const b = occurrenceBounds(local, r);
    if (isEmpty(b)) continue;
    growPoint(bounds, b[0]!, b[1]!, b[2]!);
    growPoint(bounds, b[3]!, b[4]!, b[5]!);
    largest = Math.max(largest, Math.hypot(b[3]! - b[0]!, b[4]! - b[1]!, b[5]! - b[2]!) / 2);
  }
  return {
    uid,
    modelIndex,
    template,
    vertexData: buffer,
    vertexCount,
    instances,
    bounds: toBox3(bounds),
    largestOccurrenceRadius: largest,
  };
}
