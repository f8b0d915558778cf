// The left page's review hook for the desktop's GUI check: it reviews one clash between the first
// two walls of the first model through the clash panel's own focus actions, as a user walking
// that clash would. The crop is the first wall's own box: an element box is never flat, and the
// check compares it with the renderer's box of that wall.

import { geometryIndex } from '../../data/sync/geometry_index';
import { pageModels, type PageModel } from '../../data/sync/models';
import { clashStore } from './ClashMount';
import { clearFocus, focusClash, type FocusOptions, type FocusViewer } from './focus';
import { nativeFocusViewer } from './host';
import type { ClashStore } from './store';
import type { Bounds, ClashRecord, FocusMode } from './types';

declare global {
  interface Window {
    __quovixNativeReviewClash?: (action: unknown, frame: unknown) => boolean;
  }
}

/** Express ids of the two walls of the release test model. */
export const REVIEW_WALLS: readonly [number, number] = [100, 101];

export interface ReviewDeps {
  store: () => ClashStore;
  models: () => readonly PageModel[];
  bounds: (globalId: number) => Bounds | null;
  viewer: (modelId: string) => FocusViewer;
}

const PAGE: ReviewDeps = {
  store: clashStore,
  models: () => pageModels.peek(),
  bounds: (id) => geometryIndex()?.elementBounds(id) ?? null,
  viewer: nativeFocusViewer,
};

/** The clash of the two walls, boxed and centred on the first; null until both are known. */
export function reviewClash(deps: ReviewDeps): ClashRecord | null {
  const model = [...deps.models()].sort((a, b) => a.modelIndex - b.modelIndex)[0];
  if (!model) return null;
  const [a, b] = REVIEW_WALLS.map((id) => model.offset + id) as [number, number];
  const box = deps.bounds(a);
  if (!box || deps.bounds(b) === null) return null;
  const bounds: Bounds = { min: [...box.min], max: [...box.max] };
  const side = (ref: number, express: number) => ({
    key: `expressid:${express}`,
    ref,
    model: model.id,
    tag: 'IfcWall',
    name: '',
  });
  return {
    id: `review:${a}:${b}`,
    a: side(a, REVIEW_WALLS[0]),
    b: side(b, REVIEW_WALLS[1]),
    rule: 'review',
    status: 'hard',
    distance: 0,
    distanceKind: 'estimate',
    point: [0, 1, 2].map((k) => (bounds.min[k]! + bounds.max[k]!) / 2) as ClashRecord['point'],
    bounds,
    severity: 'major',
  };
}

const MODES: Record<string, FocusMode> = { ghost: 'ghost', isolate: 'isolate', highlight: 'none' };

/**
 * Runs one review action: "ghost" (ghost the rest and crop to the wall), "isolate" (the two walls
 * alone, no crop), "highlight" (colours only) or "clear"; `frame` moves the camera onto the clash.
 * False when the action is unknown or the walls are not loaded yet.
 */
export function reviewAction(deps: ReviewDeps, action: unknown, frame: unknown): boolean {
  const store = deps.store();
  const clash = reviewClash(deps);
  if (action === 'clear') {
    clearFocus(store, deps.viewer(clash?.a.model ?? ''));
    return true;
  }
  const mode = typeof action === 'string' ? MODES[action] : undefined;
  if (!mode || !clash) return false;
  const options: FocusOptions = {
    mode,
    crop: mode === 'ghost',
    frame: frame === true,
    ...(mode === 'ghost' ? { cropBox: clash.bounds } : {}),
  };
  return focusClash(store, deps.viewer(clash.a.model), clash, new Map(), 0, options);
}

/** Installs the hook; returns the function that removes it. */
export function installReviewHook(deps: ReviewDeps = PAGE): () => void {
  const hook = (action: unknown, frame: unknown) => reviewAction(deps, action, frame);
  window.__quovixNativeReviewClash = hook;
  return () => {
    if (window.__quovixNativeReviewClash === hook) delete window.__quovixNativeReviewClash;
  };
}
