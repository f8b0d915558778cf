// A BCF viewpoint from the viewer's scene record and back. The scene is IFC-local, Z up, relative
// to the federation origin; BCF coordinates are absolute, so the origin is added on capture and
// taken off on restore.

import type {
  BcfClippingPlane,
  BcfComponent,
  BcfComponents,
  BcfVec,
  BcfViewpoint,
} from '../../data/bcf';

export type V3 = [number, number, number];

export interface CameraPose {
  version: 1;
  coordinateSpace: 'ifc-local-z-up';
  eye: V3;
  target: V3;
  projection: 'perspective' | 'orthographic';
  verticalFovRadians: number;
  viewport: { width: number; height: number };
}

export interface BcfScene {
  camera: CameraPose;
  origin?: V3 | undefined;
  plane?: [number, number, number, number] | null | undefined;
  clipBox?: [V3, V3] | null | undefined;
  lines?: V3[] | undefined;
  bitmaps?: unknown[] | undefined;
}

export const ROTATED_CAMERA_NOTICE =
  'This BCF view was saved with a rotated camera; shown without the rotation.';
export const CLIPPING_MESSAGE =
  'BCF clipping requires one plane or a complete axis-aligned box, optionally with one arbitrary plane';

const v = (a: V3): BcfVec => ({ x: a[0], y: a[1], z: a[2] });
const a3 = (p: BcfVec): V3 => [p.x, p.y, p.z];
const add = (p: V3, q: V3): V3 => [p[0] + q[0], p[1] + q[1], p[2] + q[2]];
const sub = (p: V3, q: V3): V3 => [p[0] - q[0], p[1] - q[1], p[2] - q[2]];
const scale = (p: V3, s: number): V3 => [p[0] * s, p[1] * s, p[2] * s];
const dot = (p: V3, q: V3) => p[0] * q[0] + p[1] * q[1] + p[2] * q[2];
const len = (p: V3) => Math.hypot(p[0], p[1], p[2]);
const cross = (p: V3, q: V3): V3 => [
  p[1] * q[2] - p[2] * q[1],
  p[2] * q[0] - p[0] * q[2],
  p[0] * q[1] - p[1] * q[0],
];
const norm = (p: V3): V3 => scale(p, 1 / len(p));

/** The up vector a level camera looking along `direction` has (Z up). */
export function levelUp(direction: V3): V3 {
  const d = norm(direction);
  const horizontal = Math.hypot(d[0], d[1]);
  const side: V3 = horizontal < 1e-6 ? [1, 0, 0] : norm([d[1], -d[0], 0]);
  return cross(side, d);
}

/** The six faces of a clip box: location at the face's centre, direction into the box. */
export function boxPlanes(min: V3, max: V3, origin: V3): BcfClippingPlane[] {
  const mid = scale(add(min, max), 0.5);
  const out: BcfClippingPlane[] = [];
  for (let axis = 0; axis < 3; axis++) {
    for (const [bound, sign] of [
      [min, 1],
      [max, -1],
    ] as const) {
      const at: V3 = [...mid];
      at[axis] = bound[axis]!;
      const dir: V3 = [0, 0, 0];
      dir[axis] = sign;
      out.push({ location: v(add(at, origin)), direction: v(dir) });
    }
  }
  return out;
}

export interface CaptureInput {
  guid: string;
  scene: BcfScene;
  components?: BcfComponents | undefined;
}

export function viewpointFromScene({ guid, scene, components }: CaptureInput): BcfViewpoint {
  const cam = scene.camera;
  const origin = scene.origin ?? [0, 0, 0];
  const offset = sub(cam.target, cam.eye);
  const direction = norm(offset);
  const base = {
    cameraViewPoint: v(add(cam.eye, origin)),
    cameraDirection: v(direction),
    cameraUpVector: v(levelUp(direction)),
    aspectRatio: cam.viewport.width / cam.viewport.height,
  };
  const vp: BcfViewpoint = { guid };
  if (cam.projection === 'orthographic')
    vp.orthogonalCamera = {
      ...base,
      viewToWorldScale: 2 * len(offset) * Math.tan(cam.verticalFovRadians / 2),
    };
  else vp.perspectiveCamera = { ...base, fieldOfView: (cam.verticalFovRadians * 180) / Math.PI };
  const planes: BcfClippingPlane[] = [];
  if (scene.plane) {
    const [a, b, c, d] = scene.plane;
    const n: V3 = [a, b, c];
    planes.push({
      location: v(add(scale(n, d / dot(n, n)), origin)),
      direction: v(scale(norm(n), -1)),
    });
  }
  if (scene.clipBox) planes.push(...boxPlanes(scene.clipBox[0], scene.clipBox[1], origin));
  if (planes.length) vp.clippingPlanes = planes;
  const pts = scene.lines ?? [];
  if (pts.length >= 2) {
    vp.lines = [];
    for (let i = 0; i + 1 < pts.length; i += 2)
      vp.lines.push({ startPoint: v(add(pts[i]!, origin)), endPoint: v(add(pts[i + 1]!, origin)) });
  }
  if (components) vp.components = components;
  return vp;
}

export interface ComponentInput {
  selected: string[];
  hidden: string[];
  /** The isolated elements when an isolation is active. */
  isolated?: string[] | null | undefined;
  /** GlobalId -> colour as 0xRRGGBB with an optional alpha 0-255. */
  colors?: Map<string, { rgb: number; alpha?: number | undefined }> | undefined;
}

const comp = (ifcGuid: string): BcfComponent => ({ ifcGuid });

