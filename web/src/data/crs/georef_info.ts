// A model's georeference as its records state it: the map conversion (IFC 4 and the scaled
// variant and rigid operation of IFC 4.3) onto a projected or geographic CRS, or only the site's
// latitude and longitude; with the true and grid north angles the view shows.

import type { StepEntity } from '../model_store';
import { numberOf, refOf, textOf } from '../record_values';
import { lengthUnitRecordScale } from '../units';

export interface GeoRecords {
  getEntity(id: number): StepEntity | null;
  getEntitiesByType(type: string): number[];
}

export type GeorefSource = 'mapConversion' | 'ePSetMapConversion' | 'siteLocation';

export interface MapConversionInfo {
  /** Express id of the conversion (or the site for a site location). */
  id: number;
  sourceCRS: number;
  targetCRS: number;
  eastings: number;
  northings: number;
  orthogonalHeight: number;
  xAxisAbscissa: number | null;
  xAxisOrdinate: number | null;
  scale: number | null;
}

export interface ProjectedCrsInfo {
  id: number;
  name: string;
  description: string | null;
  geodeticDatum: string | null;
  verticalDatum: string | null;
  mapProjection: string | null;
  mapZone: string | null;
  mapUnit: string | null;
  /** Metres per map unit; 1 when absent. */
  mapUnitScale: number;
}

export interface GeoreferenceInfo {
  hasGeoreference: boolean;
  source: GeorefSource | null;
  /** The IFC entity the conversion came from ("IFCMAPCONVERSION", "IFCRIGIDOPERATION", …). */
  operation: string | null;
  mapConversion: MapConversionInfo | null;
  projectedCRS: ProjectedCrsInfo | null;
}

export const NO_GEOREFERENCE: GeoreferenceInfo = {
  hasGeoreference: false,
  source: null,
  operation: null,
  mapConversion: null,
  projectedCRS: null,
};

function text(v: unknown): string | null {
  const t = textOf(v);
  return t === '' ? null : t;
}

function crsInfo(records: GeoRecords, id: number): ProjectedCrsInfo {
  const e = records.getEntity(id);
  const a = e?.attributes ?? [];
  const projected = e?.type === 'IFCPROJECTEDCRS';
  const unitId = projected ? refOf(a[6]) : refOf(a[5]);
  const unitScale = unitId === null ? null : lengthUnitRecordScale(records, unitId);
  const unitEntity = unitId === null ? null : records.getEntity(unitId);
  return {
    id,
    name: text(a[0]) ?? `#${id}`,
    description: text(a[1]),
    geodeticDatum: text(a[2]),
    verticalDatum: text(a[3]),
    mapProjection: projected ? text(a[4]) : null,
    mapZone: projected ? text(a[5]) : null,
    mapUnit: unitEntity ? (text(unitEntity.attributes[3]) ?? text(unitEntity.attributes[2])) : null,
    mapUnitScale: unitScale !== null && unitScale > 0 ? unitScale : 1,
  };
}

function contextTrueNorth(records: GeoRecords, contextId: number | null): number | null {
  const ctx = contextId === null ? null : records.getEntity(contextId);
  const dir = ctx ? records.getEntity(refOf(ctx.attributes[5]) ?? -1) : null;
  const ratios = dir?.attributes[0];
  if (!Array.isArray(ratios) || ratios.length < 2) return null;
  const x = numberOf(ratios[0]);
  const y = numberOf(ratios[1]);
  if (x === null || y === null || (x === 0 && y === 0)) return null;
  return (Math.atan2(x, y) * 180) / Math.PI;
}

function firstContext(records: GeoRecords): number | null {
  return records.getEntitiesByType('IFCGEOMETRICREPRESENTATIONCONTEXT')[0] ?? null;
}

/**
 * True north in degrees (clockwise from grid up as the context's TrueNorth direction gives it):
 * from the context the conversion names, else from the first context; null when none states it.
 */
export function readTrueNorthDeg(
  records: GeoRecords,
  info: GeoreferenceInfo | null,
): number | null {
  const source = info?.mapConversion?.sourceCRS ?? 0;
  const own = source > 0 ? contextTrueNorth(records, source) : null;
  return own ?? contextTrueNorth(records, firstContext(records));
}

