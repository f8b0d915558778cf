// The clash panel's page around it in the native layout: models, the native clash sessions, saved
// filters, and the native viewer the focus drives through the clash bridge (hub keys for the
// crop box and ghosting, renderer commands for framing, pivot and overlay lines).

import {
  clashCrop,
  clashGhostExcept,
  clashViewer,
  installClashBridge,
} from '../../data/sync/clash_bridge';
import { clashColors } from '../../data/sync/colors';
import { pageModels, resolveGlobalId, type PageModel } from '../../data/sync/models';
import { isolationStore } from '../../data/stores/isolation';
import { selectionStore } from '../../data/stores/selection';
import { savedFilters } from '../../data/filter/saved_filters';
import { evaluateFilter } from '../../data/filter/evaluate';
import {
  fetchClashTriangles,
  modelSource,
  nativeClashBounds,
  prepareNativeClash,
  type OriginShiftOf,
} from './client';
import type { Triangles } from './contact';
import { ISOLATE_SOURCE, type FocusViewer } from './focus';
import type { RunHost } from './run';
import type { Bounds, ClashElement, Vec3 } from './types';

const plus = (p: readonly number[], s: Vec3): Vec3 => [p[0]! + s[0], p[1]! + s[1], p[2]! + s[2]];

/** The viewer's origin shift of each model, or null while any model has no coordinates yet. */
export function viewerOriginShift(
  models: readonly PageModel[] = pageModels.peek(),
): OriginShiftOf | null {
  const viewer = clashViewer.peek();
  if (!viewer || models.length === 0) return null;
  const shifts = new Map<string, Vec3>();
  try {
    for (const m of models) shifts.set(m.id, viewer.coordinates(m.id).originShift);
  } catch {
    return null;
  }
  return (m) => shifts.get(m.id) ?? [0, 0, 0];
}

/**
 * Where the clash frame lies in the world, in page axes: one origin serves every model of the
 * viewer, so the first model's shift is the frame's. Nothing while the viewer has none.
 */
export function viewerFrameShift(
  models: readonly PageModel[] = pageModels.peek(),
): Vec3 | undefined {
  const shiftOf = viewerOriginShift(models);
  return shiftOf && models[0] ? shiftOf(models[0]) : undefined;
}

let ownBridge: (() => void) | null = null;

/** The page's clash bridge; the right page installs its own the first time the panel shows. */
export function ensureClashBridge(): void {
  if (clashViewer.peek() || ownBridge) return;
  ownBridge = installClashBridge().end;
}

const nextFrame = (): Promise<void> =>
  new Promise((resolve) => {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => resolve());
    else setTimeout(resolve, 50);
  });

export function nativeRunHost(): RunHost {
  return {
    models: () => pageModels.peek(),
    originShift: () => viewerOriginShift(),
    prepareNative: (models, shift, options) => prepareNativeClash(models, shift, options),
    nativeBounds: (models, shift) => nativeClashBounds(models, shift),
    // The native layout's pages hold no scene geometry of their own.
    sceneGather: async () => null,
    resolveFilter: async (id) => {
      const f = savedFilters.peek().find((x) => x.id === id);
      if (!f) return null;
      const found = await evaluateFilter(pageModels.peek(), f.rules, f.combinator, {
        respectHierarchy: f.respectHierarchy,
      });
      return { name: f.name, refs: found.map((m) => m.globalId) };
    },
    fetchTriangles: async (elements) => {
      const models = pageModels.peek();
      const shiftOf = viewerOriginShift(models);
      const byModel = new Map<string, ClashElement[]>();
      for (const e of elements) byModel.set(e.model, [...(byModel.get(e.model) ?? []), e]);
      for (const [id, list] of byModel) {
        const model = models.find((m) => m.id === id);
        if (!model) continue;
        const tris = await fetchClashTriangles(
          modelSource(
            model,
            shiftOf ? shiftOf(model) : [0, 0, 0],
            list.map((e) => e.ref - model.offset),
          ),
        );
        for (const e of list) {
          const t = tris.get(e.ref - model.offset);
          if (!t) continue;
          e.positions = t.positions;
          e.indices = t.indices;
        }
      }
    },
    nextFrame,
  };
}

/**
 * The native viewer for focusing one clash of `model`. Clash boxes, points and triangles are
 * relative to the model's table origin, which is the renderer's own frame: they go to the renderer
 * as they are, and adding the origin back would crop and frame somewhere else.
 */
export function nativeFocusViewer(_modelId: string): FocusViewer {
  const viewer = clashViewer.peek();
  const shift: Vec3 = [0, 0, 0];
  const world = (b: Bounds): Bounds => ({ min: plus(b.min, shift), max: plus(b.max, shift) });
  return {
    resolves: (ref) => resolveGlobalId(ref) !== null,
    clearSelection: () => selectionStore.select(null),
    select: (ref) => selectionStore.select(ref),
    setColors: (colors) => {
      clashColors.value = colors ? new Map(colors) : new Map();
    },
    overlay: (lines) => {
      if (!viewer) return;
      if (lines === null) viewer.overlay(null);
      else if (Array.isArray(lines)) viewer.overlay(lines.map((p) => plus(p, shift)));
      else viewer.overlay(world(lines));
    },
    ghostExcept: (ids) => {
      clashGhostExcept.value = ids && ids.length > 0 ? [...ids] : null;
    },
    isolate: (ids) => {
      if (ids) isolationStore.set([{ key: ISOLATE_SOURCE, ids, label: ISOLATE_SOURCE }]);
      else isolationStore.remove(ISOLATE_SOURCE);
    },
    clipState: () => clashCrop.peek(),
    restoreClip: (state) => {
      clashCrop.value = (state as typeof clashCrop.value) ?? null;
    },
    crop: (box, margin) => {
      const w = world(box);
      clashCrop.value = { min: w.min, max: w.max, margin };
    },
    frame: (box) => {
      const w = world(box);
      viewer?.frameBounds(w.min, w.max);
    },
    setPivot: (point) => viewer?.setFocusPivot(point ? plus(point, shift) : null),
    nextFrame: (run) => void nextFrame().then(run),
    fetchTriangles: async (refs) => {
      const out = new Map<number, Triangles>();
      const models = pageModels.peek();
      const shiftOf = viewerOriginShift(models);
      const byModel = new Map<PageModel, number[]>();
      for (const ref of refs) {
        const hit = resolveGlobalId(ref, models);
        if (!hit) continue;
        byModel.set(hit.model, [...(byModel.get(hit.model) ?? []), hit.localId]);
      }
      for (const [model, include] of byModel) {
        const tris = await fetchClashTriangles(
          modelSource(model, shiftOf ? shiftOf(model) : [0, 0, 0], include),
        );
        for (const [id, t] of tris) out.set(model.offset + id, t);
      }
      return out;
    },
  };
}
