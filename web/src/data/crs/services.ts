// The outside services the map features may call. Each is a setting, empty by default: without
// one the feature says which setting is missing and fetches nothing.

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

/** The setting's URL, or null while it is unset or not http(s). */
export function serviceUrl(which: ServiceSetting): string | null {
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
