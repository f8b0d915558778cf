// Puts natively meshed batches into the viewer's frame. The native engine may bake its meshes in
// a frame of its own (its "world to baked" basis, or the site's placement); the manifest of the
// stream publishes that frame, and these operations turn the batch's coordinate information, and
// on demand its meshes, back into the model's Y-up frame.
//
// Notation: M is a row-major 4×4 with its translation t in elements 3, 7 and 11 and A its upper
// 3×3. The viewer's Y-up frame is IFC's Z-up frame under C: (x, y, z) → (x, z, −y). The rotation
// handed out is C·Aᵀ·C⁻¹, written out entry by entry below.

import type { Mat4 } from '../math/mat4';
import type { Box3, CoordinateInfo, MeshData, Point3 } from '../types';
import { BRIDGE_ERRORS } from './errors';
import type { GeometryIpc } from './native_ipc';
import { shellGeometryIpc } from './native_ipc';

/** The frame of a streamed model as the desktop publishes it. */
export interface ModelCoordinates {
  worldToBakedBasis?: number[];
  originShift?: Point3;
  originShiftIfc?: Point3;
  meshCoordinateSpace?: string | null;
  siteTransform?: number[] | null;
  lengthUnitScale?: number | null;
  hasRtcOffset?: boolean;
  georeferencing?: unknown;
}

/** A 3×3 rotation, row-major. */
export type Rotation3 = [number, number, number, number, number, number, number, number, number];

export interface FrameRotation {
  matrix: Rotation3;
  isIdentity: boolean;
}

export type FrameAlignment =
  | { ok: true; rotation: FrameRotation; coordinateInfo: CoordinateInfo }
  | { ok: false; error: string };

export type NativeFrame =
  | {
      ok: true;
      rotation: FrameRotation;
      coordinateInfo: CoordinateInfo;
      coordinates: ModelCoordinates;
    }
  | { ok: false; error: string };

const IDENTITY: Rotation3 = [1, 0, 0, 0, 1, 0, 0, 0, 1];
const IDENTITY_TOLERANCE = 1e-12;

function readMatrix(value: unknown): number[] | null | 'invalid' {
  if (value === undefined || value === null) return null;
  if (!Array.isArray(value) || value.length !== 16) return 'invalid';
  if (!value.every((v) => typeof v === 'number' && Number.isFinite(v))) return 'invalid';
  return value as number[];
}

const pointOf = (v: Point3 | undefined): Point3 => ({ x: v?.x ?? 0, y: v?.y ?? 0, z: v?.z ?? 0 });

function rotate(r: Rotation3, x: number, y: number, z: number): [number, number, number] {
  return [
    r[0] * x + r[1] * y + r[2] * z,
    r[3] * x + r[4] * y + r[5] * z,
    r[6] * x + r[7] * y + r[8] * z,
  ];
}

function rotatedBox(r: Rotation3, b: Box3): Box3 {
  const min = [Infinity, Infinity, Infinity];
  const max = [-Infinity, -Infinity, -Infinity];
  for (let corner = 0; corner < 8; corner++) {
    const p = rotate(
      r,
      corner & 1 ? b.max.x : b.min.x,
      corner & 2 ? b.max.y : b.min.y,
      corner & 4 ? b.max.z : b.min.z,
    );
    for (let k = 0; k < 3; k++) {
      min[k] = Math.min(min[k]!, p[k]!);
      max[k] = Math.max(max[k]!, p[k]!);
    }
  }
  return {
    min: { x: min[0]!, y: min[1]!, z: min[2]! },
    max: { x: max[0]!, y: max[1]!, z: max[2]! },
  };
}

