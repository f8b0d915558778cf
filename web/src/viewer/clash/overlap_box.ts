// The box where two clashing elements overlap, drawn as the 12 edges of a line overlay over the
// scene, or the outlines of their contact region when one was found. Each has its own overlay
// key, so the clip box and the measurement lines stay as they are while a clash is focused, and
// clearing the focus removes only these.

import { effect, signal, type ReadonlySignal } from '@preact/signals';
import type { LineOverlay, Rgba } from '../types';
import type { Vec3 } from '../math/vec3';
import { clipBoxEdges } from '../section/clip_grips';

export const CLASH_BOX_OVERLAY_KEY = 'clash-box';
/** The contact region's outlines, when focus found one instead of showing the box. */
export const CLASH_REGION_OVERLAY_KEY = 'clash-region';

/** Red-magenta: apart from the orange and cyan of the two sides and the clip box's amber. */
export const CLASH_BOX_COLOR: Rgba = [1, 0.15, 0.4, 1];
export const CLASH_REGION_COLOR: Rgba = [1, 1, 0.2, 1];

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

const region = signal<Vec3[] | null>(null);
/** Line pieces of the focused clash's contact region, as point pairs. */
export const clashFocusLines: ReadonlySignal<Vec3[] | null> = region;

/** Region lines as point pairs; an odd last point and non-finite points are left out. */
export function showClashLines(lines: readonly Vec3[] | null): void {
  if (!lines) {
    region.value = null;
    return;
  }
  const out: Vec3[] = [];
  for (let i = 0; i + 1 < lines.length; i += 2) {
    const a = lines[i]!;
    const b = lines[i + 1]!;
    if ([...a, ...b].every((v) => Number.isFinite(v))) out.push([...a], [...b]);
  }
  region.value = out.length > 0 ? out : null;
}

/** Clears the box and the region lines together, as clearing the focus does. */
export function clearClashBox(): void {
  current.value = null;
  region.value = null;
}

/** What a clash focus hands the viewer's overlay: region lines, the clash box, or null to clear
 * both. Lines replace the box and the box replaces the lines. */
export function showClashOverlay(overlay: readonly Vec3[] | ClashBox | null): void {
  if (overlay === null) return clearClashBox();
  if (Array.isArray(overlay)) {
    current.value = null;
    showClashLines(overlay);
  } else {
    region.value = null;
    showClashBox(overlay as ClashBox);
  }
}

export interface ClashBoxTarget {
  setLineOverlay(key: string, overlay: LineOverlay | null): void;
  requestRender(): void;
}

/** Keeps the target's clash overlays equal to `box` and `lines`; the returned stop also takes
 * them away, so a canvas that goes keeps no stale box. */
export function followClashBox(
  target: ClashBoxTarget,
  box: ReadonlySignal<ClashBox | null> = clashFocusBox,
  lines: ReadonlySignal<Vec3[] | null> = clashFocusLines,
): () => void {
  const stopBox = effect(() => {
    const b = box.value;
    target.setLineOverlay(CLASH_BOX_OVERLAY_KEY, b ? clashBoxOverlay(b) : null);
    target.requestRender();
  });
  const stopLines = effect(() => {
    const l = lines.value;
    target.setLineOverlay(
      CLASH_REGION_OVERLAY_KEY,
      l ? { segments: l, color: CLASH_REGION_COLOR, onTop: true } : null,
    );
    target.requestRender();
  });
  return () => {
    stopBox();
    stopLines();
    target.setLineOverlay(CLASH_BOX_OVERLAY_KEY, null);
    target.setLineOverlay(CLASH_REGION_OVERLAY_KEY, null);
    target.requestRender();
  };
}
