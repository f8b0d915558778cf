// Small record sets for the georeference tests: a model with or without IfcSite, context and
// map conversion, in millimetres or metres.

import type { GeoRecords } from '../../src/data/crs/georef_info';
import type { StepEntity } from '../../src/data/model_store';

export function records(entities: { id: number; type: string; attrs: unknown[] }[]): GeoRecords {
  const byId = new Map<number, StepEntity>(
    entities.map((e) => [
      e.id,
      { expressId: e.id, type: e.type.toUpperCase(), attributes: e.attrs },
    ]),
  );
  return {
    getEntity: (id) => byId.get(id) ?? null,
    getEntitiesByType: (type) =>
      entities.filter((e) => e.type.toUpperCase() === type.toUpperCase()).map((e) => e.id),
  };
}

export interface FixtureModel {
  site?: [number, number] | null;
  context?: boolean;
  conversion?: { e: number; n: number; crs?: string; scale?: number | null } | null;
}

/** Degrees as an IFC compound plane angle. */
function compound(deg: number): number[] {
  const sign = deg < 0 ? -1 : 1;
  let rest = Math.abs(deg);
  const d = Math.floor(rest);
  rest = (rest - d) * 60;
  const m = Math.floor(rest);
  const s = (rest - m) * 60;
  const whole = Math.floor(s);
  return [sign * d, sign * m, sign * whole, sign * Math.round((s - whole) * 1e6)];
}

export function fixtureRecords(f: FixtureModel): GeoRecords {
  const list: { id: number; type: string; attrs: unknown[] }[] = [
    { id: 1, type: 'IfcSIUnit', attrs: [null, '.LENGTHUNIT.', null, '.METRE.'] },
  ];
  if (f.context !== false) {
    list.push({
      id: 10,
      type: 'IfcGeometricRepresentationContext',
      attrs: [null, "'Model'", 3, 1e-5, null, null],
    });
  }
  if (f.site) {
    list.push({
      id: 20,
      type: 'IfcSite',
      attrs: [
        'g',
        null,
        'Site',
        null,
        null,
        null,
        null,
        null,
        '.ELEMENT.',
        compound(f.site[0]),
        compound(f.site[1]),
        0,
        null,
        null,
      ],
    });
  } else if (f.site === null) {
    // No site at all.
  } else {
    list.push({
      id: 20,
      type: 'IfcSite',
      attrs: [
        'g',
        null,
        'Site',
        null,
        null,
        null,
        null,
        null,
        '.ELEMENT.',
        null,
        null,
        null,
        null,
        null,
      ],
    });
  }
  if (f.conversion) {
    list.push({
      id: 30,
      type: 'IfcProjectedCRS',
      attrs: [f.conversion.crs ?? 'EPSG:25832', null, null, null, null, null, 1],
    });
    list.push({
      id: 31,
      type: 'IfcMapConversion',
      attrs: [10, 30, f.conversion.e, f.conversion.n, 0, 1, 0, f.conversion.scale ?? null],
    });
  }
  return records(list);
}
