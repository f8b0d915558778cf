// The Location map's background: the vector style (light or dark with the theme), satellite
// imagery, or the user's own XYZ tile server. The choice and the custom source are kept in local
// storage; a custom server is checked once per address, and only the latest check counts.

import { serviceUrl } from '../../data/crs/services';
import { readStored, readStoredJson, writeStored } from '../../platform/local_store';

export type BasemapKind = 'vector' | 'satellite' | 'custom';

export const BASEMAP_KEY = 'norvel:georef-basemap';
export const BASEMAP_SOURCE_KEY = 'norvel:georef-basemap-source';
/** Older builds kept the custom address alone under this key. */
export const LEGACY_CUSTOM_KEY = 'norvel:georef-basemap-custom-url';
export const CUSTOM_ATTRIBUTION = 'Custom basemap';

export interface BasemapSource {
  protocol: 'xyz';
  url: string;
  attribution: string;
}

const EMPTY: BasemapSource = { protocol: 'xyz', url: '', attribution: '' };

export function readBasemapKind(): BasemapKind {
  const v = readStored(BASEMAP_KEY);
  return v === 'satellite' || v === 'custom' ? v : 'vector';
}

/** The custom source; another protocol reads as empty, the older bare address as the URL. */
export function readBasemapSource(): BasemapSource {
  const stored = readStoredJson(BASEMAP_SOURCE_KEY);
  if (stored === undefined && readStored(BASEMAP_SOURCE_KEY) === null) {
    const legacy = readStored(LEGACY_CUSTOM_KEY);
    return legacy ? { ...EMPTY, url: legacy.trim() } : { ...EMPTY };
  }
  if (!stored || typeof stored !== 'object') return { ...EMPTY };
  const s = stored as Record<string, unknown>;
  if (s.protocol !== 'xyz') return { ...EMPTY };
  return {
    protocol: 'xyz',
    url: typeof s.url === 'string' ? s.url : '',
    attribution: typeof s.attribution === 'string' ? s.attribution : '',
  };
}

/** Saves the choice and the source; the older key goes. */
export function saveBasemap(kind: BasemapKind, source: BasemapSource): void {
  writeStored(BASEMAP_KEY, kind);
  writeStored(
    BASEMAP_SOURCE_KEY,
    JSON.stringify({ protocol: 'xyz', url: source.url.trim(), attribution: source.attribution }),
  );
  try {
    window.localStorage.removeItem(LEGACY_CUSTOM_KEY);
  } catch {
    // No storage: nothing was kept under it either.
  }
}

/** An http(s) address with "{z}", "{x}" and "{y}" in it. */
export function usableTileUrl(url: string): boolean {
  const u = url.trim();
  return /^https?:\/\//i.test(u) && u.includes('{z}') && u.includes('{x}') && u.includes('{y}');
}

export interface RasterStyle {
  version: 8;
  sources: Record<string, { type: 'raster'; tiles: string[]; tileSize: 256; attribution: string }>;
  layers: { id: string; type: 'raster'; source: string }[];
}

function rasterStyle(url: string, attribution: string): RasterStyle {
  return {
    version: 8,
    sources: { basemap: { type: 'raster', tiles: [url], tileSize: 256, attribution } },
    layers: [{ id: 'basemap', type: 'raster', source: 'basemap' }],
  };
}

/** The host an attribution names when the service gives none. */
function hostOf(url: string): string {
  try {
    return new URL(url.replace(/[{}]/g, '')).host;
  } catch {
    return url;
  }
}

/**
 * What the map shows: a raster style for satellite imagery or a usable custom server, else the
 * vector style setting with "{theme}" as "light" or "dark". Null names the missing setting.
 */
export function basemapStyle(
  kind: BasemapKind,
  source: BasemapSource,
  theme: 'light' | 'dark',
): { style: string | RasterStyle } | { missing: 'mapStyle' | 'satellite' } {
  if (kind === 'satellite') {
    const url = serviceUrl('satellite');
    if (!url || !usableTileUrl(url)) return { missing: 'satellite' };
    return { style: rasterStyle(url, `© ${hostOf(url)}`) };
  }
  if (kind === 'custom' && usableTileUrl(source.url)) {
    const attribution = source.attribution.trim() || CUSTOM_ATTRIBUTION;
    return { style: rasterStyle(source.url.trim(), attribution) };
  }
  const style = serviceUrl('mapStyle');
  if (!style) return { missing: 'mapStyle' };
  return { style: style.replaceAll('{theme}', theme) };
}

export type TileCheck = 'checking' | 'reachable' | 'unreachable';

let checkSeq = 0;

/**
 * Asks the custom server for tile 0/0/0 across origins. Resolves null when a newer check
 * replaced this one, so only the current address's answer is shown.
 */
export async function checkTileServer(
  url: string,
  fetchTile: typeof fetch = (input, init) => fetch(input, init),
): Promise<TileCheck | null> {
  const seq = ++checkSeq;
  const address = url.trim().replaceAll('{z}', '0').replaceAll('{x}', '0').replaceAll('{y}', '0');
  let answer: TileCheck;
  try {
    const r = await fetchTile(address, { mode: 'cors' });
    answer = r.ok ? 'reachable' : 'unreachable';
  } catch (err) {
    console.warn('[location] tile server check failed:', err);
    answer = 'unreachable';
  }
  return seq === checkSeq ? answer : null;
}
