// The web viewer's orbit camera. The world is Y-up. The camera owns its pose (eye, target, up),
// the projection (perspective or orthographic, both reversed-depth WebGPU clip space), an
// optional orbit centre (pivot), the interaction mode that tools use to lock moves, and one
// running animation at most.
//
// Precision: everything the GPU sees goes through a camera-relative frame, the eye at the
// origin, so a model far from the world origin keeps its detail. Drawables add their own origin
// minus the eye. The frame is dropped once the eye is not finite or beyond 1e9 in magnitude.

import {
  invert,
  lookAt,
  multiply,
  orthographic,
  perspective,
  transformPoint,
  transformPoint4,
  type Mat4,
} from '../math/mat4';
import {
  add,
  cross,
  distance,
  dot,
  length,
  lerp,
  normalize,
  scale,
  sub,
  type Vec3,
} from '../math/vec3';
import type { Box3, ProjectionMode, Ray, RenderCamera } from '../types';
import { boxCenter, boxCorners, cubeAround, isValidBox, largestExtent, unionBoxes } from './box';

export type InteractionMode = 'all' | 'orbit' | 'pan' | 'none';
export type PresetView = 'top' | 'bottom' | 'front' | 'back' | 'left' | 'right';
export type Easing = (t: number) => number;

/** Normalised device coordinates of a cursor: x right, y up, both −1..1 across the canvas. */
export interface Ndc {
  x: number;
  y: number;
}

/** Closest the view may come to straight up or down while orbiting, in radians. */
export const MIN_PHI = 0.01;
/** Coordinates the camera-relative frame and the zoom guard accept. */
export const COORDINATE_LIMIT = 1e9;
export const DEFAULT_ANIMATION_MS = 500;
export const VIEW_ANIMATION_MS = 300;
const FRAME_PADDING = 1.2;
const PRESET_PADDING = 1.5;
const MIN_ORTHO_SIZE = 0.01;
const MIN_NEAR = 0.01;
const ORBIT_RADIANS_PER_PIXEL = 0.01;
const PAN_PER_PIXEL = 0.001;

export const PRESET_BOUNDS_WARNING =
  '[Camera] Non-finite bounds for setPresetView; keeping current view';

export const easeOutCubic: Easing = (t) => 1 - (1 - t) ** 3;

const WORLD_UP: Vec3 = [0, 1, 0];

interface CameraState {
  position: Vec3;
  target: Vec3;
  up: Vec3;
  orthoSize: number;
}

interface Animation {
  from: CameraState;
  to: CameraState;
  startMs: number;
  durationMs: number;
  easing: Easing;
}

const finite3 = (v: Vec3): boolean =>
  Number.isFinite(v[0]) && Number.isFinite(v[1]) && Number.isFinite(v[2]);

const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));

/** Rotates v about the unit axis a by angle t (right-handed). */
function rotateAbout(v: Vec3, a: Vec3, t: number): Vec3 {
  const c = Math.cos(t);
  const s = Math.sin(t);
  const axv = cross(a, v);
  const adv = dot(a, v);
  return [
    v[0] * c + axv[0] * s + a[0] * adv * (1 - c),
    v[1] * c + axv[1] * s + a[1] * adv * (1 - c),
    v[2] * c + axv[2] * s + a[2] * adv * (1 - c),
  ];
}

/** Rotation about world Y that turns the azimuth atan2(x, z) by t. */
function rotateY(v: Vec3, t: number): Vec3 {
  const c = Math.cos(t);
  const s = Math.sin(t);
  return [v[0] * c + v[2] * s, v[1], -v[0] * s + v[2] * c];
}

/** Angle of v from +Y, 0..π. */
function polarAngle(v: Vec3): number {
  const l = length(v);
  return l > 0 ? Math.acos(clamp(v[1] / l, -1, 1)) : 0;
}

