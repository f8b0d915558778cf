// Camera poses as the desktop program and the automation tools exchange them: the model's own
// Z-up frame, not the viewer's Y-up one. A pose is validated both when taken and when given, so
// a bad camera state is reported instead of being handed on.

import { cross, distance, normalize, sub, type Vec3 } from '../math/vec3';
import type { ProjectionMode } from '../types';
import type { Camera } from './camera';

export interface CameraViewport {
  width: number;
  height: number;
}

export interface CameraPoseV1 {
  version: 1;
  coordinateSpace: 'ifc-local-z-up';
  eye: [number, number, number];
  target: [number, number, number];
  projection: ProjectionMode;
  verticalFovRadians: number;
  viewport: CameraViewport;
}

export type PoseResult = { ok: true; pose: CameraPoseV1 } | { ok: false; error: string };

export const POSE_ERRORS = {
  notObject: 'camera pose must be an object',
  version: 'camera pose version must be 1',
  coordinateSpace: 'camera pose coordinateSpace must be ifc-local-z-up',
  projection: 'camera pose projection must be perspective or orthographic',
  fov: 'camera pose verticalFovRadians is outside the supported range',
  viewport: 'camera pose viewport must use integer dimensions from 1 to 16384',
  eye: 'camera pose eye must contain three finite numbers',
  target: 'camera pose target must contain three finite numbers',
  distinct: 'camera pose eye and target must be distinct',
} as const;

const MIN_FOV = Math.PI / 180;
const MAX_FOV = (170 * Math.PI) / 180;
const MAX_VIEWPORT = 16384;
const MIN_EYE_TARGET = 1e-4;

// Negation without −0, which JSON would not keep anyway.
const neg = (v: number): number => (v === 0 ? 0 : -v);

/** Viewer frame (Y up) to the model frame (Z up). */
export const toZUp = (p: Vec3): [number, number, number] => [p[0], neg(p[2]), p[1]];
/** Model frame (Z up) to the viewer frame (Y up). */
export const toYUp = (p: Vec3): [number, number, number] => [p[0], p[2], neg(p[1])];

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function point(v: unknown): [number, number, number] | null {
  if (!Array.isArray(v) || v.length !== 3) return null;
  if (!v.every((c) => typeof c === 'number' && Number.isFinite(c))) return null;
  return [v[0] as number, v[1] as number, v[2] as number];
}

const dimension = (v: unknown): v is number =>
  typeof v === 'number' && Number.isInteger(v) && v >= 1 && v <= MAX_VIEWPORT;

/** Checks a pose from anywhere; the first failing rule gives the message. */
export function validateCameraPose(raw: unknown): PoseResult {
  if (!isRecord(raw)) return { ok: false, error: POSE_ERRORS.notObject };
  if (raw.version !== 1) return { ok: false, error: POSE_ERRORS.version };
  if (raw.coordinateSpace !== 'ifc-local-z-up')
    return { ok: false, error: POSE_ERRORS.coordinateSpace };
  const projection = raw.projection;
  if (projection !== 'perspective' && projection !== 'orthographic')
    return { ok: false, error: POSE_ERRORS.projection };
  const fov = raw.verticalFovRadians;
  if (typeof fov !== 'number' || !Number.isFinite(fov) || fov < MIN_FOV || fov > MAX_FOV)
    return { ok: false, error: POSE_ERRORS.fov };
  const viewport = raw.viewport;
  if (!isRecord(viewport) || !dimension(viewport.width) || !dimension(viewport.height))
    return { ok: false, error: POSE_ERRORS.viewport };
  const eye = point(raw.eye);
  if (!eye) return { ok: false, error: POSE_ERRORS.eye };
  const target = point(raw.target);
  if (!target) return { ok: false, error: POSE_ERRORS.target };
  if (distance(eye, target) < MIN_EYE_TARGET) return { ok: false, error: POSE_ERRORS.distinct };
  return {
    ok: true,
    pose: {
      version: 1,
      coordinateSpace: 'ifc-local-z-up',
      eye,
      target,
      projection,
      verticalFovRadians: fov,
      viewport: { width: viewport.width, height: viewport.height },
    },
  };
}

/**
 * The pose of the camera for a canvas of `viewport` device pixels. In orthographic view the eye
 * is put where a perspective camera of the same field of view shows the same scale, so a
 * perspective reader of the pose sees the same picture.
 */
