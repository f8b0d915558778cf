// The web viewer's side of geometry simplification: the page's one store, the view it swaps meshes
// in (this canvas's scene), the requests of the panels run one at a time under the loader, and
// what a run leaves for the notice.

import { batch as together, effect, type ReadonlySignal } from '@preact/signals';
import { hasBridge, invoke } from '../../platform/ipc';
import { t } from '../../translations';
import {
  simplifiedLevels,
  simplifyBusy,
  simplifyNotice,
  simplifyRequest,
  takeSimplifyRequest,
  trianglesSaved,
} from '../../data/simplify/state';
import { modelStoreOf } from '../../data/sync/store';
import { readNativeSource } from '../../panels/export/page_route';
import {
  pageSimplificationStore,
  setPageSimplificationStore,
  SimplificationStore,
  type SimplifyModel,
  type SimplifyView,
} from '../../panels/simplify/store';
import { GeometryProcessor } from '../../viewer/bridge/geometry_processor';
import { DemeshSession, type DemeshProcessor } from '../../viewer/simplify/demesh_session';
import type { CanvasHost } from './canvas_host';
import { hideLoader, showLoader, triangleCount } from './loader_state';
import type { ModelsRegistry, OpenModel } from './models';

/** A desktop-opened source above this is not read whole into the page for a session. */
export const FULL_PARSE_LIMIT_BYTES = 1024 * 1024 * 1024;

/** The page engine a session meshes with: never the native path, no instancing. */
export async function pageProcessor(): Promise<DemeshProcessor> {
  const made = GeometryProcessor.create({ preferNative: false, enableInstancing: false });
  if (!made.ok) throw new Error(made.error);
  await made.processor.init();
  return made.processor;
}

/** The whole source of a page model, or null when the page cannot hold it. */
export async function modelSource(model: OpenModel): Promise<Uint8Array | null> {
  const source = model.store ? modelStoreOf(model.store)?.source : null;
  if (source?.isResident) return source.slice(0, source.byteLength);
  if (!model.sourcePath || !hasBridge()) return null;
  const size = await invoke('ifc_file_size', { path: model.sourcePath });
  if (typeof size !== 'number' || size > FULL_PARSE_LIMIT_BYTES) return null;
  return readNativeSource(
    (cmd, args) => invoke(cmd as never, args as never) as Promise<unknown>,
    model.sourcePath,
  );
}

/** The canvas's scene as the store sees it: the scene applies model placements when it draws. */
export function canvasView(host: CanvasHost): SimplifyView {
  return {
    swapElementMeshes(ids, meshes) {
      const renderer = host.current;
      if (!renderer) return;
      host.removeEntities(ids);
      if (meshes.length > 0) renderer.addMeshes(meshes, false);
      host.invalidate();
    },
    elementCentre(globalId) {
      const renderer = host.current;
      // The model's own frame: the scene draws each model through its placement.
      const soup = renderer?.entityTriangles?.(new Set([globalId]));
      if (!soup || soup.count === 0) return null;
      const lo = [Infinity, Infinity, Infinity];
      const hi = [-Infinity, -Infinity, -Infinity];
      for (let i = 0; i < 9 * soup.count; i += 3)
        for (let k = 0; k < 3; k++) {
          lo[k] = Math.min(lo[k]!, soup.corners[i + k]!);
          hi[k] = Math.max(hi[k]!, soup.corners[i + k]!);
        }
      if (!lo.every(Number.isFinite) || !hi.every(Number.isFinite)) return null;
      return [0, 1, 2].map((k) => (lo[k]! + hi[k]!) / 2) as [number, number, number];
    },
    // The scene turns each model's meshes itself; meshes go in unturned.
    modelRotation: () => null,
    addTriangles(delta) {
      triangleCount.value = Math.max(0, triangleCount.peek() + delta);
    },
  };
}

function simplifyModel(m: OpenModel): SimplifyModel {
  return {
    id: m.id,
    name: m.name,
    modelIndex: m.modelIndex,
    offset: m.offset,
    maxExpressId: m.maxExpressId,
  };
}

function publish(store: SimplificationStore): void {
  together(() => {
    simplifiedLevels.value = new Map(store.levels);
    simplifyBusy.value = store.busy;
    trianglesSaved.value = store.trianglesSaved;
    if (!store.busy) {
      if (store.lastError !== null)
        simplifyNotice.value = { kind: 'failed', message: store.lastError };
      else if (store.nothingSimplified) simplifyNotice.value = { kind: 'nothing' };
    }
  });
}

export interface SimplifyHostDeps {
  registry: ModelsRegistry;
  host: CanvasHost;
  /** Whether the page is doing something else that holds the models (a load, a bake). */
  isBusy(): boolean;
  /** Changes when the page's busy state does, so a request made meanwhile runs afterwards. */
  busy: ReadonlySignal<boolean>;
  setBusy(busy: boolean): void;
}

/** Installs the page's store and runs the panels' requests; returns the removal. */
export function installSimplification(deps: SimplifyHostDeps): () => void {
  const models = () => deps.registry.models.peek();
  const store = new SimplificationStore({
    models: () => models().map(simplifyModel),
    sourceOf: async (m) => {
      const open = models().find((o) => o.id === m.id);
      return open ? modelSource(open) : null;
    },
    createSession: (_m, source) => new DemeshSession(source, { createProcessor: pageProcessor }),
    onChange: publish,
  });
  setPageSimplificationStore(store);
  const view = canvasView(deps.host);
  // A model that leaves the page takes its session with it.
  let known = new Set(models().map((m) => m.id));
  const stopModels = effect(() => {
    const now = new Set(deps.registry.models.value.map((m) => m.id));
    for (const id of known) if (!now.has(id)) store.dropModel(id);
    if (now.size === 0 && known.size > 0) store.clear();
    known = now;
  });
  let running = false;
  const stopRequests = effect(() => {
    void deps.busy.value;
    if (simplifyRequest.value === null || running || deps.isBusy()) return;
    const request = takeSimplifyRequest();
    if (!request) return;
    running = true;
    void (async () => {
      const tris = triangleCount.peek();
      deps.setBusy(true);
      simplifyNotice.value = null;
      const firstPass =
        request.kind === 'simplify' &&
        store.simplifiedModels().length === 0 &&
        store.levels.size === 0;
      showLoader(
        t('loader.simplifyingTitle'),
        firstPass ? 'loader.simplifyingFirstPass' : 'loader.simplifying',
      );
      // The loader clears the count it shows; the scene still draws every triangle.
      triangleCount.value = tris;
      // The loader paints before the work holds the page.
      await new Promise((r) => setTimeout(r, 30));
      try {
        const options = {
          ...(request.level !== undefined ? { level: request.level } : {}),
          ...(request.siblings !== undefined ? { siblings: request.siblings } : {}),
        };
        if (request.kind === 'simplify') await store.simplify(request.ids, view, options);
        else await store.restore(request.ids, view, options);
      } finally {
        hideLoader();
        deps.setBusy(false);
        running = false;
      }
    })();
  });
  return () => {
    stopRequests();
    stopModels();
    store.clear();
    if (pageSimplificationStore() === store) setPageSimplificationStore(null);
  };
}