/** v with its angle from +Y set to phi, keeping its length and horizontal direction. */
function withPolarAngle(v: Vec3, phi: number, fallbackHorizontal: Vec3): Vec3 {
  const l = length(v);
  let h = normalize([v[0], 0, v[2]]);
  if (length(h) === 0) h = normalize([fallbackHorizontal[0], 0, fallbackHorizontal[2]]);
  if (length(h) === 0) h = [0, 0, 1];
  const s = Math.sin(phi) * l;
  return [h[0] * s, Math.cos(phi) * l, h[2] * s];
}

export interface CameraOptions {
  /** Clock of the animations, in milliseconds (the time base of animation frames). */
  now?: () => number;
}

export class Camera implements RenderCamera {
  private position: Vec3 = [50, 50, 100];
  private target: Vec3 = [0, 0, 0];
  private up: Vec3 = WORLD_UP;
  private fov = Math.PI / 4;
  private aspect = 1;
  private projectionMode: ProjectionMode = 'perspective';
  private orthoSize = 50;
  private sceneBounds: Box3 | null = null;
  private depthBounds: Box3 | null = null;
  private orbitAnchorBounds: Box3 | null = null;
  private lensShift = { x: 0, y: 0 };
  private pivot: Vec3 | null = null;
  private interactionMode: InteractionMode = 'all';
  private firstPerson = false;
  private animation: Animation | null = null;
  private lastPreset: PresetView | null = null;
  private rotationIndex = 0;
  private vpCache: { key: unknown[]; vp: Mat4 | null } | null = null;
  private readonly now: () => number;

  constructor(options: CameraOptions = {}) {
    this.now = options.now ?? (() => performance.now());
  }

  // -------------------------------------------------------------------------------------------
  // State

  getPosition(): Vec3 {
    return this.position;
  }
  getTarget(): Vec3 {
    return this.target;
  }
  getUp(): Vec3 {
    return this.up;
  }
  getFOV(): number {
    return this.fov;
  }
  getAspect(): number {
    return this.aspect;
  }
  getProjectionMode(): ProjectionMode {
    return this.projectionMode;
  }
  getOrthoSize(): number {
    return this.orthoSize;
  }
  getDistance(): number {
    return distance(this.position, this.target);
  }
  /** Unit vector from the eye toward the target. */
  getViewDirection(): Vec3 {
    return normalize(sub(this.target, this.position));
  }
  getLensShift(): { x: number; y: number } {
    return { ...this.lensShift };
  }
  getOrbitCenter(): Vec3 | null {
    return this.pivot;
  }
  getInteractionMode(): InteractionMode {
    return this.interactionMode;
  }
  setInteractionMode(mode: InteractionMode): void {
    this.interactionMode = mode;
  }
  getSceneBounds(): Box3 | null {
    return this.sceneBounds;
  }
  getOrbitAnchorBounds(): Box3 | null {
    return this.orbitAnchorBounds;
  }
  setOrbitAnchorBounds(bounds: Box3 | null): void {
    this.orbitAnchorBounds = isValidBox(bounds) ? bounds : null;
  }
  isFirstPersonMode(): boolean {
    return this.firstPerson;
  }
  /** The last preset view asked for, and how often in a row (mod 4). */
  getPresetTracking(): { view: PresetView | null; rotationIndex: number } {
    return { view: this.lastPreset, rotationIndex: this.rotationIndex };
  }

  setAspect(aspect: number): void {
    if (Number.isFinite(aspect) && aspect > 0) this.aspect = aspect;
  }

  setFOV(fov: number): void {
    if (Number.isFinite(fov)) this.fov = clamp(fov, 0.01, Math.PI - 0.01);
  }

  /** Off-centre projection, in normalised device units; only perspective uses it. */
  setLensShift(x: number, y: number): void {
    if (Number.isFinite(x) && Number.isFinite(y)) this.lensShift = { x, y };
  }

  setOrthoSize(size: number): void {
    if (Number.isFinite(size)) this.orthoSize = Math.max(MIN_ORTHO_SIZE, size);
  }

  setSceneBounds(bounds: Box3 | null): void {
    this.sceneBounds = isValidBox(bounds) ? copyBox(bounds) : null;
  }

