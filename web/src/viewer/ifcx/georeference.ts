// The model georeference an IFCX model may carry on any node: a projected CRS given by its EPSG
// code in metres and the map conversion into it. Every node that carries one must agree.

import type { Composition } from './compose';

export const GEOREFERENCE_KEY = 'tessik::georeference::v1';

export const GEOREFERENCE_ERRORS = {
  invalid: 'Invalid IFCX georeference.',
  coordinate: 'Invalid IFCX georeference coordinate.',
  crs: 'Invalid IFCX projected CRS.',
  conversion: 'Invalid IFCX map conversion.',
  conflict: 'IFCX contains conflicting model georeferences.',
} as const;

export interface IfcxGeoreference {
  crsName: string;
  eastings: number;
  northings: number;
  orthogonalHeight: number;
  xAxisAbscissa: number;
  xAxisOrdinate: number;
  scale: number;
}

export type GeoreferenceResult =
  { ok: true; value: IfcxGeoreference | null } | { ok: false; error: string };

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

const CONVERSION_KEYS = [
  'Eastings',
  'Northings',
  'OrthogonalHeight',
  'XAxisAbscissa',
  'XAxisOrdinate',
  'Scale',
] as const;

function readOne(value: unknown): GeoreferenceResult {
  if (!isObject(value)) return { ok: false, error: GEOREFERENCE_ERRORS.invalid };
  const crs = value.IfcProjectedCRS;
  const conversion = value.IfcMapConversion;
  if (!isObject(crs) || !isObject(conversion))
    return { ok: false, error: GEOREFERENCE_ERRORS.invalid };
  if (typeof crs.Name !== 'string' || !/^EPSG:\d+$/.test(crs.Name) || crs.MapUnit !== 'METRE')
    return { ok: false, error: GEOREFERENCE_ERRORS.crs };
  const n: number[] = [];
  for (const key of CONVERSION_KEYS) {
    const v = conversion[key];
    if (typeof v !== 'number' || !Number.isFinite(v))
      return { ok: false, error: GEOREFERENCE_ERRORS.coordinate };
    n.push(v);
  }
  const [eastings, northings, orthogonalHeight, xAxisAbscissa, xAxisOrdinate, scale] = n as [
    number,
    number,
    number,
    number,
    number,
    number,
  ];
  if (!(scale > 0) || Math.hypot(xAxisAbscissa, xAxisOrdinate) <= 1e-12)
    return { ok: false, error: GEOREFERENCE_ERRORS.conversion };
  return {
    ok: true,
    value: {
      crsName: crs.Name,
      eastings,
      northings,
      orthogonalHeight,
      xAxisAbscissa,
      xAxisOrdinate,
      scale,
    },
  };
}

/** The model's georeference, null without one; a malformed or conflicting one fails the load. */
export function readGeoreference(composition: Composition): GeoreferenceResult {
  let found: IfcxGeoreference | null = null;
  for (const path of composition.order) {
    const value = composition.nodes.get(path)?.attributes.get(GEOREFERENCE_KEY);
    if (value === undefined) continue;
    const one = readOne(value);
    if (!one.ok) return one;
    if (found && JSON.stringify(found) !== JSON.stringify(one.value))
      return { ok: false, error: GEOREFERENCE_ERRORS.conflict };
    found = one.value;
  }
  return { ok: true, value: found };
}
