// Rectangle selection. The drag's direction says which rectangle it is: rightwards a window,
// which takes only elements whose box lies wholly inside, leftwards a crossing, which takes all it
// touches. With Shift the result leaves the selection, with Ctrl or Cmd it joins it, else it
// becomes the selection.

import { signal, type ReadonlySignal } from '@preact/signals';
import { selectionStore } from '../../data/stores/selection';
import type { Box3, PickOptions, PickResult, RenderCamera, SceneView, ScreenRect } from '../types';
import type { Modifiers } from './click_select';

/** A release within this many pixels of the press is a click. */
export const MARQUEE_CLICK_SLOP_PX = 4;

export type MarqueeKind = 'window' | 'crossing';

export interface MarqueeDrag {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

export function marqueeKind(d: MarqueeDrag): MarqueeKind {
  return d.x1 >= d.x0 ? 'window' : 'crossing';
}

export function marqueeRect(d: MarqueeDrag): ScreenRect {
  return {
    left: Math.min(d.x0, d.x1),
    top: Math.min(d.y0, d.y1),
    right: Math.max(d.x0, d.x1),
    bottom: Math.max(d.y0, d.y1),
  };
}

function boxCorners(b: Box3): [number, number, number][] {
  const out: [number, number, number][] = [];
  for (const x of [b.min.x, b.max.x])
    for (const y of [b.min.y, b.max.y]) for (const z of [b.min.z, b.max.z]) out.push([x, y, z]);
  return out;
}

/** True when all 8 corners are in front of the camera and project inside the rectangle. */
export function boxInsideRect(
  box: Box3,
  rect: ScreenRect,
  camera: RenderCamera,
  width: number,
  height: number,
): boolean {
  for (const c of boxCorners(box)) {
    // Null means behind the eye (or beyond the depth range): not entirely in view.
    const p = camera.projectToScreen(c, width, height);
    if (p === null) return false;
    if (p.x < rect.left || p.x > rect.right || p.y < rect.top || p.y > rect.bottom) return false;
  }
  return true;
}

export interface RectangleSelectDeps {
  /** Every element visible in the rectangle (the renderer's rectangle pick). */
  pickRectangle(rect: ScreenRect, options: PickOptions): Promise<readonly PickResult[]>;
  pickOptions(): PickOptions;
  scene(): SceneView;
  camera(): RenderCamera;
  viewport(): { width: number; height: number };
}

/** The ids a finished drag selects, before the modifiers apply. */
export async function rectangleHits(deps: RectangleSelectDeps, d: MarqueeDrag): Promise<number[]> {
  const rect = marqueeRect(d);
  const hits = await deps.pickRectangle(rect, deps.pickOptions());
  const ids = [...new Set(hits.map((h) => h.expressId))];
  if (marqueeKind(d) === 'crossing') return ids;
  const scene = deps.scene();
  const camera = deps.camera();
  const { width, height } = deps.viewport();
  return ids.filter((id) => {
    const b = scene.entityBounds([id]);
    return b !== null && boxInsideRect(b, rect, camera, width, height);
  });
}

export function applyRectangle(ids: readonly number[], mods: Modifiers): void {
  if (mods.shift) selectionStore.removeMany(ids);
  else if (mods.ctrl || mods.meta) selectionStore.addMany(ids);
  else selectionStore.selectMany(ids);
}

/** What a release turned out to be. */
export type MarqueeRelease =
  { kind: 'none' } | { kind: 'click'; x: number; y: number } | { kind: 'rectangle'; ids: number[] };

/**
 * The drag of the marquee mode: the canvas forwards press, move and release of the left button;
 * the overlay follows `drag`. A release without movement is handed back as a click.
 */
export class MarqueeController {
  private readonly current = signal<MarqueeDrag | null>(null);

  constructor(private readonly deps: RectangleSelectDeps) {}

  get drag(): ReadonlySignal<MarqueeDrag | null> {
    return this.current;
  }

  press(x: number, y: number): void {
    this.current.value = { x0: x, y0: y, x1: x, y1: y };
  }

  move(x: number, y: number): void {
    const d = this.current.peek();
    if (d !== null) this.current.value = { ...d, x1: x, y1: y };
  }

  cancel(): void {
    this.current.value = null;
  }

  async release(x: number, y: number, mods: Modifiers): Promise<MarqueeRelease> {
    const start = this.current.peek();
    this.current.value = null;
    if (start === null) return { kind: 'none' };
    const d = { ...start, x1: x, y1: y };
    const moved = Math.max(Math.abs(d.x1 - d.x0), Math.abs(d.y1 - d.y0));
    if (moved < MARQUEE_CLICK_SLOP_PX) return { kind: 'click', x, y };
    const ids = await rectangleHits(this.deps, d);
    applyRectangle(ids, mods);
    return { kind: 'rectangle', ids };
  }
}

/**
 * The rectangle pick from element boxes, for a renderer without a GPU rectangle pick: every
 * drawn element (not hidden, isolation respected) whose projected box touches the rectangle.
 * It cannot see occlusion, so a crossing also takes elements hidden behind others.
 */
export function boundsRectanglePick(
  scene: SceneView,
  camera: RenderCamera,
  width: number,
  height: number,
): RectangleSelectDeps['pickRectangle'] {
  return (rect, options) => {
    const out: PickResult[] = [];
    for (const id of scene.entityIds()) {
      if (options.hiddenIds?.has(id)) continue;
      if (options.isolatedIds && !options.isolatedIds.has(id)) continue;
      const b = scene.entityBounds([id]);
      if (b === null) continue;
      let left = Infinity;
      let top = Infinity;
      let right = -Infinity;
      let bottom = -Infinity;
      for (const c of boxCorners(b)) {
        const p = camera.projectToScreen(c, width, height);
        if (p === null) continue;
        left = Math.min(left, p.x);
        right = Math.max(right, p.x);
        top = Math.min(top, p.y);
        bottom = Math.max(bottom, p.y);
      }
      if (left > rect.right || right < rect.left || top > rect.bottom || bottom < rect.top)
        continue;
      out.push({ expressId: id, modelIndex: 0, kind: 'mesh', point: null, normal: null });
    }
    return Promise.resolve(out);
  };
}