  /** Bounds that only widen the orthographic depth range (overlays, helpers), never framing. */
  setDepthOnlyBounds(bounds: Box3 | null): void {
    this.depthBounds = isValidBox(bounds) ? copyBox(bounds) : null;
  }

  /** The orbit centre; null orbits about the target. */
  setOrbitCenter(p: Vec3 | null): void {
    this.pivot = p !== null && finite3(p) ? p : null;
  }

  /** While on, orbiting turns the view about the eye, as a person looking around. */
  enableFirstPersonMode(on: boolean): void {
    this.firstPerson = on;
    if (on) this.pivot = null;
  }

  setPose(position: Vec3, target: Vec3, up: Vec3 = this.up): void {
    if (!finite3(position) || !finite3(target) || !finite3(up)) return;
    if (distance(position, target) < 1e-9) return;
    this.animation = null;
    this.position = position;
    this.target = target;
    this.up = length(up) > 1e-9 ? normalize(up) : WORLD_UP;
    this.lastPreset = null;
  }

  /** Clears the pivot, the animation, the preset tracking and the orbit-anchor bounds. */
  reset(): void {
    this.pivot = null;
    this.animation = null;
    this.lastPreset = null;
    this.rotationIndex = 0;
    this.orbitAnchorBounds = null;
  }

  // -------------------------------------------------------------------------------------------
  // Matrices

  private hasFrame(): boolean {
    return finite3(this.position) && this.position.every((c) => Math.abs(c) <= COORDINATE_LIMIT);
  }

  /** The view of the eye at the origin: rotation only. */
  private relativeView(): Mat4 {
    return lookAt([0, 0, 0], sub(this.target, this.position), this.up);
  }

  getViewMatrix(): Mat4 {
    return lookAt(this.position, this.target, this.up);
  }

  getDepthRange(): { near: number; far: number } {
    const d = this.getDistance();
    if (this.projectionMode === 'perspective') {
      return { near: Math.max(MIN_NEAR, 0.001 * d), far: Math.max(10 * d, 1000) };
    }
    const fallback = Math.max(d, 500);
    const bounds = unionBoxes(this.sceneBounds, this.depthBounds);
    if (!bounds) return { near: -fallback, far: fallback };
    const centre = boxCenter(bounds);
    const h = distance(boxCorners(bounds)[0]!, boxCorners(bounds)[7]!) / 2;
    const m = 0.1 * h + 1;
    const view = sub(this.target, this.position);
    let near: number;
    let far: number;
    if (length(view) > 1e-12) {
      const c = dot(sub(centre, this.position), normalize(view));
      near = c - h - m;
      far = c + h + m;
    } else {
      const r = distance(this.position, centre) + h + m;
      near = -r;
      far = r;
    }
    if (far - near < 1) {
      near -= 0.5;
      far += 0.5;
    }
    if (!Number.isFinite(near) || !Number.isFinite(far)) return { near: -fallback, far: fallback };
    return { near, far };
  }

  getProjectionMatrix(): Mat4 {
    const { near, far } = this.getDepthRange();
    if (this.projectionMode === 'orthographic') {
      return orthographic(this.orthoSize * this.aspect, this.orthoSize, near, far);
    }
    const m = perspective(this.fov, this.aspect, near, far);
    m[8] = -this.lensShift.x;
    m[9] = -this.lensShift.y;
    return m;
  }

  /** The camera-relative view-projection, kept while nothing it depends on changes (every
   * pose and projection input is replaced on change, never mutated, so identity tells). */
  private relativeViewProjection(): Mat4 | null {
    const key = [
      this.position,
      this.target,
      this.up,
      this.fov,
      this.aspect,
      this.projectionMode,
      this.orthoSize,
      this.lensShift,
      this.sceneBounds,
      this.depthBounds,
    ];
    const cached = this.vpCache;
    if (cached && cached.key.every((k, i) => k === key[i])) return cached.vp;
    const vp = this.hasFrame() ? multiply(this.getProjectionMatrix(), this.relativeView()) : null;
    this.vpCache = { key, vp };
    return vp;
  }

  getRelativeViewProjection(): Mat4 | null {
    const vp = this.relativeViewProjection();
    return vp ? new Float64Array(vp) : null;
  }

