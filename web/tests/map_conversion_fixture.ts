// The records of a model's georeference for the world-coordinate tests: a projected CRS whose map
// unit is the metre (or a conversion-based foot) and the map conversion onto it.

import type { FixtureEntity } from './model_fixture';

export interface Conversion {
  eastings: number;
  northings: number;
  height?: number;
  abscissa?: number | null;
  ordinate?: number | null;
  scale?: number | null;
  /** The map unit: metres (default) or a conversion-based foot. */
  feet?: boolean;
}

export function conversionRecords(c: Conversion): FixtureEntity[] {
  return [
    { id: 20, type: 'IfcSIUnit', attrs: [null, '.LENGTHUNIT.', null, '.METRE.'] },
    { id: 21, type: 'IfcMeasureWithUnit', attrs: [['IFCLENGTHMEASURE', 0.3048], 20] },
    { id: 22, type: 'IfcConversionBasedUnit', attrs: [null, '.LENGTHUNIT.', "'ft'", 21] },
    {
      id: 30,
      type: 'IfcProjectedCRS',
      attrs: ['EPSG:25832', null, null, null, null, null, c.feet ? 22 : 20],
    },
    {
      id: 31,
      type: 'IfcMapConversion',
      attrs: [
        99,
        30,
        c.eastings,
        c.northings,
        c.height ?? 0,
        c.abscissa ?? null,
        c.ordinate ?? null,
        c.scale ?? null,
      ],
    },
  ];
}