/** Grid north in degrees: the direction of the conversion's x axis. */
export function gridNorthDeg(conv: MapConversionInfo | null | undefined): number | null {
  if (!conv || (conv.xAxisAbscissa === null && conv.xAxisOrdinate === null)) return null;
  const a = conv.xAxisAbscissa ?? 1;
  const o = conv.xAxisOrdinate ?? 0;
  return (Math.atan2(o, a) * 180) / Math.PI;
}

function plainConversion(records: GeoRecords): GeoreferenceInfo | null {
  for (const id of records.getEntitiesByType('IFCMAPCONVERSION')) {
    const a = records.getEntity(id)?.attributes;
    const target = a ? refOf(a[1]) : null;
    const e = a ? numberOf(a[2]) : null;
    const n = a ? numberOf(a[3]) : null;
    if (!a || target === null || e === null || n === null) continue;
    return {
      hasGeoreference: true,
      source: 'mapConversion',
      operation: 'IFCMAPCONVERSION',
      mapConversion: {
        id,
        sourceCRS: refOf(a[0]) ?? 0,
        targetCRS: target,
        eastings: e,
        northings: n,
        orthogonalHeight: numberOf(a[4]) ?? 0,
        xAxisAbscissa: numberOf(a[5]),
        xAxisOrdinate: numberOf(a[6]),
        scale: numberOf(a[7]),
      },
      projectedCRS: crsInfo(records, target),
    };
  }
  return null;
}

/** The IFC 4.3 operations: the scaled conversion, then the rigid operation. */
function ifc4x3Conversion(records: GeoRecords): GeoreferenceInfo | null {
  for (const id of records.getEntitiesByType('IFCMAPCONVERSIONSCALED')) {
    const a = records.getEntity(id)?.attributes;
    const target = a ? refOf(a[1]) : null;
    if (!a || target === null || !records.getEntity(target)) continue;
    return {
      hasGeoreference: true,
      source: 'mapConversion',
      operation: 'IFCMAPCONVERSIONSCALED',
      mapConversion: {
        id,
        sourceCRS: refOf(a[0]) ?? 0,
        targetCRS: target,
        eastings: numberOf(a[2]) ?? 0,
        northings: numberOf(a[3]) ?? 0,
        orthogonalHeight: numberOf(a[4]) ?? 0,
        xAxisAbscissa: numberOf(a[5]),
        xAxisOrdinate: numberOf(a[6]),
        scale: (numberOf(a[7]) ?? 1) * (numberOf(a[8]) ?? 1),
      },
      projectedCRS: crsInfo(records, target),
    };
  }
  for (const id of records.getEntitiesByType('IFCRIGIDOPERATION')) {
    const a = records.getEntity(id)?.attributes;
    const target = a ? refOf(a[1]) : null;
    if (!a || target === null || !records.getEntity(target)) continue;
    const source = refOf(a[0]) ?? 0;
    const north = contextTrueNorth(records, source || null) ?? 0;
    const r = (north * Math.PI) / 180;
    return {
      hasGeoreference: true,
      source: 'mapConversion',
      operation: 'IFCRIGIDOPERATION',
      mapConversion: {
        id,
        sourceCRS: source,
        targetCRS: target,
        eastings: numberOf(a[2]) ?? 0,
        northings: numberOf(a[3]) ?? 0,
        orthogonalHeight: numberOf(a[4]) ?? 0,
        xAxisAbscissa: Math.cos(r),
        xAxisOrdinate: Math.sin(r),
        scale: 1,
      },
      projectedCRS: crsInfo(records, target),
    };
  }
  return null;
}

function psetValues(records: GeoRecords, name: string): Map<string, unknown> | null {
  for (const id of records.getEntitiesByType('IFCPROPERTYSET')) {
    const a = records.getEntity(id)?.attributes;
    if (!a || textOf(a[2]) !== name) continue;
    const out = new Map<string, unknown>();
    const props = Array.isArray(a[4]) ? a[4] : [];
    for (const ref of props) {
      const p = records.getEntity(refOf(ref) ?? -1);
      if (p?.type !== 'IFCPROPERTYSINGLEVALUE') continue;
      out.set(textOf(p.attributes[0]), p.attributes[2]);
    }
    return out;
  }
  return null;
}