  /** Screen right, screen up and forward (toward the target), all unit length. */
  getBasis(): { right: Vec3; up: Vec3; forward: Vec3 } {
    return basisOf(this.position, this.target, this.up);
  }

  // -------------------------------------------------------------------------------------------
  // Screen

  projectToScreen(p: Vec3, width: number, height: number): { x: number; y: number } | null {
    if (!Number.isFinite(width) || !Number.isFinite(height)) return null;
    const vp = this.relativeViewProjection();
    if (!vp || !finite3(p)) return null;
    const [cx, cy, cz, w] = transformPoint4(vp, sub(p, this.position));
    if (!(w > 0)) return null;
    // WebGPU clip depth runs 0..1 (reversed: 1 at near), so "inside the depth range" is that
    // interval here rather than −1..1.
    const z = cz / w;
    if (!(z >= 0 && z <= 1)) return null;
    return { x: ((cx / w + 1) / 2) * width, y: ((1 - cy / w) / 2) * height };
  }

  unprojectToRay(x: number, y: number, width: number, height: number): Ray {
    const ndc = toNdc(x, y, width, height);
    const { right, up, forward } = this.getBasis();
    if (this.projectionMode === 'orthographic') {
      const origin = add(
        this.position,
        add(scale(right, ndc.x * this.orthoSize * this.aspect), scale(up, ndc.y * this.orthoSize)),
      );
      return { origin, direction: forward };
    }
    const vp = this.relativeViewProjection();
    const inv = vp ? invert(vp) : null;
    if (inv) {
      const dir = normalize(transformPoint(inv, [ndc.x, ndc.y, 0.5]));
      if (finite3(dir) && length(dir) > 0) return { origin: this.position, direction: dir };
    }
    return { origin: this.position, direction: forward };
  }

  /** Azimuth (0..360, 0 looking from +Z, 90 from +X) and elevation (−90..90) in degrees. */
  getRotation(): { azimuth: number; elevation: number } {
    return orientationOf(this.position, this.target, this.up);
  }

  // -------------------------------------------------------------------------------------------
  // Moves

  private stopForInput(): void {
    this.animation = null;
  }

  /** Orbits by pixel deltas. False when refused (interaction mode) or ignored (not finite). */
  orbit(dx: number, dy: number): boolean {
    if (this.interactionMode === 'pan' || this.interactionMode === 'none') return false;
    if (!Number.isFinite(dx) || !Number.isFinite(dy)) return false;
    this.stopForInput();
    const yaw = -dx * ORBIT_RADIANS_PER_PIXEL;
    const pitch = -dy * ORBIT_RADIANS_PER_PIXEL;
    this.lastPreset = null;

    if (this.firstPerson) {
      let view = rotateY(sub(this.target, this.position), yaw);
      const phi = clamp(polarAngle(view) + pitch, MIN_PHI, Math.PI - MIN_PHI);
      view = withPolarAngle(view, phi, [0, 0, -1]);
      this.target = add(this.position, view);
      this.up = WORLD_UP;
      return true;
    }

    // Straight up or down the azimuth is undefined; step off the pole on the side the screen's
    // up points to, so the first drag turns the picture the way it is shown.
    let offset = sub(this.position, this.target);
    const phi0 = polarAngle(offset);
    if (phi0 < MIN_PHI || phi0 > Math.PI - MIN_PHI) {
      const down = phi0 < MIN_PHI;
      const side: Vec3 = down ? [-this.up[0], 0, -this.up[2]] : [this.up[0], 0, this.up[2]];
      const len = length(offset);
      let h = normalize(side);
      if (length(h) === 0) h = normalize([offset[0], 0, offset[2]]);
      if (length(h) === 0) h = [0, 0, 1];
      const phi = down ? MIN_PHI : Math.PI - MIN_PHI;
      const r = Math.sin(phi) * len;
      offset = [h[0] * r, Math.cos(phi) * len, h[2] * r];
      this.position = add(this.target, offset);
    }
    this.up = WORLD_UP;

    const dir = sub(this.target, this.position);
    const steep = Math.abs(dir[1]) / length(dir) > 0.99;
    const centre = steep ? this.target : this.pivot;
    if (centre === null) {
      const r = length(offset);
      const azimuth = Math.atan2(offset[0], offset[2]) + yaw;
      const polar = clamp(polarAngle(offset) + pitch, MIN_PHI, Math.PI - MIN_PHI);
      this.position = add(this.target, [
        r * Math.sin(polar) * Math.sin(azimuth),
        r * Math.cos(polar),
        r * Math.sin(polar) * Math.cos(azimuth),
      ]);
      return true;
    }

    let off = rotateY(sub(this.position, centre), yaw);
    let view = rotateY(dir, yaw);
    const phi = polarAngle(off);
    const delta = clamp(phi + pitch, MIN_PHI, Math.PI - MIN_PHI) - phi;
    let axis = normalize([off[2], 0, -off[0]]);
    if (length(axis) === 0) axis = normalize([view[2], 0, -view[0]]);
    if (length(axis) > 0 && delta !== 0) {
      off = rotateAbout(off, axis, delta);
      view = rotateAbout(view, axis, delta);
    }
    const viewPhi = polarAngle(view);
    if (viewPhi < MIN_PHI) view = withPolarAngle(view, MIN_PHI, off);
    else if (viewPhi > Math.PI - MIN_PHI) view = withPolarAngle(view, Math.PI - MIN_PHI, off);
    this.position = add(centre, off);
    this.target = add(this.position, view);
    return true;
  }

