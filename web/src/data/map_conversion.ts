// A model's map conversion: how its local (engineering) coordinates become eastings, northings
// and heights of its projected CRS. Read from the first IfcMapConversion (or the scaled variant of
// IFC 4.3) that names a target CRS; the CRS's map unit gives the metres per map unit.

import type { StepEntity } from './model_store';
import { numberOf, refOf } from './record_values';
import { lengthUnitRecordScale } from './units';

export interface MapConversion {
  eastings: number;
  northings: number;
  orthogonalHeight: number;
  /** The local x axis in map axes; the pair need not be of unit length. */
  xAxisAbscissa: number | null;
  xAxisOrdinate: number | null;
  /** Null when the file leaves it out. */
  scale: number | null;
  /** Metres per map unit (1 when the CRS names none or one that is not a length). */
  mapUnitScale: number;
}

/** What reading the conversion needs of a model store. */
export interface ConversionRecords {
  getEntity(id: number): StepEntity | null;
  getEntitiesByType(type: string): number[];
}

/** A point in map coordinates, in metres: easting, northing and height. */
export interface MapPoint {
  E: number;
  N: number;
  Z: number;
}

const CRS_MAP_UNIT = 6;

function mapUnitScaleOf(records: ConversionRecords, crsId: number): number {
  const crs = records.getEntity(crsId);
  const unitId = crs ? refOf(crs.attributes[CRS_MAP_UNIT]) : null;
  const scale = unitId === null ? null : lengthUnitRecordScale(records, unitId);
  return scale !== null && scale > 0 ? scale : 1;
}

function readOne(records: ConversionRecords, id: number, scaled: boolean): MapConversion | null {
  const e = records.getEntity(id);
  if (!e) return null;
  const a = e.attributes;
  const crsId = refOf(a[1]);
  const eastings = numberOf(a[2]);
  const northings = numberOf(a[3]);
  if (crsId === null || eastings === null || northings === null) return null;
  let scale = numberOf(a[7]);
  if (scaled) scale = (scale ?? 1) * (numberOf(a[8]) ?? 1);
  return {
    eastings,
    northings,
    orthogonalHeight: numberOf(a[4]) ?? 0,
    xAxisAbscissa: numberOf(a[5]),
    xAxisOrdinate: numberOf(a[6]),
    scale,
    mapUnitScale: mapUnitScaleOf(records, crsId),
  };
}

const found = new WeakMap<object, MapConversion>();

/**
 * The model's map conversion, or null without one. A conversion found is kept per store; none
 * is asked again, since a natively read store may fetch the record later.
 */
export function readMapConversion(records: ConversionRecords): MapConversion | null {
  const known = found.get(records);
  if (known) return known;
  for (const [type, scaled] of [
    ['IFCMAPCONVERSION', false],
    ['IFCMAPCONVERSIONSCALED', true],
  ] as const) {
    for (const id of records.getEntitiesByType(type)) {
      const conversion = readOne(records, id, scaled);
      if (!conversion) continue;
      found.set(records, conversion);
      return conversion;
    }
  }
  return null;
}

/**
 * The scale from the model's metres to map metres. A file that leaves the scale at 1 although its
 * length unit and the map unit differ is taken at face value; otherwise the scale is undone by
 * the length unit, since the geometry is already in metres.
 */
export function effectiveScale(
  scale: number | null,
  mapUnitScale: number,
  lengthUnitScale: number,
): number {
  const m = mapUnitScale > 0 ? mapUnitScale : 1;
  const u = lengthUnitScale > 0 ? lengthUnitScale : 1;
  if ((scale === null || Math.abs(scale - 1) <= 1e-9) && Math.abs(m - u) > 1e-9) return 1;
  return ((scale ?? 1) * m) / u;
}

/**
 * A local point (IFC axes, Z up, metres) in map coordinates. The rotation is the direction of the
 * x axis pair; the pair's length is not a scale, so it is taken as a direction only.
 */
export function toMapPoint(
  local: readonly [number, number, number],
  conversion: MapConversion,
  lengthUnitScale: number,
): MapPoint {
  const s = effectiveScale(conversion.scale, conversion.mapUnitScale, lengthUnitScale);
  const a = conversion.xAxisAbscissa ?? 1;
  const o = conversion.xAxisOrdinate ?? 0;
  const theta = a === 0 && o === 0 ? 0 : Math.atan2(o, a);
  const cos = Math.cos(theta);
  const sin = Math.sin(theta);
  const m = conversion.mapUnitScale;
  const [x, y, z] = local;
  return {
    E: conversion.eastings * m + s * (cos * x - sin * y),
    N: conversion.northings * m + s * (sin * x + cos * y),
    Z: conversion.orthogonalHeight * m + s * z,
  };
}
