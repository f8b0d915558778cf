// The Location view's small map: one map object per view, kept across rebuilds. A changed
// style, position, footprint or editing state updates the existing map instead of making a new
// one, so a run of edits keeps a single WebGL context. The map library loads only when a style
// is set.

/** A style document's address, or a style itself (the raster basemaps). */
export type MapStyle = string | object;

export interface MiniMapState {
  style: MapStyle;
  center: { lat: number; lon: number } | null;
  footprint: [number, number][] | null;
  editing: boolean;
}

/** The part of a map object this view uses (maplibre-gl's Map). */
export interface MapLike {
  setStyle(style: MapStyle): void;
  jumpTo(o: { center: [number, number]; zoom: number }): void;
  fitBounds(
    b: [[number, number], [number, number]],
    o: { padding: number; maxZoom: number; animate: boolean },
  ): void;
  on(event: string, fn: (e: unknown) => void): void;
  isStyleLoaded(): boolean | void;
  getSource(id: string): { setData(d: unknown): void } | undefined;
  addSource(id: string, s: unknown): void;
  addLayer(l: unknown): void;
  resize(): void;
  remove(): void;
}

export interface MarkerLike {
  setLngLat(p: [number, number]): MarkerLike;
  setDraggable(on: boolean): MarkerLike;
  addTo(map: MapLike): MarkerLike;
  remove(): void;
  on(event: string, fn: () => void): void;
  getLngLat(): { lng: number; lat: number };
}

export interface MapFactory {
  map(container: HTMLElement, style: MapStyle): MapLike;
  marker(color: string): MarkerLike;
}

const PIN = '#1668e3';

// Styles compare by content: a raster style is rebuilt on every render.
const styleKey = (style: MapStyle) => (typeof style === 'string' ? style : JSON.stringify(style));

async function maplibreFactory(): Promise<MapFactory> {
  // The library finds its worker beside its own file, which the build moves into a chunk of its
  // own (and only for http pages): give it the worker the build made.
  const [lib, worker] = (await Promise.all([
    import('maplibre-gl'),
    import('maplibre-gl/dist/maplibre-gl-worker.mjs?worker&url'),
    // The controls, marker and attribution are laid out by the library's own sheet.
    import('maplibre-gl/dist/maplibre-gl.css'),
  ])) as unknown as [
    {
      Map: new (
        o: Record<string, unknown>,
      ) => MapLike & { addControl(c: unknown, p: string): void };
      Marker: new (o: Record<string, unknown>) => MarkerLike;
      NavigationControl: new (o: Record<string, unknown>) => unknown;
      setWorkerUrl(url: string): void;
    },
    { default: string },
  ];
  lib.setWorkerUrl(new URL(worker.default, window.location.href).href);
  return factoryOf(lib);
}

function factoryOf(lib: {
  Map: new (o: Record<string, unknown>) => MapLike & { addControl(c: unknown, p: string): void };
  Marker: new (o: Record<string, unknown>) => MarkerLike;
  NavigationControl: new (o: Record<string, unknown>) => unknown;
}): MapFactory {
  return {
    map(container, style) {
      const map = new lib.Map({
        container,
        style,
        attributionControl: { compact: true },
        center: [15, 30],
        zoom: 1.1,
      });
      map.addControl(new lib.NavigationControl({ showCompass: false }), 'top-right');
      return map;
    },
    marker: (color) => new lib.Marker({ color }),
  };
}

let factoryOverride: MapFactory | null = null;
/** Test hook: a fake map library (null restores maplibre-gl). */
export function setMapFactoryForTests(f: MapFactory | null): void {
  factoryOverride = f;
}

export class MiniMap {
  private map: MapLike | null = null;
  private marker: MarkerLike | null = null;
  private style = '';
  private factory: MapFactory | null = factoryOverride;
  private disposed = false;
  private pending: MiniMapState | null = null;
  onPick: ((p: { lat: number; lon: number }) => void) | null = null;
  onFail: ((err: unknown) => void) | null = null;
  private editing = false;

  constructor(private readonly container: HTMLElement) {}

  /** Shows the state, creating the map once and reusing it afterwards. */
  async update(state: MiniMapState): Promise<void> {
    this.pending = state;
    if (!this.factory) {
      try {
        this.factory = await maplibreFactory();
      } catch (err) {
        this.onFail?.(err);
        return;
      }
    }
    if (this.disposed || this.pending !== state) return;
    this.apply(state);
  }

  private apply(state: MiniMapState): void {
    const f = this.factory as MapFactory;
    this.editing = state.editing;
    if (!this.map) {
      this.map = f.map(this.container, state.style);
      this.style = styleKey(state.style);
      this.map.on('error', (e) => this.onFail?.(e));
      this.map.on('click', (e) => {
        const p = (e as { lngLat?: { lng: number; lat: number } }).lngLat;
        if (this.editing && p) this.onPick?.({ lat: p.lat, lon: p.lng });
      });
      this.map.on('load', () => this.drawFootprint(this.pending?.footprint ?? null));
    } else if (styleKey(state.style) !== this.style) {
      this.style = styleKey(state.style);
      this.map.setStyle(state.style);
    }
    if (state.center) {
      if (!this.marker) {
        const marker = f
          .marker(PIN)
          .setLngLat([state.center.lon, state.center.lat])
          .addTo(this.map);
        marker.on('dragend', () => {
          const p = marker.getLngLat();
          if (this.editing) this.onPick?.({ lat: p.lat, lon: p.lng });
        });
        this.marker = marker;
      }
      this.marker.setLngLat([state.center.lon, state.center.lat]).setDraggable(state.editing);
      this.map.jumpTo({ center: [state.center.lon, state.center.lat], zoom: 16 });
    } else {
      this.marker?.remove();
      this.marker = null;
      if (state.editing) this.map.jumpTo({ center: [15, 30], zoom: 1.1 });
    }
    if (this.map.isStyleLoaded()) this.drawFootprint(state.footprint);
  }

  private drawFootprint(ring: [number, number][] | null): void {
    const map = this.map;
    if (!map) return;
    const data = {
      type: 'FeatureCollection',
      features: ring
        ? [{ type: 'Feature', properties: {}, geometry: { type: 'Polygon', coordinates: [ring] } }]
        : [],
    };
    const source = map.getSource('footprint');
    if (source) source.setData(data);
    else {
      map.addSource('footprint', { type: 'geojson', data });
      map.addLayer({
        id: 'footprint-fill',
        type: 'fill',
        source: 'footprint',
        paint: { 'fill-color': PIN, 'fill-opacity': 0.15 },
      });
      map.addLayer({
        id: 'footprint-line',
        type: 'line',
        source: 'footprint',
        paint: { 'line-color': PIN, 'line-width': 2 },
      });
    }
    if (ring && ring.length > 0) {
      const lons = ring.map((p) => p[0]);
      const lats = ring.map((p) => p[1]);
      map.fitBounds(
        [
          [Math.min(...lons), Math.min(...lats)],
          [Math.max(...lons), Math.max(...lats)],
        ],
        { padding: 48, maxZoom: 18, animate: false },
      );
    }
  }

  /** Fits the map to its container again (after the container changed size). */
  resize(): void {
    this.map?.resize();
  }

  dispose(): void {
    this.disposed = true;
    this.marker?.remove();
    this.map?.remove();
    this.map = null;
    this.marker = null;
  }
}