  /** Pans by pixel deltas, moving eye, target and pivot with the picture (grab semantics). */
  pan(dx: number, dy: number): boolean {
    if (this.interactionMode === 'orbit' || this.interactionMode === 'none') return false;
    if (!Number.isFinite(dx) || !Number.isFinite(dy)) return false;
    this.stopForInput();
    const n = sub(this.position, this.target);
    const len = length(n);
    if (len === 0) return false;
    let ref: Vec3 = WORLD_UP;
    if (length(cross(n, WORLD_UP)) < 1e-3 * len) {
      ref = normalize([this.up[0], 0, this.up[2]]);
      if (length(ref) === 0) ref = [0, 0, 1];
    }
    const right = normalize(cross(n, ref));
    const screenUp = normalize(cross(right, n));
    const move = scale(add(scale(right, dx), scale(screenUp, dy)), len * PAN_PER_PIXEL);
    this.position = add(this.position, move);
    this.target = add(this.target, move);
    if (this.pivot) this.pivot = add(this.pivot, move);
    return true;
  }

  /**
   * Zooms by step e (negative zooms in), toward the cursor when given. With a surface point
   * (perspective, zooming in) the eye approaches that point instead and never crosses it.
   * False when refused, ignored, or undone by the coordinate guard.
   */
  zoom(e: number, cursor?: Ndc | null, surfacePoint?: Vec3 | null): boolean {
    if (this.interactionMode !== 'all') return false;
    if (!Number.isFinite(e) || e === 0) return false;
    if (cursor && (!Number.isFinite(cursor.x) || !Number.isFinite(cursor.y))) return false;
    this.stopForInput();
    if (surfacePoint && finite3(surfacePoint) && this.projectionMode === 'perspective' && e < 0)
      return this.surfaceZoom(e, surfacePoint);

    const before = {
      position: this.position,
      target: this.target,
      orthoSize: this.orthoSize,
      pivot: this.pivot,
    };
    const u = 1 + Math.sign(e) * Math.min(Math.abs(e) * 0.001, 0.1);
    const d = this.getDistance();
    const { right, up, forward } = this.getBasis();
    if (cursor) {
      const shift = this.projectionMode === 'perspective' ? this.lensShift : { x: 0, y: 0 };
      const hh =
        this.projectionMode === 'orthographic' ? this.orthoSize : d * Math.tan(this.fov / 2);
      const hw = hh * this.aspect;
      const toCursor = add(
        scale(right, (cursor.x - shift.x) * hw),
        scale(up, (cursor.y - shift.y) * hh),
      );
      const move = scale(toCursor, 1 - u);
      this.position = add(this.position, move);
      this.target = add(this.target, move);
    }
    if (this.projectionMode === 'perspective') {
      const o = d * (1 - u);
      const step = scale(forward, o / 2);
      this.target = add(this.target, step);
      if (this.pivot) this.pivot = add(this.pivot, step);
      this.position = sub(this.target, scale(forward, Math.max(1e-5, d - o / 2)));
    } else {
      this.orthoSize = Math.max(MIN_ORTHO_SIZE, this.orthoSize * u);
    }

    const sizeOnly =
      this.projectionMode === 'orthographic' &&
      this.position.every((c, i) => c === before.position[i]) &&
      this.target.every((c, i) => c === before.target[i]);
    if (
      !sizeOnly &&
      (grewPastLimit(before.position, this.position) || grewPastLimit(before.target, this.target))
    ) {
      this.position = before.position;
      this.target = before.target;
      this.orthoSize = before.orthoSize;
      this.pivot = before.pivot;
      return false;
    }
    return true;
  }

