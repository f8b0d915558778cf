// The clip box on screen: its 12 edges (drawn by the renderer as a line overlay) and a grip at the
// centre of each face, which the user drags to move that face. A drag is read along the screen
// direction of the face's axis, so the face follows the pointer at any view angle.

import { signal, type ReadonlySignal } from '@preact/signals';
import type { LineOverlay, RenderCamera } from '../types';
import type { Vec3 } from '../math/vec3';
import {
  CLIP_FACES,
  faceAxis,
  faceValue,
  type ClipBox,
  type ClipBoxStore,
  type ClipFace,
} from './clip_box_store';

export const GRIP_RADIUS_PX = 7;
export const GRIP_HIT_RADIUS_PX = 16;
/** A face whose axis projects shorter than this (pixels per metre) cannot be dragged. */
export const MIN_AXIS_PX_PER_M = 0.001;

export interface ScreenPoint {
  x: number;
  y: number;
}

export interface Grip {
  face: ClipFace;
  /** World centre of the face. */
  centre: Vec3;
  /** Screen position, or null behind the eye. */
  screen: ScreenPoint | null;
}

export function faceCentre(box: ClipBox, face: ClipFace): Vec3 {
  const c: [number, number, number] = [
    (box.min[0] + box.max[0]) / 2,
    (box.min[1] + box.max[1]) / 2,
    (box.min[2] + box.max[2]) / 2,
  ];
  c[faceAxis(face)] = faceValue(box, face);
  return c;
}

/** The 12 edges as pairs of segment ends. */
export function clipBoxEdges(box: ClipBox): Vec3[] {
  const { min: a, max: b } = box;
  const p = (x: number, y: number, z: number): Vec3 => [x, y, z];
  const out: Vec3[] = [];
  for (const y of [a[1], b[1]])
    for (const z of [a[2], b[2]]) out.push(p(a[0], y, z), p(b[0], y, z));
  for (const x of [a[0], b[0]])
    for (const z of [a[2], b[2]]) out.push(p(x, a[1], z), p(x, b[1], z));
  for (const x of [a[0], b[0]])
    for (const y of [a[1], b[1]]) out.push(p(x, y, a[2]), p(x, y, b[2]));
  return out;
}

export const CLIP_EDGE_COLOR: LineOverlay['color'] = [0.98, 0.6, 0.1, 1];

export function clipBoxOverlay(box: ClipBox): LineOverlay {
  return { segments: clipBoxEdges(box), color: CLIP_EDGE_COLOR, onTop: true };
}

export function layoutGrips(
  box: ClipBox,
  camera: RenderCamera,
  width: number,
  height: number,
): Grip[] {
  return CLIP_FACES.map((face) => {
    const centre = faceCentre(box, face);
    return { face, centre, screen: camera.projectToScreen(centre, width, height) };
  });
}

/** The nearest grip within the hit radius, or null. */
export function gripAt(grips: readonly Grip[], x: number, y: number): Grip | null {
  let best: Grip | null = null;
  let bestD = GRIP_HIT_RADIUS_PX;
  for (const g of grips) {
    if (g.screen === null) continue;
    const d = Math.hypot(g.screen.x - x, g.screen.y - y);
    if (d <= bestD) {
      best = g;
      bestD = d;
    }
  }
  return best;
}

/** Pixels moved on screen for 1 m along the face's axis, or null when too short to drag by. */
export function axisScreenDirection(
  grip: Grip,
  camera: RenderCamera,
  width: number,
  height: number,
): ScreenPoint | null {
  const axis = faceAxis(grip.face);
  const ahead = [...grip.centre] as [number, number, number];
  ahead[axis] += 1;
  const p0 = camera.projectToScreen(grip.centre, width, height);
  const p1 = camera.projectToScreen(ahead, width, height);
  if (p0 === null || p1 === null) return null;
  const d = { x: p1.x - p0.x, y: p1.y - p0.y };
  return Math.hypot(d.x, d.y) < MIN_AXIS_PX_PER_M ? null : d;
}

/** Metres along the axis for a pointer motion: the motion projected on the axis direction,
 * divided by that direction's squared length. */
export function dragMetres(motion: ScreenPoint, dir: ScreenPoint): number {
  return (motion.x * dir.x + motion.y * dir.y) / (dir.x * dir.x + dir.y * dir.y);
}

export interface ClipDragDeps {
  store: ClipBoxStore;
  camera: RenderCamera;
  viewport(): { width: number; height: number };
  requestRender(): void;
}

/** Grip dragging with the left button: press on a grip, move, release commits. */
export class ClipGripDrag {
  private readonly activeFace = signal<ClipFace | null>(null);
  private drag: { face: ClipFace; start: number; press: ScreenPoint; dir: ScreenPoint } | null =
    null;

  constructor(private readonly deps: ClipDragDeps) {}

  /** The grip being dragged, for the overlay to mark. */
  get active(): ReadonlySignal<ClipFace | null> {
    return this.activeFace;
  }

  grips(): Grip[] {
    const box = this.deps.store.box();
    if (box === null || !this.deps.store.state.peek().enabled) return [];
    const { width, height } = this.deps.viewport();
    return layoutGrips(box, this.deps.camera, width, height);
  }

  /** True when the press took a grip (the canvas then neither orbits nor selects). */
  press(x: number, y: number, button: number): boolean {
    if (button !== 0) return false;
    const box = this.deps.store.box();
    const grip = gripAt(this.grips(), x, y);
    if (box === null || grip === null) return false;
    const { width, height } = this.deps.viewport();
    const dir = axisScreenDirection(grip, this.deps.camera, width, height);
    if (dir === null) return false;
    this.drag = { face: grip.face, start: faceValue(box, grip.face), press: { x, y }, dir };
    this.activeFace.value = grip.face;
    this.deps.store.setDragging(true);
    return true;
  }

  move(x: number, y: number): boolean {
    const d = this.drag;
    if (d === null) return false;
    const metres = dragMetres({ x: x - d.press.x, y: y - d.press.y }, d.dir);
    this.deps.store.setFace(d.face, d.start + metres);
    this.deps.requestRender();
    return true;
  }

  release(): boolean {
    if (this.drag === null) return false;
    this.drag = null;
    this.activeFace.value = null;
    this.deps.store.commit();
    this.deps.requestRender();
    return true;
  }
}
