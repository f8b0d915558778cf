// The box where two clashing elements overlap, drawn as the 12 edges of a line overlay over the
// scene. It has its own overlay key, so the clip box and the measurement lines stay as they are
// while a clash is focused, and clearing the focus removes only this box.

import { effect, signal, type ReadonlySignal } from '@preact/signals';
import type { LineOverlay, Rgba } from '../types';
import type { Vec3 } from '../math/vec3';
import { clipBoxEdges } from '../section/clip_grips';

export const CLASH_BOX_OVERLAY_KEY = 'clash-box';

/** Red-magenta: apart from the orange and cyan of the two sides and the clip box's amber. */
export const CLASH_BOX_COLOR: Rgba = [1, 0.15, 0.4, 1];

/** World box, viewer axes (Y up). */
export interface ClashBox {
  min: Vec3;
  max: Vec3;
}

function finiteBox(box: ClashBox): boolean {
  return [...box.min, ...box.max].every((v) => Number.isFinite(v));
}

/** The overlay of a box, or null for a box with a coordinate that is not a finite number. Each
 * axis is ordered, so a box given max-first still draws where it is. */
export function clashBoxOverlay(box: ClashBox): LineOverlay | null {
  if (!finiteBox(box)) return null;
  const lo = (i: number) => Math.min(box.min[i]!, box.max[i]!);
  const hi = (i: number) => Math.max(box.min[i]!, box.max[i]!);
  const segments = clipBoxEdges({ min: [lo(0), lo(1), lo(2)], max: [hi(0), hi(1), hi(2)] });
  return { segments, color: CLASH_BOX_COLOR, onTop: true };
}

/** The box of the focused clash, page-wide: the clash panel sets it on focus and clears it with
 * the focus; the canvas follows it. */
const current = signal<ClashBox | null>(null);
export const clashFocusBox: ReadonlySignal<ClashBox | null> = current;

export function showClashBox(box: ClashBox | null): void {
  current.value = box && finiteBox(box) ? { min: [...box.min], max: [...box.max] } : null;
}

export function clearClashBox(): void {
  current.value = null;
}

export interface ClashBoxTarget {
  setLineOverlay(key: string, overlay: LineOverlay | null): void;
  requestRender(): void;
}

/** Keeps the target's clash overlay equal to `box`; the returned stop also takes the overlay
 * away, so a canvas that goes keeps no stale box. */
export function followClashBox(
  target: ClashBoxTarget,
  box: ReadonlySignal<ClashBox | null> = clashFocusBox,
): () => void {
  const stop = effect(() => {
    const b = box.value;
    target.setLineOverlay(CLASH_BOX_OVERLAY_KEY, b ? clashBoxOverlay(b) : null);
    target.requestRender();
  });
  return () => {
    stop();
    target.setLineOverlay(CLASH_BOX_OVERLAY_KEY, null);
    target.requestRender();
  };
}