  private surfaceZoom(e: number, point: Vec3): boolean {
    const t = Math.min(Math.abs(e) * 0.001, 0.1);
    const toPoint = sub(point, this.position);
    const p = length(toPoint);
    const forward = this.getViewDirection();
    const m = dot(toPoint, forward);
    if (!(p > 0) || !(m > 0)) return false;
    const g = Math.max(p * (1 - t), (0.02 * p) / m);
    if (g >= p) return false;
    const eye = add(this.position, scale(toPoint, 1 - g / p));
    // The point's depth shrinks with its distance; the target keeps the view direction.
    this.target = add(eye, scale(forward, (m * g) / p));
    this.position = eye;
    return true;
  }

  // -------------------------------------------------------------------------------------------
  // Framing and views

  private currentState(): CameraState {
    return {
      position: this.position,
      target: this.target,
      up: this.up,
      orthoSize: this.orthoSize,
    };
  }

  /** Moves to a state over `durationMs` (0 applies it at once); replaces a running animation. */
  animateTo(
    to: Partial<CameraState>,
    durationMs: number = DEFAULT_ANIMATION_MS,
    easing: Easing = easeOutCubic,
  ): void {
    const from = this.currentState();
    const end: CameraState = { ...from, ...to };
    if (!(durationMs > 0)) {
      this.animation = null;
      this.applyState(end);
      return;
    }
    this.animation = { from, to: end, startMs: this.now(), durationMs, easing };
  }

  isAnimating(): boolean {
    return this.animation !== null;
  }

  /** Ends the running animation in its final state. */
  finishAnimation(): void {
    if (this.animation) this.update(Number.POSITIVE_INFINITY);
  }

  stopAnimation(): void {
    this.animation = null;
  }

  private applyState(s: CameraState): void {
    this.position = s.position;
    this.target = s.target;
    this.up = s.up;
    this.orthoSize = s.orthoSize;
  }

  update(nowMs: number): boolean {
    const a = this.animation;
    if (!a) return false;
    const raw = (nowMs - a.startMs) / a.durationMs;
    const t = Number.isNaN(raw) ? 1 : clamp(raw, 0, 1);
    if (t >= 1) {
      this.applyState(a.to);
      this.animation = null;
      return false;
    }
    const k = a.easing(t);
    const up = lerp(a.from.up, a.to.up, k);
    this.position = lerp(a.from.position, a.to.position, k);
    this.target = lerp(a.from.target, a.to.target, k);
    if (length(up) >= 1e-4) this.up = normalize(up);
    this.orthoSize = a.from.orthoSize + (a.to.orthoSize - a.from.orthoSize) * k;
    return true;
  }

