// Placing the section plane by picking: on a face (the plane takes the face's normal, turned
// toward the viewer, through the hit point) or through two points (a vertical plane through
// both). The canvas routes clicks here while a pick is in progress, and Escape before anything
// else. Collaborators are injected: the ray cast of the visible scene, the measurement snapping,
// the camera's eye and the model's bounds.

import type { Box3, RayHit } from '../types';
import { dot, sub, type Vec3 } from '../math/vec3';
import { positionThrough, unitNormal, type SectionState, type SectionStore } from './section_store';

/** Two points closer than this in plan give no vertical plane. */
export const MIN_PLAN_DISTANCE = 1e-4;

export interface SectionPickDeps {
  store: SectionStore;
  /** Ray cast of the visible scene under a CSS pixel of the canvas. */
  castRay(x: number, y: number): RayHit | null;
  /** The measurement snapping's point under the pixel, when it has one. */
  snapPoint?(x: number, y: number): Vec3 | null;
  cameraPosition(): Vec3;
  modelBounds(): Box3 | null;
  requestRender(): void;
}

export type SectionPickOutcome =
  | { kind: 'idle' }
  | { kind: 'missed' }
  | { kind: 'pending'; point: Vec3 }
  | { kind: 'placed'; normal: Vec3; position: number }
  | { kind: 'refused'; reason: 'vertical' | 'no-bounds' };

/** The face normal turned toward the eye. */
export function towardEye(normal: Vec3, point: Vec3, eye: Vec3): Vec3 {
  return dot(normal, sub(eye, point)) < 0 ? [-normal[0], -normal[1], -normal[2]] : normal;
}

/** The unit normal of the vertical plane through a and b, toward the eye; null when the points
 * stand (nearly) on one vertical. */
export function verticalPlaneNormal(a: Vec3, b: Vec3, eye: Vec3): Vec3 | null {
  const dx = b[0] - a[0];
  const dz = b[2] - a[2];
  if (!(Math.hypot(dx, dz) >= MIN_PLAN_DISTANCE)) return null;
  const n = unitNormal([-dz, 0, dx]);
  return n === null ? null : towardEye(n, a, eye);
}

function place(deps: SectionPickDeps, normal: Vec3, through: Vec3): SectionPickOutcome {
  const bounds = deps.modelBounds();
  if (bounds === null) {
    deps.store.cancelPick();
    return { kind: 'refused', reason: 'no-bounds' };
  }
  const { store } = deps;
  if (!store.setCustom(normal)) return { kind: 'refused', reason: 'vertical' };
  const position = positionThrough(through, normal, bounds);
  store.setPosition(position);
  store.setFlipped(false);
  store.setEnabled(true);
  deps.requestRender();
  return { kind: 'placed', normal, position };
}

/** A click while a pick runs; `idle` when none does and the click belongs to someone else. */
export function sectionPickClick(deps: SectionPickDeps, x: number, y: number): SectionPickOutcome {
  const s = deps.store.state.peek();
  if (s.pickMode === 'face') {
    const hit = deps.castRay(x, y);
    if (hit === null) {
      deps.store.cancelPick();
      return { kind: 'missed' };
    }
    return place(deps, towardEye(hit.normal, hit.point, deps.cameraPosition()), hit.point);
  }
  if (s.pickMode === 'twoPoints') {
    const point = deps.snapPoint?.(x, y) ?? deps.castRay(x, y)?.point ?? null;
    if (point === null) {
      deps.store.cancelPick();
      return { kind: 'missed' };
    }
    const first = s.pendingPoint;
    if (first === null) {
      deps.store.setPendingPoint(point);
      return { kind: 'pending', point };
    }
    const normal = verticalPlaneNormal(first, point, deps.cameraPosition());
    // The first point stays, so the next click can still finish the line.
    if (normal === null) return { kind: 'refused', reason: 'vertical' };
    return place(deps, normal, first);
  }
  return { kind: 'idle' };
}

/** Escape while picking cancels the pick and is consumed; otherwise it is left to others. */
export function sectionPickEscape(store: SectionStore): boolean {
  if (store.state.peek().pickMode === null) return false;
  store.cancelPick();
  return true;
}

/** The prompt shown while a pick runs (translation key), or null. */
export function sectionPickPrompt(s: SectionState): string | null {
  if (s.pickMode === 'face') return 'canvas.section.pickFace';
  if (s.pickMode === 'twoPoints')
    return s.pendingPoint === null ? 'canvas.section.pickFirst' : 'canvas.section.pickSecond';
  return null;
}

/**
 * The pointer's snapped point while picking, worked out at most once per animation frame: moves
 * in between only replace the position the next frame will use.
 */
export function createPickPreview(deps: {
  requestFrame(cb: () => void): void;
  snapPoint(x: number, y: number): Vec3 | null;
  show(point: Vec3 | null): void;
}): { move(x: number, y: number): void; clear(): void } {
  let latest: { x: number; y: number } | null = null;
  let scheduled = false;
  return {
    move(x, y) {
      latest = { x, y };
      if (scheduled) return;
      scheduled = true;
      deps.requestFrame(() => {
        scheduled = false;
        if (latest !== null) deps.show(deps.snapPoint(latest.x, latest.y));
      });
    },
    clear() {
      latest = null;
      deps.show(null);
    },
  };
}
