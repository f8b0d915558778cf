// Small stores for the properties panel's tests, written after records of the sample models:
// IfcOpenHouse's south wall (#40, a millimetre model: unnamed storey #38, a 360 mm brick layer),
// ISSUE_044's wall #280 (metres) and the Mini Project's member #152 (millimetres with square and
// cubic metres declared).

import type { EditStore } from '../src/data/edit_store';
import { editStore } from '../src/data/edit_store';
import type { PropertySet, QuantitySet } from '../src/data/model_store';
import {
  PropertyValueType as P,
  QuantityType as Q,
  RelationshipType as R,
} from '../src/data/model_store';
import { fixtureStore, type FixtureEntity, type FixtureShape } from './model_fixture';

const OH = 5;

/** IfcOpenHouse's south wall with its storey, material layer set and a wall type. */
export function openHouseShape(extra: Partial<FixtureShape> = {}): FixtureShape {
  const entities: FixtureEntity[] = [
    { id: 1, type: 'IfcProject', name: 'IfcOpenHouse', globalId: 'P', attrs: [] },
    { id: 36, type: 'IfcBuilding', name: 'Building', globalId: 'B' },
    {
      id: 38,
      type: 'IfcBuildingStorey',
      globalId: '38aOKO8_DDkBd1FHm_lVXz',
      attrs: ['38aOKO8_DDkBd1FHm_lVXz', OH, null, null, null, 37, null, null, '.ELEMENT.', null],
    },
    {
      id: 40,
      type: 'IfcWallStandardCase',
      name: 'South wall',
      globalId: '3g46_woBL6sugXeY5_WP6n',
      geometry: true,
      attrs: ['3g46_woBL6sugXeY5_WP6n', OH, 'South wall', null, null, 65, 42, null, '.STANDARD.'],
    },
    { id: 2331, type: 'IfcMaterial', attrs: ['Brick', null, null] },
    { id: 2332, type: 'IfcMaterialLayer', attrs: [2331, 360, null, null, null, null, null] },
    { id: 2333, type: 'IfcMaterialLayerSet', attrs: [[2332], 'Wall', null] },
    {
      id: 2334,
      type: 'IfcMaterialLayerSetUsage',
      attrs: [2333, '.AXIS2.', '.POSITIVE.', -180, null],
    },
    {
      id: 2335,
      type: 'IfcRelAssociatesMaterial',
      attrs: ['2rFU1yyePCieRIvFv9lVbU', OH, null, null, [40], 2334],
    },
    ...(extra.entities ?? []),
  ];
  return {
    lengthUnitScale: 0.001,
    ...extra,
    entities,
    edges: [
      { from: 1, kind: R.Aggregates, rel: 90, to: [36] },
      { from: 36, kind: R.Aggregates, rel: 91, to: [38] },
      { from: 38, kind: R.ContainsElements, rel: 92, to: [40] },
      { from: 2334, kind: R.AssociatesMaterial, rel: 2335, to: [40] },
      ...(extra.edges ?? []),
    ],
    elevations: { 38: 0 },
  };
}

export const openHouse = (extra: Partial<FixtureShape> = {}) => fixtureStore(openHouseShape(extra));

const ISSUE044_QUANTITIES: QuantitySet[] = [
  {
    name: 'BaseQuantities',
    quantities: [
      { name: 'Length', value: 1.30162267373, type: Q.Length },
      { name: 'Height', value: 2.24, type: Q.Length },
      { name: 'NetSideArea', value: 2.91563478924, type: Q.Area },
      { name: 'NetVolume', value: 0.249286723059, type: Q.Volume },
    ],
  },
];

const ISSUE044_PROPERTIES: PropertySet[] = [
  {
    name: 'Pset_WallCommon',
    properties: [
      { name: 'LoadBearing', value: false, type: P.Boolean },
      { name: 'Reference', value: '', type: P.Identifier },
    ],
  },
];

/** ISSUE_044's wall #280, a metre model. */
export function issue044() {
  return fixtureStore({
    lengthUnitScale: 1,
    entities: [
      { id: 1, type: 'IfcProject', name: 'Projet' },
      {
        id: 280,
        type: 'IfcWall',
        globalId: '26aI5fmBWBJABaLrRFxgWH',
        geometry: true,
        attrs: [
          '26aI5fmBWBJABaLrRFxgWH',
          32,
          null,
          null,
          null,
          254,
          275,
          '86912169-C0B8-0B4C-A2E4-5756CFEEA811',
        ],
      },
    ],
    properties: { 280: ISSUE044_PROPERTIES },
    quantities: { 280: ISSUE044_QUANTITIES },
  });
}

/** The Mini Project's member #152: millimetres, with the file declaring m² and m³. */
export function miniProject() {
  return fixtureStore({
    lengthUnitScale: 0.001,
    entities: [
      { id: 1, type: 'IfcProject', name: 'Mini' },
      {
        id: 152,
        type: 'IfcMember',
        name: 'KOKER',
        globalId: '1CSYMQ0000234oE38rD3an',
        attrs: ['1CSYMQ0000234oE38rD3an', 44, 'KOKER', 'PL15*120', 'PL15*120', 145, 151, 'M/9029'],
      },
    ],
    quantities: {
      152: [
        {
          name: 'BaseQuantities',
          quantities: [
            { name: 'Length', value: 229.999999991032, type: Q.Length },
            { name: 'GrossSurfaceArea', value: 0.0656999999976053, type: Q.Area },
            { name: 'NetVolume', value: 0.000413999999985036, type: Q.Volume },
            { name: 'NetWeight', value: 3.31199999988029, type: Q.Weight },
          ],
        },
      ],
    },
  });
}

/** The Mini Project's declared units: millimetres, square and cubic metres. */
export const MINI_PROJECT_SCALES = { length: 0.001, area: 1, volume: 1, mass: 1, time: 1 };

/** The page's edit store with some readers and writers replaced. */
export function editsWith(over: Partial<EditStore>): EditStore {
  return { ...editStore, ...over } as EditStore;
}