  frameBounds(bounds: Box3, padding?: number, durationMs: number = VIEW_ANIMATION_MS): void {
    if (!isValidBox(bounds)) return;
    const centre = boxCenter(bounds);
    if (largestExtent(bounds) < 1e-6) {
      const offset = sub(this.position, this.target);
      this.animateTo({ target: centre, position: add(centre, offset) }, durationMs);
      return;
    }
    const basis = this.getBasis();
    const fit = this.fitFor(bounds, basis, padding);
    this.animateTo(
      {
        target: centre,
        position: sub(centre, scale(basis.forward, fit.distance)),
        ...(this.projectionMode === 'orthographic' ? { orthoSize: fit.orthoSize } : {}),
      },
      durationMs,
    );
  }

  /** The eye distance and orthographic size at which every corner of the box fits the view. */
  private fitFor(
    bounds: Box3,
    basis: { right: Vec3; up: Vec3; forward: Vec3 },
    padding?: number,
  ): { distance: number; orthoSize: number } {
    const own = padding !== undefined && Number.isFinite(padding) && padding >= 1;
    const pad = own ? padding : FRAME_PADDING;
    // A caller's padding widens the view angle itself in perspective; the default one scales the
    // resulting distance.
    const ratioPadding = own && this.projectionMode === 'perspective';
    const centre = boxCenter(bounds);
    const tanHalf = Math.tan(this.fov / 2);
    let dist = 0;
    let size = 0;
    let nearest = 0;
    for (const corner of boxCorners(bounds)) {
      const c = sub(corner, centre);
      const r = Math.abs(dot(c, basis.right));
      const u = Math.abs(dot(c, basis.up));
      const f = dot(c, basis.forward);
      const k = ratioPadding ? pad : 1;
      dist = Math.max(dist, (k * r) / (this.aspect * tanHalf) - f, (k * u) / tanHalf - f);
      size = Math.max(size, u, r / this.aspect);
      nearest = Math.max(nearest, -f);
    }
    if (!ratioPadding) dist *= pad;
    // A box of a few millimetres fits closer than the smallest near plane (0.01); stay just
    // behind that plane, or the framed element would be clipped away entirely.
    dist = Math.max(dist, MIN_NEAR * 1.01 + nearest);
    return { distance: Math.max(dist, 1e-5), orthoSize: Math.max(MIN_ORTHO_SIZE, size) * pad };
  }

  /**
   * Jumps to the standard three-quarter view of the box: target at its centre, eye up and to the
   * front right at twice its largest extent.
   */
  fitToBounds(bounds: Box3): void {
    if (!isValidBox(bounds)) return;
    const centre = boxCenter(bounds);
    const extent = largestExtent(bounds);
    if (extent < 1e-6) {
      this.frameBounds(bounds, undefined, 0);
      return;
    }
    this.setPose(add(centre, scale([0.6, 0.5, 0.6], 2 * extent)), centre, WORLD_UP);
    if (this.projectionMode === 'orthographic')
      this.orthoSize = Math.max(MIN_ORTHO_SIZE, this.getDistance() * Math.tan(this.fov / 2));
  }

  /**
   * One of the six axis views of the model bounds (a cube around the target without a model).
   * Asking for the same view again turns it a quarter further (top and bottom).
   */
  setPresetView(
    view: PresetView,
    modelBounds: Box3 | null = null,
    durationMs: number = VIEW_ANIMATION_MS,
  ): void {
    const bounds = modelBounds ?? cubeAround(this.target, this.getDistance() / 2);
    if (!isValidBox(bounds)) {
      console.warn(PRESET_BOUNDS_WARNING);
      return;
    }
    this.rotationIndex = view === this.lastPreset ? (this.rotationIndex + 1) % 4 : 0;
    this.lastPreset = view;
    const { side, up } = presetAxes(view, this.rotationIndex);
    const forward = scale(side, -1);
    const right = normalize(cross(forward, up));
    const centre = boxCenter(bounds);
    const fit = this.fitFor(bounds, { right, up, forward }, PRESET_PADDING);
    this.animateTo(
      {
        target: centre,
        position: add(centre, scale(side, fit.distance)),
        up,
        ...(this.projectionMode === 'orthographic' ? { orthoSize: fit.orthoSize } : {}),
      },
      durationMs,
    );
  }

