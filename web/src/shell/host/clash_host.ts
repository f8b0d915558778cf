// The clash panel in the browser build: runs go to a session of the engine compiled for the page,
// fed with the drawn scene's triangles, and focus drives this page's own canvas (colours, ghost,
// clip box, framing, pivot and the clash overlay).

import { pageModels, resolveGlobalId, type PageModel } from '../../data/sync/models';
import { isolationStore } from '../../data/stores/isolation';
import { selectionStore } from '../../data/stores/selection';
import { savedFilters } from '../../data/filter/saved_filters';
import { evaluateFilter } from '../../data/filter/evaluate';
import { ISOLATE_SOURCE, type FocusViewer, type Rgba } from '../../panels/clash/focus';
import {
  bindPageClashEngine,
  hasClashExports,
  type PageClashEngine,
} from '../../panels/clash/page_engine';
import { pageSceneGather, type SceneMesh } from '../../panels/clash/scene';
import type { RunHost } from '../../panels/clash/run';
import type { Bounds } from '../../panels/clash/types';
import { setClashPivot, showClashGhost } from '../../viewer/clash/focus_looks';
import { showClashOverlay } from '../../viewer/clash/overlap_box';
import { clipBoxStore, type ClipBoxState } from '../../viewer/section/clip_box_store';
import type { MeshPiece, ViewerRenderer } from '../../viewer/types';
import type { Camera } from '../../viewer/camera/camera';
import { compileEngineModule } from '../../workers/tessik_bridge';
import { createWasiShim, WASI_MODULE } from '../../workers/wasi';

/** What the clash host needs of the canvas: its renderer and camera while one is attached. */
export interface ClashCanvas {
  parts(): { renderer: ViewerRenderer; camera: Camera } | null;
  requestRender(): void;
}

let engine: Promise<PageClashEngine> | null = null;

/** The page's one engine instance for clash sessions, made on the first run. */
export function pageClashEngine(): Promise<PageClashEngine> {
  engine ??= (async () => {
    const module = await compileEngineModule('clash');
    const wasi = createWasiShim({ log: (line) => console.info(`[clash] engine: ${line}`) });
    const instance = await WebAssembly.instantiate(module, { [WASI_MODULE]: wasi.imports });
    const ex = instance.exports as unknown as { memory: WebAssembly.Memory; _initialize(): void };
    wasi.bind(ex.memory);
    ex._initialize();
    if (!hasClashExports(ex)) throw new Error('the engine module has no clash entry points');
    return bindPageClashEngine(ex);
  })();
  // A failed start is tried again on the next run.
  engine.catch(() => (engine = null));
  return engine;
}

/**
 * The drawn scene's pieces as the gather takes them: world positions (the pieces keep their
 * origin apart) and express ids local to their model.
 */
export function scenePieces(
  pieces: readonly MeshPiece[],
  models: readonly PageModel[],
): SceneMesh[] {
  const byIndex = new Map(models.map((m) => [m.modelIndex, m]));
  const out: SceneMesh[] = [];
  for (const p of pieces) {
    const model = byIndex.get(p.modelIndex);
    if (!model) continue;
    out.push({
      expressId: p.expressId - model.offset,
      modelIndex: p.modelIndex,
      positions: p.positions,
      indices: p.indices,
      ...(p.origin ? { origin: p.origin } : {}),
    });
  }
  return out;
}

/** The run host of the browser build: the page's scene on the page's engine. */
export function browserClashRunHost(
  canvas: ClashCanvas,
  engineOf: () => Promise<PageClashEngine> = pageClashEngine,
): RunHost {
  const models = () => pageModels.peek();
  return {
    models,
    // No model here was opened from a path the desktop knows: the native road is never taken.
    originShift: () => null,
    prepareNative: async () => null,
    sceneGather: async (options) => {
      const scene = canvas.parts()?.renderer.getScene();
      if (!scene) return null;
      const list = models();
      return pageSceneGather(
        await engineOf(),
        list,
        scenePieces(scene.pickPieces(), list),
        options,
      );
    },
    resolveFilter: async (id) => {
      const f = savedFilters.peek().find((x) => x.id === id);
      if (!f) return null;
      const found = await evaluateFilter(pageModels.peek(), f.rules, f.combinator, {
        respectHierarchy: f.respectHierarchy,
      });
      return { name: f.name, refs: found.map((m) => m.globalId) };
    },
    nextFrame: () =>
      new Promise((resolve) => {
        if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => resolve());
        else setTimeout(resolve, 50);
      }),
  };
}

const box3 = (b: Bounds) => ({
  min: { x: b.min[0], y: b.min[1], z: b.min[2] },
  max: { x: b.max[0], y: b.max[1], z: b.max[2] },
});

/** The canvas as clash focus drives it; boxes and points are world coordinates (Y up). */
// The ids coloured by the focus now, page-wide: a later viewer clears what an earlier one set.
let coloured: number[] = [];

export function browserFocusViewer(canvas: ClashCanvas): FocusViewer {
  const renderer = () => canvas.parts()?.renderer ?? null;
  return {
    resolves: (ref) => resolveGlobalId(ref) !== null,
    clearSelection: () => selectionStore.select(null),
    select: (ref) => selectionStore.select(ref),
    setColors: (colors: Map<number, Rgba> | null) => {
      const r = renderer();
      for (const id of coloured) r?.setEntityColor(id, null);
      coloured = [];
      for (const [id, c] of colors ?? []) {
        r?.setEntityColor(id, c);
        coloured.push(id);
      }
      canvas.requestRender();
    },
    overlay: (lines) => showClashOverlay(lines),
    ghostExcept: (ids) => showClashGhost(ids),
    isolate: (ids) => {
      if (ids) isolationStore.set([{ key: ISOLATE_SOURCE, ids, label: ISOLATE_SOURCE }]);
      else isolationStore.remove(ISOLATE_SOURCE);
    },
    clipState: () => clipBoxStore.state.peek(),
    restoreClip: (state) => clipBoxStore.restore(state as ClipBoxState),
    crop: (box, margin) => clipBoxStore.cropTo(box, margin),
    frame: (box) => {
      canvas.parts()?.camera.frameBounds(box3(box));
      canvas.requestRender();
    },
    setPivot: (point) => setClashPivot(point),
    nextFrame: (run) => {
      if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => run());
      else setTimeout(run, 16);
    },
  };
}