/** IFC2X3 files state the conversion and CRS as the property sets of the later entities. */
function epsetConversion(records: GeoRecords): GeoreferenceInfo | null {
  const conv = psetValues(records, 'ePSet_MapConversion');
  const crs = psetValues(records, 'ePSet_ProjectedCRS');
  if (!conv || !crs) return null;
  const num = (k: string) => numberOf(conv.get(k));
  const str = (k: string) => {
    const v = textOf(crs.get(k));
    return v === '' ? null : v;
  };
  const e = num('Eastings');
  const n = num('Northings');
  const name = str('Name');
  if (e === null || n === null || name === null) return null;
  const siteId = records.getEntitiesByType('IFCSITE')[0] ?? 0;
  return {
    hasGeoreference: true,
    source: 'ePSetMapConversion',
    operation: 'EPSET_MAPCONVERSION',
    mapConversion: {
      id: siteId,
      sourceCRS: 0,
      targetCRS: 0,
      eastings: e,
      northings: n,
      orthogonalHeight: num('OrthogonalHeight') ?? 0,
      xAxisAbscissa: num('XAxisAbscissa'),
      xAxisOrdinate: num('XAxisOrdinate'),
      scale: num('Scale'),
    },
    projectedCRS: {
      id: 0,
      name,
      description: str('Description'),
      geodeticDatum: str('GeodeticDatum'),
      verticalDatum: str('VerticalDatum'),
      mapProjection: str('MapProjection'),
      mapZone: str('MapZone'),
      mapUnit: str('MapUnit'),
      mapUnitScale: 1,
    },
  };
}

/** A compound plane angle (degrees, minutes, seconds, millionths of a second) in degrees. */
export function compoundAngleDeg(v: unknown): number | null {
  if (!Array.isArray(v) || v.length < 3) return null;
  const parts = v.map((p) => numberOf(p));
  if (parts.some((p) => p === null)) return null;
  const [d, m, s, u = 0] = parts as number[];
  return (d as number) + (m as number) / 60 + ((s as number) + u / 1e6) / 3600;
}

/** The first IfcSite's reference latitude and longitude, when it has both. */
export function readSiteRef(
  records: GeoRecords,
): { lat: number; lon: number; siteId: number } | null {
  const siteId = records.getEntitiesByType('IFCSITE')[0];
  if (siteId === undefined) return null;
  const a = records.getEntity(siteId)?.attributes;
  if (!a) return null;
  const lat = compoundAngleDeg(a[9]);
  const lon = compoundAngleDeg(a[10]);
  return lat === null || lon === null ? null : { lat, lon, siteId };
}

/** The model's georeference, or NO_GEOREFERENCE; never throws. */
export function extractGeoreference(records: GeoRecords): GeoreferenceInfo {
  let info: GeoreferenceInfo | null = null;
  try {
    info = plainConversion(records);
  } catch (err) {
    console.warn('[georef] extraction failed:', err);
  }
  if (!info) {
    try {
      info = epsetConversion(records);
    } catch (err) {
      console.warn('[georef] extraction failed:', err);
    }
  }
  if (!info) {
    try {
      info = ifc4x3Conversion(records);
    } catch (err) {
      console.warn('[georef] IFC4X3 fallback extraction failed:', err);
    }
  }
  if (info) return info;
  const site = readSiteRef(records);
  if (!site) return NO_GEOREFERENCE;
  return {
    hasGeoreference: true,
    source: 'siteLocation',
    operation: 'IFCSITE',
    mapConversion: {
      id: site.siteId,
      sourceCRS: 0,
      targetCRS: 0,
      eastings: site.lon,
      northings: site.lat,
      orthogonalHeight: 0,
      xAxisAbscissa: null,
      xAxisOrdinate: null,
      scale: null,
    },
    projectedCRS: null,
  };
}