  setProjectionMode(mode: ProjectionMode): void {
    if (mode === this.projectionMode) return;
    this.finishAnimation();
    if (mode === 'orthographic')
      this.orthoSize = Math.max(MIN_ORTHO_SIZE, this.getDistance() * Math.tan(this.fov / 2));
    this.projectionMode = mode;
  }

  toggleProjectionMode(): ProjectionMode {
    this.setProjectionMode(this.projectionMode === 'perspective' ? 'orthographic' : 'perspective');
    return this.projectionMode;
  }
}

const copyBox = (b: Box3): Box3 => ({ min: { ...b.min }, max: { ...b.max } });

function grewPastLimit(before: Vec3, after: Vec3): boolean {
  for (let i = 0; i < 3; i++) {
    const a = Math.abs(after[i]!);
    if (!Number.isFinite(a)) return true;
    if (a > COORDINATE_LIMIT && a > Math.abs(before[i]!)) return true;
  }
  return false;
}

/** Screen right, screen up and forward of a pose, all unit length (as the view matrix has them). */
export function basisOf(
  position: Vec3,
  target: Vec3,
  up: Vec3,
): { right: Vec3; up: Vec3; forward: Vec3 } {
  const m = lookAt(position, target, up);
  return {
    right: [m[0]!, m[4]!, m[8]!],
    up: [m[1]!, m[5]!, m[9]!],
    forward: [-m[2]!, -m[6]!, -m[10]!],
  };
}

/** Normalised device coordinates of a CSS pixel; the centre when a size is not positive. */
export function toNdc(x: number, y: number, width: number, height: number): Ndc {
  return {
    x: width > 0 ? (x / width) * 2 - 1 : 0,
    y: height > 0 ? 1 - (y / height) * 2 : 0,
  };
}

/** Which side the eye sits on (from the box centre) and the screen's up, per preset view. */
export function presetAxes(view: PresetView, rotationIndex: number): { side: Vec3; up: Vec3 } {
  const i = ((rotationIndex % 4) + 4) % 4;
  switch (view) {
    case 'top': {
      const a = [0, Math.PI / 2, Math.PI, -Math.PI / 2][i]!;
      return { side: [0, 1, 0], up: [-Math.sin(a), 0, -Math.cos(a)] };
    }
    case 'bottom': {
      const a = [Math.PI, Math.PI / 2, 0, -Math.PI / 2][i]!;
      return { side: [0, -1, 0], up: [Math.sin(a), 0, Math.cos(a)] };
    }
    case 'front':
      return { side: [0, 0, 1], up: WORLD_UP };
    case 'back':
      return { side: [0, 0, -1], up: WORLD_UP };
    case 'left':
      return { side: [-1, 0, 0], up: WORLD_UP };
    case 'right':
      return { side: [1, 0, 0], up: WORLD_UP };
  }
}

/**
 * Azimuth and elevation of the eye about the target, in degrees. Near the poles the horizontal
 * direction of the eye fades out, so the screen's up vector is blended in over the last 10° and
 * the azimuth stays defined (looking down, the eye sits opposite the up; looking up, along it).
 */
export function orientationOf(
  position: Vec3,
  target: Vec3,
  up: Vec3,
): { azimuth: number; elevation: number } {
  const offset = sub(position, target);
  const len = length(offset);
  if (!(len > 0)) return { azimuth: 0, elevation: 0 };
  const elevation = (Math.asin(clamp(offset[1] / len, -1, 1)) * 180) / Math.PI;
  let h = normalize([offset[0], 0, offset[2]]);
  const w = clamp((Math.abs(elevation) - 80) / 10, 0, 1);
  if (w > 0) {
    const sign = elevation > 0 ? -1 : 1;
    const fromUp = normalize([sign * up[0], 0, sign * up[2]]);
    h = add(scale(h, 1 - w), scale(fromUp, w));
  }
  let azimuth = length(h) > 1e-12 ? (Math.atan2(h[0], h[2]) * 180) / Math.PI : 0;
  if (azimuth < 0) azimuth += 360;
  if (azimuth >= 360) azimuth -= 360;
  return { azimuth, elevation };
}
