// The clip box of the web viewer: a base box (the selection's or the model's) grown by a margin,
// or a box the user shaped by dragging its faces. Every box is kept normalised, so no axis is
// ever inverted or thinner than 1 cm, however the faces are dragged.

import { signal, type ReadonlySignal } from '@preact/signals';
import type { Box3, ClipBoxOption } from '../types';
import type { Vec3 } from '../math/vec3';

export interface ClipBox {
  min: Vec3;
  max: Vec3;
}

export type ClipFace = 'minX' | 'maxX' | 'minY' | 'maxY' | 'minZ' | 'maxZ';
export const CLIP_FACES: readonly ClipFace[] = ['minX', 'maxX', 'minY', 'maxY', 'minZ', 'maxZ'];

export interface ClipBoxState {
  enabled: boolean;
  /** Metres added on every side of the base box. */
  margin: number;
  base: ClipBox | null;
  explicit: ClipBox | null;
  /** Counts every change, so followers can tell a new box from the same one. */
  rev: number;
  dragging: boolean;
}

export const CLIP_DEFAULT: ClipBoxState = {
  enabled: false,
  margin: 0.5,
  base: null,
  explicit: null,
  rev: 0,
  dragging: false,
};

/** The thinnest a box may be on any axis, in metres. */
export const MIN_CLIP_SPAN = 0.01;

export function boxOfBounds(b: Box3): ClipBox {
  return { min: [b.min.x, b.min.y, b.min.z], max: [b.max.x, b.max.y, b.max.z] };
}

/** One axis ordered lo ≤ hi; a span below 1 cm becomes 1 cm around its middle. */
function span(a: number, b: number): [number, number] {
  const lo = Math.min(a, b);
  const hi = Math.max(a, b);
  if (hi - lo >= MIN_CLIP_SPAN) return [lo, hi];
  const mid = (lo + hi) / 2;
  return [mid - MIN_CLIP_SPAN / 2, mid + MIN_CLIP_SPAN / 2];
}

/** Each axis ordered min ≤ max, and at least 1 cm deep. */
export function normalizeBox(box: ClipBox): ClipBox {
  const [x0, x1] = span(box.min[0], box.max[0]);
  const [y0, y1] = span(box.min[1], box.max[1]);
  const [z0, z1] = span(box.min[2], box.max[2]);
  return { min: [x0, y0, z0], max: [x1, y1, z1] };
}

export function growBox(box: ClipBox, margin: number): ClipBox {
  return {
    min: [box.min[0] - margin, box.min[1] - margin, box.min[2] - margin],
    max: [box.max[0] + margin, box.max[1] + margin, box.max[2] + margin],
  };
}

export function faceAxis(face: ClipFace): 0 | 1 | 2 {
  return face.endsWith('X') ? 0 : face.endsWith('Y') ? 1 : 2;
}

export function faceValue(box: ClipBox, face: ClipFace): number {
  const axis = faceAxis(face);
  return face.startsWith('min') ? box.min[axis] : box.max[axis];
}

/** The box with one face moved, kept at least 1 cm from the opposite face. */
export function withFace(box: ClipBox, face: ClipFace, value: number): ClipBox {
  const axis = faceAxis(face);
  const min = [...box.min] as [number, number, number];
  const max = [...box.max] as [number, number, number];
  if (face.startsWith('min')) min[axis] = Math.min(value, max[axis] - MIN_CLIP_SPAN);
  else max[axis] = Math.max(value, min[axis] + MIN_CLIP_SPAN);
  return normalizeBox({ min, max });
}

/** The box in use: the explicit one, else the base grown by the margin; null without either. */
export function effectiveBox(s: ClipBoxState): ClipBox | null {
  if (s.explicit) return s.explicit;
  return s.base ? normalizeBox(growBox(s.base, s.margin)) : null;
}