/** The adjustment of `nativeFrame` without the fetch of the manifest. */
export function alignToNativeFrame(
  info: CoordinateInfo,
  coordinates: ModelCoordinates,
): FrameAlignment {
  const basis = readMatrix(coordinates.worldToBakedBasis);
  if (basis === 'invalid') return { ok: false, error: BRIDGE_ERRORS.invalidFrame() };
  let m: number[] | null = basis;
  if (!m && coordinates.meshCoordinateSpace === 'site_local') {
    const site = readMatrix(coordinates.siteTransform);
    if (site === 'invalid') return { ok: false, error: BRIDGE_ERRORS.invalidFrame() };
    m = site;
  }
  const matrix: Rotation3 = m
    ? [m[0]!, m[8]!, -m[4]!, m[2]!, m[10]!, -m[6]!, -m[1]!, -m[9]!, m[5]!]
    : [...IDENTITY];

  // The IFC-frame shift: −Aᵀ·t for the baked basis, else what the desktop published.
  let s: Point3;
  if (basis) {
    const t = [basis[3]!, basis[7]!, basis[11]!] as const;
    s = {
      x: -(basis[0]! * t[0] + basis[4]! * t[1] + basis[8]! * t[2]),
      y: -(basis[1]! * t[0] + basis[5]! * t[1] + basis[9]! * t[2]),
      z: -(basis[2]! * t[0] + basis[6]! * t[1] + basis[10]! * t[2]),
    };
  } else {
    s = pointOf(coordinates.originShiftIfc);
  }

  const rtc = pointOf(info.rtcOffset);
  const l = [
    info.originShift.x + rtc.x,
    info.originShift.y + rtc.z,
    info.originShift.z - rtc.y,
  ] as const;
  const shifted = rotate(matrix, l[0], l[1], l[2]);
  const coordinateInfo: CoordinateInfo = {
    ...info,
    originShift: { x: shifted[0] + s.x, y: shifted[1] + s.z, z: shifted[2] - s.y },
    shiftedBounds: rotatedBox(matrix, info.shiftedBounds),
  };
  delete coordinateInfo.rtcOffset;
  delete coordinateInfo.rtcFrame;
  if (typeof coordinates.lengthUnitScale === 'number')
    coordinateInfo.lengthUnitScale = coordinates.lengthUnitScale;

  const isIdentity = matrix.every((v, i) => Math.abs(v - IDENTITY[i]!) <= IDENTITY_TOLERANCE);
  return { ok: true, rotation: { matrix, isIdentity }, coordinateInfo };
}

/** Fetches the stream's manifest and aligns `info` to the frame it publishes. */
export async function nativeFrame(
  info: CoordinateInfo,
  cacheKey: string,
  ipc?: GeometryIpc,
): Promise<NativeFrame> {
  let face = ipc;
  if (!face) {
    const found = shellGeometryIpc();
    if (!found.ok) return { ok: false, error: found.error };
    face = found.ipc;
  }
  let manifest: unknown;
  try {
    manifest = await face.manifest(cacheKey);
  } catch (err) {
    return { ok: false, error: err instanceof Error ? err.message : String(err) };
  }
  const coordinates =
    manifest !== null && typeof manifest === 'object'
      ? (manifest as { coordinates?: unknown }).coordinates
      : undefined;
  if (coordinates === null || typeof coordinates !== 'object' || Array.isArray(coordinates))
    return { ok: false, error: BRIDGE_ERRORS.noFrame() };
  const aligned = alignToNativeFrame(info, coordinates as ModelCoordinates);
  if (!aligned.ok) return aligned;
  return { ...aligned, coordinates: coordinates as ModelCoordinates };
}

/** Turns one mesh's positions, normals and origin by the rotation, in place. */
export function rotateMesh(mesh: MeshData, rotation: FrameRotation): void {
  if (rotation.isIdentity) return;
  const r = rotation.matrix;
  for (const array of [mesh.positions, mesh.normals]) {
    for (let i = 0; i + 2 < array.length; i += 3) {
      const p = rotate(r, array[i]!, array[i + 1]!, array[i + 2]!);
      array[i] = p[0];
      array[i + 1] = p[1];
      array[i + 2] = p[2];
    }
  }
  if (mesh.origin) mesh.origin = rotate(r, ...mesh.origin);
}

/** The rotation as the renderer takes it: a column-major 4×4 without translation. */
export function rotationToMat4(rotation: FrameRotation): Mat4 {
  const r = rotation.matrix;
  const m = new Float64Array(16);
  for (let row = 0; row < 3; row++)
    for (let col = 0; col < 3; col++) m[col * 4 + row] = r[row * 3 + col]!;
  m[15] = 1;
  return m;
}

/** The rotation part of a column-major 4×4, flagged as identity like the frame's own. */
export function rotationFromMat4(m: Mat4): FrameRotation {
  const matrix: Rotation3 = [m[0]!, m[4]!, m[8]!, m[1]!, m[5]!, m[9]!, m[2]!, m[6]!, m[10]!];
  const isIdentity = matrix.every((v, i) => Math.abs(v - IDENTITY[i]!) <= IDENTITY_TOLERANCE);
  return { matrix, isIdentity };
}
