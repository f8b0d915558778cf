// The page's one georeference store over the loaded models and the page's edit store, the site
// the sun stands over, and the request that opens a model's Location tab.

import { computed, effect, signal } from '@preact/signals';
import { editStore } from '../../data/edit_store';
import type { ViewFrame } from '../../data/crs/reproject';
import { selectionStore } from '../../data/stores/selection';
import { geometryIndex, type ModelCoordinates } from '../../data/sync/geometry_index';
import { pageModels, type PageModel } from '../../data/sync/models';
import { modelStoreOf } from '../../data/sync/store';
import type { SunSite } from '../../viewer/sun/position';
import type { MeshData } from '../../workers/mesh_data';
import {
  ContextMapController,
  nativeContextSink,
  WEB_CONTEXT_BASE_ID,
  type ContextMeshSink,
} from '../../data/context_map/controller';
import { GeorefStore, type GeoModel } from './store';

function geoModels(): GeoModel[] {
  return pageModels.value.map((m) => ({
    id: m.id,
    name: m.name,
    records: modelStoreOf(m.store),
    lengthUnitScale: m.store.lengthUnitScale > 0 ? m.store.lengthUnitScale : 1,
  }));
}

let store: GeorefStore | null = null;

/** The page's georeference store (made on first use). */
export function pageGeorefStore(): GeorefStore {
  store ??= new GeorefStore(() => geoModels(), editStore);
  return store;
}

/** How the 3D view placed each model, where it tells; absent frames resolve the local origin. */
export const modelFrames = signal<ReadonlyMap<string, ViewFrame>>(new Map());

/** What a geometry load reports of a model's frame. */
export interface LoadedFrame {
  originShift: { x: number; y: number; z: number };
  originalBounds: ViewFrame['originalBounds'];
  shiftedBounds: ViewFrame['shiftedBounds'];
  rtcOffset?: { x: number; y: number; z: number } | undefined;
}

/** Records how the 3D view placed a model, for its centre and footprint. */
export function setModelFrame(modelId: string, info: LoadedFrame): void {
  const next = new Map(modelFrames.peek());
  next.set(modelId, {
    originalBounds: info.originalBounds,
    shiftedBounds: info.shiftedBounds,
    originShift: info.originShift,
    offset: info.rtcOffset ?? { x: 0, y: 0, z: 0 },
  });
  modelFrames.value = next;
}

/**
 * The native renderer's frame of a model: its element boxes hold world coordinates (Y up in the
 * page's axes, metres), so the bounds are the box itself with no shift or offset.
 */
export function nativeFrameOf(coords: Pick<ModelCoordinates, 'box'>): ViewFrame {
  const [x0, y0, z0] = coords.box.min;
  const [x1, y1, z1] = coords.box.max;
  const bounds = { min: { x: x0, y: y0, z: z0 }, max: { x: x1, y: y1, z: z1 } };
  const zero = { x: 0, y: 0, z: 0 };
  return { originalBounds: bounds, shiftedBounds: bounds, originShift: zero, offset: zero };
}

const sameFrame = (a: ViewFrame | undefined, b: ViewFrame) =>
  !!a && JSON.stringify(a) === JSON.stringify(b);

/**
 * In the native layout the frames come from the renderer's element tables: each model's frame
 * follows its table, so the centre and footprint are where the native view draws the model.
 */
export function watchNativeFrames(
  coordinatesOf: (model: PageModel) => Pick<ModelCoordinates, 'box'> | null = (m) =>
    geometryIndex()?.modelCoordinates(m) ?? null,
): () => void {
  return effect(() => {
    const frames = modelFrames.peek();
    let next: Map<string, ViewFrame> | null = null;
    for (const m of pageModels.value) {
      const coords = coordinatesOf(m);
      if (!coords) continue;
      const frame = nativeFrameOf(coords);
      if (sameFrame(frames.get(m.id), frame)) continue;
      next ??= new Map(frames);
      next.set(m.id, frame);
    }
    if (next) modelFrames.value = next;
  });
}

let watching: (() => void) | null = null;

/** Resolves every georeferenced model whenever the models, their edits or their frames change. */
export function watchGeoreferences(): () => void {
  if (watching) return watching;
  const stop = effect(() => {
    void pageModels.value;
    void editStore.version.value;
    const frames = modelFrames.value;
    const geo = pageGeorefStore();
    for (const m of geo.georeferenced()) void geo.resolve(m.id, frames.get(m.id) ?? null);
  });
  watching = () => {
    stop();
    watching = null;
  };
  return watching;
}

/** The first loaded model whose position resolved: where the real sun stands. */
export const sunSite = computed<SunSite | null>(() => {
  const geo = pageGeorefStore();
  const states = geo.resolutions.value;
  for (const m of pageModels.value) {
    const s = states.get(m.id);
    if (!s || s.status !== 'ok' || s.lat === null || s.lon === null) continue;
    return {
      label: `${s.lat.toFixed(4)}°, ${s.lon.toFixed(4)}°`,
      modelName: m.name,
      latitude: s.lat,
      longitude: s.lon,
      trueNorth: geo.trueNorthDeg(m.id) ?? 0,
    };
  }
  return null;
});

/** A request for the properties panel's file card to show its Location tab. */
export const locationTabRequest = signal(0);

let consumed = 0;
/** True once per request: the file card that takes it switches to its Location tab. */
export function takeLocationRequest(): boolean {
  const now = locationTabRequest.peek();
  if (now <= consumed) return false;
  consumed = now;
  return true;
}

/** Shows the model's file card on its Location tab (the first model without one given). */
export function openLocationTab(modelId?: string): void {
  const id = modelId ?? pageModels.peek()[0]?.id;
  if (id === undefined) return;
  selectionStore.selectFile(id);
  locationTabRequest.value++;
}

/**
 * The 3D view's context-mesh interface: the native renderer's in the native layout; a web viewer
 * that takes context meshes registers its own.
 */
export const contextMeshSink = signal<ContextMeshSink | null>(
  typeof window !== 'undefined' && new URLSearchParams(window.location.search).has('panel')
    ? nativeContextSink
    : null,
);

/** What the web viewer's canvas offers the context map. */
export interface ContextCanvas {
  readonly current: {
    addMeshes(meshes: MeshData[], streaming: boolean): unknown;
    removeMeshesForEntities(ids: Iterable<number>): void;
  } | null;
  invalidate(): void;
}

/** The web viewer's context-mesh interface: the meshes go into its scene as they are (Y up). */
export function webContextSink(canvas: ContextCanvas): ContextMeshSink {
  return {
    baseId: WEB_CONTEXT_BASE_ID,
    add: (meshes) => {
      canvas.current?.addMeshes(
        meshes.map((m) => ({
          expressId: m.expressId,
          ifcType: 'IfcGeographicElement',
          positions: m.positions,
          normals: m.normals,
          indices: m.indices,
          color: m.color,
        })),
        false,
      );
      canvas.invalidate();
    },
    remove: (ids) => {
      canvas.current?.removeMeshesForEntities(ids);
      canvas.invalidate();
    },
  };
}

let controller: ContextMapController | null = null;
let controllerSink: ContextMeshSink | null = null;

/** The page's context-map controller, or null while no 3D view takes context meshes. */
export function contextController(): ContextMapController | null {
  const sink = contextMeshSink.value;
  if (!sink) return null;
  if (!controller || controllerSink !== sink) {
    controller = new ContextMapController({
      sink,
      theme: () => (document.documentElement.dataset.theme === 'dark' ? 'dark' : 'light'),
    });
    controllerSink = sink;
  }
  return controller;
}
