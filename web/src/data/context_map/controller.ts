// "Map in 3D view": builds the context meshes around a georeferenced model and hands them to
// the 3D view, replacing the previous ones. Every build carries a sequence number; a build that
// a newer one (or switching off) replaced stops at its next await and adds nothing.

import { signal, type ReadonlySignal } from '@preact/signals';
import { invoke } from '../../platform/ipc';
import { resolveProjection, type CrsLike } from '../crs/resolve';
import { isGeographic, type ConversionLike, type ViewFrame } from '../crs/reproject';
import { serviceUrl } from '../crs/services';
import { SAFE_ID_LIMIT } from '../federation_registry';
import { buildContextMeshes, type ContextMesh } from './builder';
import { loadTileFeatures, tilesAround, type Tile, type TileFeature } from './tiles';

export const CONTEXT_BASE_ID = 16_700_000;
/**
 * The web viewer's scene holds every model's global ids, and a large or second model's range can
 * cover 16,700,000; no model's range reaches past the safe limit, so its context meshes start
 * above it.
 */
export const WEB_CONTEXT_BASE_ID = SAFE_ID_LIMIT + 1;
export const CONTEXT_RADII = [600, 1000, 2000] as const;
/**
 * The performance-timeline measures of the last build: the meshes built on the page, then their
 * hand-over to the 3D view, from the send to its reply. Their `detail` gives the sizes.
 */
export const CONTEXT_BUILD_MEASURE = 'context-map build';
export const CONTEXT_ADD_MEASURE = 'context-map add';

export interface ContextMeasureDetail {
  tiles: number;
  features: number;
  meshes: number;
  triangles: number;
}

function measure(name: string, start: number, detail: ContextMeasureDetail): void {
  // Only the latest build's figure is kept; the timeline is left alone where it is missing.
  if (typeof performance?.measure !== 'function') return;
  performance.clearMeasures?.(name);
  performance.measure(name, { start, end: performance.now(), detail });
}

/** The 3D view's context-mesh interface. */
export interface ContextMeshSink {
  /** The first id the meshes take (CONTEXT_BASE_ID without one). */
  readonly baseId?: number;
  add(meshes: readonly ContextMesh[]): Promise<void> | void;
  remove(ids: readonly number[]): Promise<void> | void;
}

/**
 * Y-up view coordinates as the native renderer's Z-up IFC axes: (x, y, z) → (x, −z, y), rounded
 * to 1/`scale` (a float's full expansion is some 17 digits of JSON for nothing a map shows).
 */
export function toZUp(v: Float32Array, scale = 1000): number[] {
  const out = new Array<number>(v.length);
  const r = (x: number) => Math.round(x * scale) / scale;
  for (let i = 0; i + 2 < v.length; i += 3) {
    out[i] = r(v[i] as number);
    out[i + 1] = r(-(v[i + 2] as number));
    out[i + 2] = r(v[i + 1] as number);
  }
  return out;
}

/**
 * The `native_context_meshes_add` arguments: positions to the millimetre, unit normals to 1e-4.
 * The payload is parsed twice on the program's main thread, so every digit left out counts.
 */
export function nativeAddArgs(meshes: readonly ContextMesh[]) {
  return {
    meshes: meshes.map((m) => ({
      expressId: m.expressId,
      positions: toZUp(m.positions),
      normals: toZUp(m.normals, 10_000),
      indices: Array.from(m.indices),
      color: [...m.color],
    })),
  };
}

/** The native renderer's: Z up, typed arrays as plain number lists. */
export const nativeContextSink: ContextMeshSink = {
  add: (meshes) => invoke('native_context_meshes_add', nativeAddArgs(meshes)).then(() => undefined),
  remove: (ids) => invoke('native_context_meshes_remove', { ids: [...ids] }).then(() => undefined),
};

/** Where the model sits: its metric anchor, resolved position and view frame. */
export interface ContextSite {
  conversion: ConversionLike;
  crs: CrsLike & { mapUnitScale?: number | null };
  lat: number;
  lon: number;
  frame: ViewFrame | null;
  lengthUnitScale: number;
}

export type ContextError = 'georef' | 'crs' | 'nodata' | 'build' | 'service' | null;

export interface ContextState {
  enabled: boolean;
  busy: boolean;
  errorReason: ContextError;
  radius: number;
  ids: readonly number[];
}

const ZERO = { x: 0, y: 0, z: 0 };
const ORIGIN_FRAME: ViewFrame = {
  originalBounds: { min: ZERO, max: ZERO },
  shiftedBounds: { min: ZERO, max: ZERO },
  originShift: ZERO,
  offset: ZERO,
};