export function takeCameraPose(camera: Camera, viewport: CameraViewport): PoseResult {
  const fov = camera.getFOV();
  const target = camera.getTarget();
  let eye = camera.getPosition();
  const projection = camera.getProjectionMode();
  if (projection === 'orthographic') {
    const back = normalize(sub(eye, target));
    const d = camera.getOrthoSize() / Math.tan(fov / 2);
    eye = [target[0] + back[0] * d, target[1] + back[1] * d, target[2] + back[2] * d];
  }
  // Written in this key order.
  return validateCameraPose({
    version: 1,
    coordinateSpace: 'ifc-local-z-up',
    eye: toZUp(eye),
    target: toZUp(target),
    projection,
    verticalFovRadians: fov,
    viewport: { width: viewport.width, height: viewport.height },
  });
}

export interface ApplyPoseDeps {
  /** Resizes the drawing to the pose's viewport, in device pixels. */
  resize(width: number, height: number): void;
  /** Stops walking or flying motion. */
  stopMotion?(): void;
}

/** The up of a pose: the view's own vertical plane, as a person holding a camera level. */
export function naturalUp(eyeZ: Vec3, targetZ: Vec3): [number, number, number] {
  const d = normalize(sub(targetZ, eyeZ));
  const horizontal = Math.hypot(d[0], d[1]);
  const side: Vec3 = horizontal > 1e-9 ? [-d[1] / horizontal, d[0] / horizontal, 0] : [1, 0, 0];
  return toYUp(cross(d, side));
}

/** Validates a pose and moves the camera to it. */
export function applyCameraPose(
  camera: Camera,
  raw: unknown,
  deps: ApplyPoseDeps,
): { ok: true; pose: CameraPoseV1 } | { ok: false; error: string } {
  const checked = validateCameraPose(raw);
  if (!checked.ok) return checked;
  const pose = checked.pose;
  deps.resize(pose.viewport.width, pose.viewport.height);
  camera.setAspect(pose.viewport.width / pose.viewport.height);
  camera.stopAnimation();
  deps.stopMotion?.();
  camera.setOrbitCenter(null);
  camera.setFOV(pose.verticalFovRadians);
  camera.setProjectionMode(pose.projection);
  camera.setPose(toYUp(pose.eye), toYUp(pose.target), naturalUp(pose.eye, pose.target));
  if (pose.projection === 'orthographic')
    camera.setOrthoSize(distance(pose.eye, pose.target) * Math.tan(pose.verticalFovRadians / 2));
  return { ok: true, pose };
}

export interface CaptureManifestInput {
  viewport: CameraViewport;
  /** The page's inner size in CSS pixels and its device pixel ratio. */
  page: { innerWidth: number; innerHeight: number; devicePixelRatio: number };
  cameraPose: CameraPoseV1;
  quality: { edgeEnhancement: boolean; ambientOcclusion: boolean };
  section: { enabled: boolean; axis: string; position: number; flipped: boolean };
  models: readonly { name: string; sourcePath?: string | null | undefined }[];
}

export interface CaptureManifest {
  version: 1;
  renderer: 'webview2';
  imageFormat: 'png';
  viewport: CameraViewport;
  window: { width: number; height: number };
  cameraPose: CameraPoseV1;
  camera: {
    eye: [number, number, number];
    target: [number, number, number];
    distance: number;
    projection: ProjectionMode;
    fovYRadians: number;
  };
  quality: { edgeEnhancement: boolean; ambientOcclusion: boolean };
  section: { enabled: boolean; axis: string; position: number; flipped: boolean };
  models: string[];
}

/** What a capture with a pose reports beside its image. */
export function buildCaptureManifest(input: CaptureManifestInput): CaptureManifest {
  const { cameraPose: pose, page } = input;
  const dpr =
    Number.isFinite(page.devicePixelRatio) && page.devicePixelRatio > 0 ? page.devicePixelRatio : 1;
  return {
    version: 1,
    renderer: 'webview2',
    imageFormat: 'png',
    viewport: { width: input.viewport.width, height: input.viewport.height },
    window: {
      width: Math.round(page.innerWidth * dpr),
      height: Math.round(page.innerHeight * dpr),
    },
    cameraPose: pose,
    camera: {
      eye: pose.eye,
      target: pose.target,
      distance: distance(pose.eye, pose.target),
      projection: pose.projection,
      fovYRadians: pose.verticalFovRadians,
    },
    quality: {
      edgeEnhancement: input.quality.edgeEnhancement,
      ambientOcclusion: input.quality.ambientOcclusion,
    },
    section: {
      enabled: input.section.enabled,
      axis: input.section.axis,
      position: input.section.position,
      flipped: input.section.flipped,
    },
    models: input.models.map((m) => (m.sourcePath ? m.sourcePath : m.name)),
  };
}