/** True when two boxes overlap (touching counts). */
export function boxesOverlap(a: ClipBox, b: ClipBox): boolean {
  for (let i = 0; i < 3; i++) if (a.max[i]! < b.min[i]! || a.min[i]! > b.max[i]!) return false;
  return true;
}

/** True when the point lies inside the box, within a tolerance on each axis. */
export function insideBox(p: Vec3, box: ClipBox, tolerance = 1e-4): boolean {
  for (let i = 0; i < 3; i++)
    if (p[i]! < box.min[i]! - tolerance || p[i]! > box.max[i]! + tolerance) return false;
  return true;
}

export class ClipBoxStore {
  private readonly s = signal<ClipBoxState>(CLIP_DEFAULT);

  get state(): ReadonlySignal<ClipBoxState> {
    return this.s;
  }

  private patch(next: Partial<ClipBoxState>): void {
    const cur = this.s.peek();
    this.s.value = { ...cur, ...next, rev: cur.rev + 1 };
  }

  box(): ClipBox | null {
    return effectiveBox(this.s.peek());
  }

  /** On around `box` (the selection's or the model's), or off. */
  toggle(box: ClipBox | null): void {
    if (this.s.peek().enabled) return this.disable();
    this.patch({
      enabled: true,
      base: box ? normalizeBox(box) : null,
      explicit: null,
      dragging: false,
    });
  }

  /** A new base; the user's own box gives way to it. */
  fitTo(box: ClipBox): void {
    this.patch({ base: normalizeBox(box), explicit: null });
  }

  /** Not below 0; a new margin drops the user's own box. */
  setMargin(margin: number): void {
    if (!Number.isFinite(margin)) return;
    this.patch({ margin: Math.max(0, margin), explicit: null });
  }

  /** The margin moved by `step`, rounded to the centimetre. */
  nudge(step: number): void {
    if (!Number.isFinite(step)) return;
    this.setMargin(Math.round((this.s.peek().margin + step) * 100) / 100);
  }

  setBox(box: ClipBox): void {
    this.patch({ explicit: normalizeBox(box) });
  }

  setFace(face: ClipFace, value: number): void {
    const box = this.box();
    if (box === null || !Number.isFinite(value)) return;
    this.patch({ explicit: withFace(box, face, value) });
  }

  setDragging(dragging: boolean): void {
    if (this.s.peek().dragging !== dragging) this.patch({ dragging });
  }

  /** Ends a drag: the box as it stands is the one in use. */
  commit(): void {
    const box = this.box();
    this.patch({ dragging: false, explicit: box });
  }

  /** On at exactly `box` (a restored view's), whatever the base and margin. */
  show(box: ClipBox): void {
    const b = normalizeBox(box);
    this.patch({ enabled: true, base: b, explicit: b, dragging: false });
  }

  disable(): void {
    this.patch({ enabled: false, dragging: false });
  }

  reset(): void {
    this.patch({ ...CLIP_DEFAULT });
  }

  /** On around `box` grown by `margin`, whatever was on before (a clash crop). */
  cropTo(box: ClipBox, margin: number): void {
    this.patch({
      enabled: true,
      base: normalizeBox(box),
      margin: Number.isFinite(margin) ? Math.max(0, margin) : this.s.peek().margin,
      explicit: null,
      dragging: false,
    });
  }

  /** Puts back a state taken from `state` earlier; the revision still moves on. */
  restore(state: ClipBoxState): void {
    this.patch({ ...state, dragging: false });
  }
}

/** What the renderer receives: off until there is a box to clip to. */
export function clipBoxOption(s: ClipBoxState): ClipBoxOption {
  const box = effectiveBox(s);
  if (!s.enabled || box === null) return { enabled: false, min: [0, 0, 0], max: [0, 0, 0] };
  return { enabled: true, min: box.min, max: box.max };
}

/** The page's clip box (tests make their own stores). */
export const clipBoxStore = new ClipBoxStore();
