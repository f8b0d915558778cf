// The camera pose the desktop's automation exchanges with the page: IFC-local, Z up. The viewer
// works Y up, so points go out as (x, −z, y) and come back as (x, z, −y).

import type { Vec3 } from '../math/vec3';
import type { RenderCamera } from '../types';

export interface CameraPoseV1 {
  version: 1;
  coordinateSpace: 'ifc-local-z-up';
  eye: [number, number, number];
  target: [number, number, number];
  projection: 'perspective' | 'orthographic';
  verticalFovRadians: number;
  viewport: { width: number; height: number };
}

export type PoseCheck = { ok: true; pose: CameraPoseV1 } | { ok: false; error: string };

const MIN_FOV = (1 * Math.PI) / 180;
const MAX_FOV = (170 * Math.PI) / 180;

const toZUp = (p: Vec3): [number, number, number] => [p[0], -p[2], p[1]];
const toYUp = (p: readonly number[]): Vec3 => [p[0]!, p[2]!, -p[1]!];

function triple(v: unknown): v is [number, number, number] {
  return (
    Array.isArray(v) &&
    v.length === 3 &&
    v.every((x) => typeof x === 'number' && Number.isFinite(x))
  );
}

function dimension(v: unknown): boolean {
  return typeof v === 'number' && Number.isInteger(v) && v >= 1 && v <= 16384;
}

/** Checks a pose, failing with the first applicable message. */
export function validatePose(value: unknown): PoseCheck {
  if (value === null || typeof value !== 'object' || Array.isArray(value))
    return { ok: false, error: 'camera pose must be an object' };
  const p = value as Record<string, unknown>;
  if (p.version !== 1) return { ok: false, error: 'camera pose version must be 1' };
  if (p.coordinateSpace !== 'ifc-local-z-up')
    return { ok: false, error: 'camera pose coordinateSpace must be ifc-local-z-up' };
  if (p.projection !== 'perspective' && p.projection !== 'orthographic')
    return { ok: false, error: 'camera pose projection must be perspective or orthographic' };
  const fov = p.verticalFovRadians;
  if (typeof fov !== 'number' || !(fov >= MIN_FOV && fov <= MAX_FOV))
    return { ok: false, error: 'camera pose verticalFovRadians is outside the supported range' };
  const vp = p.viewport as Record<string, unknown> | null | undefined;
  if (!vp || typeof vp !== 'object' || !dimension(vp.width) || !dimension(vp.height))
    return { ok: false, error: 'camera pose viewport must use integer dimensions from 1 to 16384' };
  if (!triple(p.eye))
    return { ok: false, error: 'camera pose eye must contain three finite numbers' };
  if (!triple(p.target))
    return { ok: false, error: 'camera pose target must contain three finite numbers' };
  const d = Math.hypot(p.eye[0] - p.target[0], p.eye[1] - p.target[1], p.eye[2] - p.target[2]);
  if (d < 1e-4) return { ok: false, error: 'camera pose eye and target must be distinct' };
  return { ok: true, pose: value as CameraPoseV1 };
}

/** The camera's pose; in orthographic view the eye sits where a perspective view would frame the
 * same height. */
export function takePose(
  camera: RenderCamera,
  viewport: { width: number; height: number },
): PoseCheck {
  const target = camera.getTarget();
  let eye = camera.getPosition();
  const projection = camera.getProjectionMode();
  const fov = camera.getFOV();
  if (projection === 'orthographic') {
    const dir = [eye[0] - target[0], eye[1] - target[1], eye[2] - target[2]] as const;
    const len = Math.hypot(...dir) || 1;
    const dist = camera.getOrthoSize() / Math.tan(fov / 2);
    eye = [
      target[0] + (dir[0] / len) * dist,
      target[1] + (dir[1] / len) * dist,
      target[2] + (dir[2] / len) * dist,
    ];
  }
  return validatePose({
    version: 1,
    coordinateSpace: 'ifc-local-z-up',
    eye: toZUp(eye),
    target: toZUp(target),
    projection,
    verticalFovRadians: fov,
    viewport: { width: viewport.width, height: viewport.height },
  });
}

/** Where a pose puts the camera in the viewer's frame, with its natural up. */
export function poseFrame(pose: CameraPoseV1): {
  eye: Vec3;
  target: Vec3;
  up: Vec3;
  orthoSize: number;
} {
  const e = pose.eye;
  const t = pose.target;
  const dz = [t[0] - e[0], t[1] - e[1], t[2] - e[2]];
  const len = Math.hypot(dz[0]!, dz[1]!, dz[2]!);
  const d = dz.map((x) => x / len) as [number, number, number];
  const h = Math.hypot(d[0], d[1]);
  const side: [number, number, number] = h < 1e-9 ? [1, 0, 0] : [-d[1] / h, d[0] / h, 0];
  const up: [number, number, number] = [
    d[1] * side[2] - d[2] * side[1],
    d[2] * side[0] - d[0] * side[2],
    d[0] * side[1] - d[1] * side[0],
  ];
  return {
    eye: toYUp(e),
    target: toYUp(t),
    up: toYUp(up),
    orthoSize: len * Math.tan(pose.verticalFovRadians / 2),
  };
}
