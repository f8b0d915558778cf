// The outside services the map features may call. Each is a setting, empty by default: without
// one the feature says which setting is missing and fetches nothing.

import { signal } from '@preact/signals';
import { hasBridge } from '../../platform/ipc';
import { readStored, writeStored } from '../../platform/local_store';

export type ServiceSetting = 'epsgRegistry' | 'vectorTiles' | 'satellite' | 'mapStyle' | 'geocoder';

/** Local-storage keys of the settings. */
export const SERVICE_KEYS: Record<ServiceSetting, string> = {
  // A URL template with "{code}" and "{format}" ("proj4" or "json").
  epsgRegistry: 'norvel:gis-epsg-registry-url',
  // The TileJSON document of a vector-tile service.
  vectorTiles: 'norvel:gis-vector-tiles-url',
  // An XYZ raster template with "{z}", "{x}" and "{y}".
  satellite: 'norvel:gis-satellite-url',
  // A map style document.
  mapStyle: 'norvel:gis-map-style-url',
  // A search URL template with "{query}".
  geocoder: 'norvel:gis-geocoder-url',
};

/**
 * The desktop's configured services ("services.json" of its configuration folder): its pages may
 * reach no other origin, so an address set there is the one the page uses.
 */
export const desktopServices = signal<Partial<Record<ServiceSetting, string>>>({});

/** Where the desktop answers its configured services, beside the page. */
export const DESKTOP_SERVICES_PATH = '/services.json';

/** Reads the desktop's configured services once; the browser build has none. */
export async function loadDesktopServices(
  fetchDoc: typeof fetch = (input, init) => fetch(input, init),
): Promise<void> {
  if (!hasBridge()) return;
  try {
    const r = await fetchDoc(DESKTOP_SERVICES_PATH);
    if (!r.ok) return;
    const doc = (await r.json()) as unknown;
    if (!doc || typeof doc !== 'object') return;
    const out: Partial<Record<ServiceSetting, string>> = {};
    for (const key of Object.keys(SERVICE_KEYS) as ServiceSetting[]) {
      const v = (doc as Record<string, unknown>)[key];
      if (typeof v === 'string' && /^https:\/\//i.test(v)) out[key] = v;
    }
    desktopServices.value = out;
  } catch (err) {
    console.warn('[gis] the desktop services could not be read:', err);
  }
}

/** The desktop's address for a setting, when it configured one. */
export function desktopServiceUrl(which: ServiceSetting): string | null {
  return desktopServices.value[which] ?? null;
}

/** The setting's URL (the desktop's first), or null while it is unset or not http(s). */
export function serviceUrl(which: ServiceSetting): string | null {
  const desktop = desktopServiceUrl(which);
  if (desktop) return desktop;
  const text = readStored(SERVICE_KEYS[which])?.trim() ?? '';
  return /^https?:\/\//i.test(text) ? text : null;
}

export function setServiceUrl(which: ServiceSetting, url: string): void {
  writeStored(SERVICE_KEYS[which], url.trim());
}

/** The registry URL for a code, or null without a registry setting. */
export function registryUrl(code: string, format: 'proj4' | 'json'): string | null {
  const template = serviceUrl('epsgRegistry');
  if (!template) return null;
  return template.replaceAll('{code}', encodeURIComponent(code)).replaceAll('{format}', format);
}