export function componentsFrom(input: ComponentInput): BcfComponents {
  const out: BcfComponents = {};
  if (input.selected.length) out.selection = input.selected.map(comp);
  if (input.isolated) {
    const hidden = new Set(input.hidden);
    out.visibility = {
      defaultVisibility: false,
      exceptions: input.isolated.filter((g) => !hidden.has(g)).map(comp),
    };
  } else out.visibility = { defaultVisibility: true, exceptions: input.hidden.map(comp) };
  const groups = new Map<string, string[]>();
  for (const [guid, c] of input.colors ?? []) {
    const hex = (((c.alpha ?? 255) & 255) * 2 ** 24 + (c.rgb & 0xffffff))
      .toString(16)
      .toUpperCase()
      .padStart(8, '0');
    groups.set(hex, [...(groups.get(hex) ?? []), guid]);
  }
  if (groups.size)
    out.coloring = [...groups].map(([color, guids]) => ({ color, components: guids.map(comp) }));
  return out;
}

/** A BCF colour as [RGB, alpha]; 6 or 8 hex digits, the leading byte of 8 being the alpha. */
export function parseBcfColor(text: string): { rgb: number; alpha: number } {
  if (!/^([0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/.test(text))
    throw new Error('Invalid BCF component color');
  const n = parseInt(text, 16);
  return text.length === 8
    ? { rgb: n & 0xffffff, alpha: Math.floor(n / 2 ** 24) }
    : { rgb: n, alpha: 255 };
}

export interface RestoreResult {
  scene: BcfScene;
  /** The saved up vector was not the level one: the view is shown without the roll. */
  rotated: boolean;
}

const DEG = Math.PI / 180;

function finite(p: V3): V3 {
  if (!p.every(Number.isFinite)) throw new Error('Invalid BCF coordinates');
  return p;
}

function direction(p: BcfVec): V3 {
  const d = finite(a3(p));
  if (len(d) < 1e-8) throw new Error('Invalid BCF direction');
  return norm(d);
}

function axisOf(d: V3): { axis: number; sign: number } | null {
  for (let axis = 0; axis < 3; axis++) {
    const others = [0, 1, 2].filter((i) => i !== axis);
    if (Math.abs(Math.abs(d[axis]!) - 1) <= 1e-6 && others.every((i) => Math.abs(d[i]!) <= 1e-6))
      return { axis, sign: Math.sign(d[axis]!) };
  }
  return null;
}

/**
 * A viewpoint's planes as a section plane [a, b, c, d] and a clip box, both relative to `origin`:
 * one plane, or a complete axis-aligned box with at most one further plane; anything else throws.
 */
export function sceneClipping(
  planes: BcfClippingPlane[],
  origin: V3,
): Pick<BcfScene, 'plane' | 'clipBox'> {
  const asPlane = (p: BcfClippingPlane): [number, number, number, number] => {
    const n = scale(direction(p.direction), -1);
    return [n[0], n[1], n[2], dot(n, sub(finite(a3(p.location)), origin))];
  };
  if (planes.length === 0) return { plane: null, clipBox: null };
  if (planes.length === 1) return { plane: asPlane(planes[0]!), clipBox: null };
  const min: (number | undefined)[] = [undefined, undefined, undefined];
  const max: (number | undefined)[] = [undefined, undefined, undefined];
  const free: BcfClippingPlane[] = [];
  for (const p of planes) {
    const a = axisOf(direction(p.direction));
    const at = sub(finite(a3(p.location)), origin);
    const slot = a ? (a.sign > 0 ? min : max) : null;
    if (!a || !slot || slot[a.axis] !== undefined) free.push(p);
    else slot[a.axis] = at[a.axis];
  }
  const complete = [...min, ...max].every((x) => x !== undefined);
  if (!complete || free.length > 1) throw new Error(CLIPPING_MESSAGE);
  return {
    clipBox: [min as V3, max as V3],
    plane: free.length ? asPlane(free[0]!) : null,
  };
}

/** The scene that shows `vp`, over the current scene's origin, viewport and camera. */
export function sceneFromViewpoint(vp: BcfViewpoint, current: BcfScene): RestoreResult {
  const origin = current.origin ?? [0, 0, 0];
  const cam = vp.perspectiveCamera ?? vp.orthogonalCamera;
  if (!cam) throw new Error('Invalid BCF direction');
  const eye = sub(finite(a3(cam.cameraViewPoint)), origin);
  const dir = direction(cam.cameraDirection);
  const fov = vp.perspectiveCamera
    ? vp.perspectiveCamera.fieldOfView * DEG
    : current.camera.verticalFovRadians;
  if (!(fov >= 1 * DEG - 1e-12 && fov <= 170 * DEG + 1e-12))
    throw new Error('Invalid BCF field of view');
  let distance = len(sub(current.camera.target, current.camera.eye));
  if (!vp.perspectiveCamera && vp.orthogonalCamera) {
    distance = vp.orthogonalCamera.viewToWorldScale / (2 * Math.tan(fov / 2));
    if (!(distance > 0 && Number.isFinite(distance)))
      throw new Error('Invalid BCF orthographic scale');
  }
  const up = finite(a3(cam.cameraUpVector));
  const rotated = len(up) > 0 ? dot(norm(up), levelUp(dir)) < 0.999 : false;
  const points: V3[] = [];
  for (const l of vp.lines ?? [])
    points.push(sub(finite(a3(l.startPoint)), origin), sub(finite(a3(l.endPoint)), origin));
  const scene: BcfScene = {
    camera: {
      version: 1,
      coordinateSpace: 'ifc-local-z-up',
      eye,
      target: add(eye, scale(dir, distance)),
      projection: vp.perspectiveCamera ? 'perspective' : 'orthographic',
      verticalFovRadians: fov,
      viewport: current.camera.viewport,
    },
    origin,
    ...sceneClipping(vp.clippingPlanes ?? [], origin),
    lines: points,
  };
  return { scene, rotated };
}
