// The place search of the Location view: the geocoder the user set receives only what they
// typed, when they ask (Enter or the button), and the first match comes back as a point and a
// name shown as text. A search that a newer one replaced is dropped.

import { serviceUrl } from '../../data/crs/services';

export interface Place {
  lat: number;
  lon: number;
  name: string;
}

export type PlaceAnswer =
  { kind: 'place'; place: Place } | { kind: 'none' } | { kind: 'no-service' } | { kind: 'stale' };

function first(doc: unknown): Place | null {
  // A list of {lat, lon, display_name} or a feature collection with point geometry.
  const list = Array.isArray(doc) ? doc : null;
  if (list && list.length > 0) {
    const r = list[0] as { lat?: unknown; lon?: unknown; display_name?: unknown; name?: unknown };
    const lat = Number(r.lat);
    const lon = Number(r.lon);
    if (
      Number.isFinite(lat) &&
      Number.isFinite(lon) &&
      Math.abs(lat) <= 90 &&
      Math.abs(lon) <= 180
    ) {
      return { lat, lon, name: String(r.display_name ?? r.name ?? '') };
    }
  }
  const features = (doc as { features?: unknown } | null)?.features;
  if (Array.isArray(features) && features.length > 0) {
    const f = features[0] as {
      geometry?: { coordinates?: unknown };
      properties?: Record<string, unknown>;
    };
    const c = f.geometry?.coordinates;
    if (Array.isArray(c) && c.length >= 2) {
      const [lon, lat] = [Number(c[0]), Number(c[1])];
      if (
        Number.isFinite(lat) &&
        Number.isFinite(lon) &&
        Math.abs(lat) <= 90 &&
        Math.abs(lon) <= 180
      ) {
        return { lat, lon, name: String(f.properties?.name ?? f.properties?.label ?? '') };
      }
    }
  }
  return null;
}

let seq = 0;

/** Asks the geocoder setting for the first match of `text`. */
export async function searchPlace(text: string): Promise<PlaceAnswer> {
  const mine = ++seq;
  const template = serviceUrl('geocoder');
  if (!template) return { kind: 'no-service' };
  const query = text.trim();
  if (query === '') return { kind: 'none' };
  const url = template.includes('{query}')
    ? template.replaceAll('{query}', encodeURIComponent(query))
    : `${template}${template.includes('?') ? '&' : '?'}q=${encodeURIComponent(query)}`;
  try {
    const res = await fetch(url);
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    const doc = (await res.json()) as unknown;
    if (mine !== seq) return { kind: 'stale' };
    const place = first(doc);
    return place ? { kind: 'place', place } : { kind: 'none' };
  } catch (err) {
    if (mine !== seq) return { kind: 'stale' };
    console.warn('[location] geocoding failed:', err);
    return { kind: 'none' };
  }
}

/** The two outside web maps at a point (opened only after the user confirms the address). */
export function outsideMapLinks(lat: number, lon: number): { key: string; url: string }[] {
  const la = lat.toFixed(6);
  const lo = lon.toFixed(6);
  return [
    {
      key: 'location.openOsm',
      url: `https://www.openstreetmap.org/?mlat=${la}&mlon=${lo}#map=17/${la}/${lo}`,
    },
    {
      key: 'location.openGoogle',
      url: `https://www.google.com/maps/search/?api=1&query=${la},${lo}`,
    },
  ];
}