export interface ContextDeps {
  sink: ContextMeshSink;
  loadTile?: (tile: Tile) => Promise<TileFeature[]>;
  theme?: () => 'light' | 'dark';
}

export class ContextMapController {
  private readonly stateSignal = signal<ContextState>({
    enabled: false,
    busy: false,
    errorReason: null,
    radius: 600,
    ids: [],
  });
  private seq = 0;
  private site: ContextSite | null = null;
  /** The build in flight, for tests and benchmarks to wait on. */
  running: Promise<void> = Promise.resolve();

  constructor(private readonly deps: ContextDeps) {}

  get state(): ReadonlySignal<ContextState> {
    return this.stateSignal;
  }

  private patch(p: Partial<ContextState>): void {
    this.stateSignal.value = { ...this.stateSignal.value, ...p };
  }

  /** Switches the map on for a site (null: the model has no metric anchor). */
  enable(site: ContextSite | null): Promise<void> {
    this.site = site;
    if (!site) {
      console.warn('[gis] no IfcMapConversion/IfcProjectedCRS — edit the geo position first');
      this.seq++;
      this.patch({ enabled: false, busy: false, errorReason: 'georef' });
      return Promise.resolve();
    }
    this.running = this.build(site);
    return this.running;
  }

  /** A changed position, theme or radius rebuilds while the map is on. */
  refresh(site: ContextSite | null = this.site): Promise<void> {
    if (!this.stateSignal.value.enabled && !this.stateSignal.value.busy) return Promise.resolve();
    return this.enable(site);
  }

  setRadius(radius: number): Promise<void> {
    this.patch({ radius });
    return this.refresh();
  }

  async disable(): Promise<void> {
    this.seq++;
    const ids = this.stateSignal.value.ids;
    this.patch({ enabled: false, busy: false, errorReason: null, ids: [] });
    if (ids.length > 0) await this.deps.sink.remove(ids);
  }

  private async dropPrevious(): Promise<void> {
    const ids = this.stateSignal.value.ids;
    if (ids.length === 0) return;
    this.patch({ ids: [] });
    await this.deps.sink.remove(ids);
  }

  private async build(site: ContextSite): Promise<void> {
    const seq = ++this.seq;
    const current = () => seq === this.seq;
    this.patch({ enabled: true, busy: true, errorReason: null });
    const def = await resolveProjection(site.crs);
    if (!current()) return;
    if (!def || isGeographic(def)) {
      this.patch({ enabled: false, busy: false, errorReason: 'crs' });
      return;
    }
    if (!this.deps.loadTile && !serviceUrl('vectorTiles')) {
      this.patch({ enabled: false, busy: false, errorReason: 'service' });
      return;
    }
    const radius = this.stateSignal.value.radius;
    const tiles = tilesAround(site.lat, site.lon, radius);
    const load = this.deps.loadTile ?? loadTileFeatures;
    const features = (await Promise.all(tiles.map((t) => load(t).catch(() => [])))).flat();
    if (!current()) return;
    if (features.length === 0) {
      await this.dropPrevious();
      if (current()) this.patch({ enabled: false, busy: false, errorReason: 'nodata' });
      return;
    }
    try {
      const built = performance.now();
      const meshes = buildContextMeshes({
        features,
        tiles,
        crs: { proj4: def, mapUnitScale: site.crs.mapUnitScale ?? 1 },
        conversion: site.conversion,
        lengthUnitScale: site.lengthUnitScale,
        frame: site.frame ?? ORIGIN_FRAME,
        radius,
        theme: this.deps.theme?.() ?? 'light',
        baseId: this.deps.sink.baseId ?? CONTEXT_BASE_ID,
      });
      const detail: ContextMeasureDetail = {
        tiles: tiles.length,
        features: features.length,
        meshes: meshes.length,
        triangles: meshes.reduce((n, m) => n + m.indices.length / 3, 0),
      };
      measure(CONTEXT_BUILD_MEASURE, built, detail);
      await this.dropPrevious();
      if (!current()) return;
      const sent = performance.now();
      await this.deps.sink.add(meshes);
      measure(CONTEXT_ADD_MEASURE, sent, detail);
      if (!current()) {
        // Switched off or replaced while the add was on its way: take these back too.
        await this.deps.sink.remove(meshes.map((m) => m.expressId));
        return;
      }
      this.patch({ busy: false, errorReason: null, ids: meshes.map((m) => m.expressId) });
    } catch (err) {
      console.warn('[gis] context build failed:', err);
      if (current()) this.patch({ enabled: false, busy: false, errorReason: 'build' });
    }
  }
}
