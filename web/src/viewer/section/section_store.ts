// The section plane of the web viewer: an axis plane placed by percent across the model's bounds,
// or a custom plane by its unit normal, and the picks that place it on a face or through two
// points. The store lives for the page; the renderer receives its record each frame.

import { signal, type ReadonlySignal } from '@preact/signals';
import type { Box3, SectionPlaneOption } from '../types';
import { dot, type Vec3 } from '../math/vec3';

export type SectionAxis = 'down' | 'front' | 'side';
export type SectionPickMode = 'face' | 'twoPoints';

export interface SectionState {
  enabled: boolean;
  axis: SectionAxis;
  /** Percent 0..100 along the normal across the model's bounds. */
  position: number;
  flipped: boolean;
  /** A unit normal replacing the axis normal, or null. */
  custom: Vec3 | null;
  pickMode: SectionPickMode | null;
  /** The first point of a two-point pick. */
  pendingPoint: Vec3 | null;
}

export const SECTION_DEFAULT: SectionState = {
  enabled: false,
  axis: 'down',
  position: 50,
  flipped: false,
  custom: null,
  pickMode: null,
  pendingPoint: null,
};

/** The shortest custom normal accepted before normalising. */
const MIN_NORMAL_LENGTH = 1e-6;
const DEG = Math.PI / 180;

export function axisNormal(axis: SectionAxis): Vec3 {
  if (axis === 'front') return [0, 0, 1];
  if (axis === 'side') return [1, 0, 0];
  return [0, 1, 0];
}

/** The unit normal, or null for a zero, tiny or non-finite vector. */
export function unitNormal(v: Vec3): Vec3 | null {
  if (!v.every(Number.isFinite)) return null;
  const len = Math.hypot(v[0], v[1], v[2]);
  if (!Number.isFinite(len) || len < MIN_NORMAL_LENGTH) return null;
  return [v[0] / len, v[1] / len, v[2] / len];
}

/** The normal of yaw and pitch in degrees: (cos p · sin y, sin p, cos p · cos y). */
export function normalOfAngles(yawDeg: number, pitchDeg: number): Vec3 {
  const y = yawDeg * DEG;
  const p = pitchDeg * DEG;
  return [Math.cos(p) * Math.sin(y), Math.sin(p), Math.cos(p) * Math.cos(y)];
}

/** Yaw = atan2(x, z) and pitch = asin(y), in degrees. */
export function anglesOfNormal(n: Vec3): { yaw: number; pitch: number } {
  return {
    yaw: Math.atan2(n[0], n[2]) / DEG,
    pitch: Math.asin(Math.max(-1, Math.min(1, n[1]))) / DEG,
  };
}

export class SectionStore {
  private readonly s = signal<SectionState>(SECTION_DEFAULT);

  get state(): ReadonlySignal<SectionState> {
    return this.s;
  }

  private patch(next: Partial<SectionState>): void {
    this.s.value = { ...this.s.peek(), ...next };
  }

  /** Turning the section off also cancels a pick in progress. */
  toggle(): void {
    const on = !this.s.peek().enabled;
    this.patch(on ? { enabled: true } : { enabled: false, pickMode: null, pendingPoint: null });
  }

  setEnabled(on: boolean): void {
    if (on !== this.s.peek().enabled) this.toggle();
  }

  /** Back to an axis plane: the custom normal goes and a pick is cancelled. */
  setAxis(axis: SectionAxis): void {
    this.patch({ axis, custom: null, pickMode: null, pendingPoint: null });
  }

  setPosition(position: number): void {
    if (!Number.isFinite(position)) return;
    this.patch({ position: Math.min(100, Math.max(0, position)) });
  }

  setFlipped(flipped: boolean): void {
    this.patch({ flipped });
  }

  /** False, with the plane unchanged, for a vector that cannot be normalised. */
  setCustom(v: Vec3): boolean {
    const n = unitNormal(v);
    if (n === null) return false;
    this.patch({ custom: n, pickMode: null, pendingPoint: null });
    return true;
  }

  setCustomAngles(yawDeg: number, pitchDeg: number): boolean {
    return this.setCustom(normalOfAngles(yawDeg, pitchDeg));
  }

  /** The angles of the plane in use: the custom normal, else the axis normal. */
  angles(): { yaw: number; pitch: number } {
    const s = this.s.peek();
    return anglesOfNormal(s.custom ?? axisNormal(s.axis));
  }

  startPick(mode: SectionPickMode): void {
    this.patch({ pickMode: mode, pendingPoint: null });
  }

  setPendingPoint(p: Vec3 | null): void {
    this.patch({ pendingPoint: p });
  }

  cancelPick(): void {
    this.patch({ pickMode: null, pendingPoint: null });
  }

  /** The plane goes back to the middle, not flipped. */
  reset(): void {
    this.patch({ position: 50, flipped: false });
  }
}

// ---- The plane -------------------------------------------------------------------------------

export interface SectionPlane {
  /** Unit normal before the side is applied. */
  normal: Vec3;
  distance: number;
  /** −1 when flipped, else 1. */
  side: 1 | -1;
}

function corners(b: Box3): Vec3[] {
  const out: Vec3[] = [];
  for (const x of [b.min.x, b.max.x])
    for (const y of [b.min.y, b.max.y]) for (const z of [b.min.z, b.max.z]) out.push([x, y, z]);
  return out;
}

/** The range of the bounds' corners projected on a normal. */
export function projectedRange(bounds: Box3, n: Vec3): { lo: number; hi: number } {
  let lo = Infinity;
  let hi = -Infinity;
  for (const c of corners(bounds)) {
    const d = dot(n, c);
    lo = Math.min(lo, d);
    hi = Math.max(hi, d);
  }
  return { lo, hi };
}

export function sectionNormal(s: SectionState): Vec3 {
  return s.custom ?? axisNormal(s.axis);
}

export function buildSectionPlane(s: SectionState, bounds: Box3): SectionPlane {
  const normal = sectionNormal(s);
  const { lo, hi } = projectedRange(bounds, normal);
  return { normal, distance: lo + (s.position / 100) * (hi - lo), side: s.flipped ? -1 : 1 };
}

/** The position (percent across the bounds) that puts the plane of `normal` through `p`. */
export function positionThrough(p: Vec3, normal: Vec3, bounds: Box3): number {
  const { lo, hi } = projectedRange(bounds, normal);
  if (!(hi - lo > 0)) return 50;
  return Math.min(100, Math.max(0, ((dot(normal, p) - lo) / (hi - lo)) * 100));
}

/** True when the plane keeps the point: (n·p − distance) × side ≤ tolerance. */
export function keptBySection(p: Vec3, plane: SectionPlane, tolerance = 1e-6): boolean {
  return (dot(plane.normal, p) - plane.distance) * plane.side <= tolerance;
}

/** What the renderer receives. A custom plane carries its side in the normal and distance. */
export function sectionPlaneOption(s: SectionState, bounds: Box3 | null): SectionPlaneOption {
  const base = { axis: s.axis, position: s.position, enabled: s.enabled, flipped: s.flipped };
  if (s.custom === null || bounds === null) return base;
  const plane = buildSectionPlane(s, bounds);
  const n = plane.normal;
  return {
    ...base,
    flipped: false,
    normal: [n[0] * plane.side, n[1] * plane.side, n[2] * plane.side],
    distance: plane.distance * plane.side,
  };
}

/** The page's section plane (tests make their own stores). */
export const sectionStore = new SectionStore();
