// The page's element geometry accessors: bounds, world coordinates and triangle counts by global
// id, for the filter rules and the properties panel. Whatever holds the geometry registers them:
// the web viewer its scene, a native-layout page its geometry index. World coordinates are the
// element's centre in its model's frame, carried to eastings, northings and heights through the
// model's map conversion when it has one.

import { signal } from '@preact/signals';
import type { FilterHost } from '../filter/evaluate';
import { readMapConversion, toMapPoint, type MapPoint } from '../map_conversion';
import type { GeometryIndex } from './geometry_index';
import { resolveGlobalId, type PageModel } from './models';
import { modelStoreOf, type ModelData } from './store';

/** The accessors the page has now; none while nothing holding geometry runs. */
export const elementGeometry = signal<FilterHost>({});

/** Makes `host` the page's accessors; returns the removal. */
export function registerElementGeometry(host: FilterHost): () => void {
  elementGeometry.value = host;
  return () => {
    if (elementGeometry.peek() === host) elementGeometry.value = {};
  };
}

/** A point of a model's own frame (IFC axes, Z up, metres) in world coordinates. */
export function worldOfLocal(
  local: readonly [number, number, number],
  store: ModelData | null,
): MapPoint {
  const records = store ? modelStoreOf(store) : null;
  const conversion = store?.mapConversion?.() ?? (records ? readMapConversion(records) : null);
  const p =
    conversion && store
      ? toMapPoint(local, conversion, store.lengthUnitScale)
      : { E: local[0], N: local[1], Z: local[2] };
  // A flipped axis turns 0 into −0, which would read "-0 m".
  return { E: p.E + 0, N: p.N + 0, Z: p.Z + 0 };
}

/** The accessors of a native-layout page, read from its geometry index. */
export function indexGeometryHost(
  index: GeometryIndex,
  models: () => readonly PageModel[],
): FilterHost {
  return {
    boundsOf: (gid) => index.elementBounds(gid),
    worldCoordOf: (gid) => {
      const centre = index.worldCoordinates(gid);
      if (!centre) return null;
      const hit = resolveGlobalId(gid, models());
      return worldOfLocal([centre.E, centre.N, centre.Z], hit?.model.store ?? null);
    },
    triangleCountOf: (gid) => index.triangleCount(gid),
  };
}
