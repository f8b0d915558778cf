import { describe, expect, test } from 'vitest';
import { parseRecordText } from '../src/data/entity_extractor';
import { editStore } from '../src/data/edit_store';
import type { StepEntity } from '../src/data/model_store';
import { PropertyValueType as P } from '../src/data/model_store';
import { typedValue } from '../src/data/property_reader';
import { measureUnitKind, planeAngleUnitScale, type UnitRecords } from '../src/data/units';
import { buildElement } from '../src/panels/properties/element';
import { formatPropertyValue, type ValueUnits } from '../src/panels/properties/format';
import { summarise } from '../src/panels/properties/multi';
import { filterProps } from '../src/panels/properties/search';
import { haveRealModels, sampleRecords } from './house_fixture';
import { fixtureStore } from './model_fixture';

const DEGREE = Math.PI / 180;
// IfcOpenHouse: millimetres, angles in degrees (its factor written to six digits).
const HOUSE: ValueUnits = {
  length: 0.001,
  area: 1e-6,
  volume: 1e-9,
  mass: 1,
  time: 1,
  planeAngle: 0.0174533,
};
// The Mini Project: millimetres, square and cubic metres, kilograms, angles in radians.
const MINI: ValueUnits = { length: 0.001, area: 1, volume: 1, mass: 1, time: 1, planeAngle: 1 };

describe('property values as the panel shows them', () => {
  test.each([
    // [what, value, value type, unit kind, units, shown]
    [
      'a 30° slope in a degree model',
      30,
      P.Real,
      'planeAngle',
      { ...MINI, planeAngle: DEGREE },
      '30°',
    ],
    ['a 30° slope in a radian model', Math.PI / 6, P.Real, 'planeAngle', MINI, '30°'],
    [
      "a slope by IfcOpenHouse's six-digit degree",
      4.36695258334125,
      P.Real,
      'planeAngle',
      HOUSE,
      '4.367°',
    ],
    ['a millimetre height', 100, P.Real, 'length', MINI, '0.1 m'],
    ['a millimetre length of 2500', 2500, P.Real, 'length', HOUSE, '2.5 m'],
    ['a declared square-metre area', 145.7216889999995, P.Real, 'area', MINI, '145.722 m²'],
    ['an area that follows millimetres', 2_500_000, P.Real, 'area', HOUSE, '2.5 m²'],
    ['a volume', 0.249286723059, P.Real, 'volume', MINI, '0.249 m³'],
    [
      'a small volume does not read as none',
      0.000413999999985036,
      P.Real,
      'volume',
      MINI,
      '0.000414 m³',
    ],
    ['a zero volume', 0, P.Real, 'volume', MINI, '0 m³'],
    ['a mass in kilograms', 1234.5, P.Real, 'mass', MINI, '1,234.5 kg'],
    ['a time', 3600, P.Real, 'time', MINI, '3,600 s'],
    ['a plain real rounds to three digits', 145.7216889999995, P.Real, undefined, MINI, '145.722'],
    [
      'a tiny plain real keeps three significant digits',
      0.000123456,
      P.Real,
      undefined,
      MINI,
      '0.000123',
    ],
    ['an integer stays as written', 1234567, P.Integer, undefined, MINI, '1234567'],
    ['a negative real', -2.5, P.Real, undefined, MINI, '-2.5'],
    ['a boolean', true, P.Boolean, undefined, MINI, 'true'],
    ['a label', 'REI 60', P.Label, undefined, MINI, 'REI 60'],
    ['an enumeration loses its dots', '.NOTDEFINED.', P.Enum, undefined, MINI, 'NOTDEFINED'],
    ['a list of numbers', [1, 2.123456], P.List, undefined, MINI, '1, 2.123'],
    ['an empty text is no value', '', P.Label, undefined, MINI, null],
    ['a number that is not finite is no value', NaN, P.Real, 'length', MINI, null],
  ] as const)('%s', (_what, value, type, unit, units, shown) => {
    const p = unit ? { value, type, unit } : { value, type };
    expect(formatPropertyValue(p, units, 'en')).toBe(shown);
  });

  test('the digit grouping follows the locale', () => {
    expect(formatPropertyValue({ value: 1234.5, type: P.Real, unit: 'mass' }, MINI, 'de')).toBe(
      '1.234,5 kg',
    );
  });
});

describe('the unit a property value is measured in', () => {
  test.each([
    ['IFCPLANEANGLEMEASURE', 0.5, 'planeAngle'],
    ['IFCPOSITIVEPLANEANGLEMEASURE', 0.5, 'planeAngle'],
    ['IFCLENGTHMEASURE', 100, 'length'],
    ['IFCPOSITIVELENGTHMEASURE', 100, 'length'],
    ['IFCAREAMEASURE', 2, 'area'],
    ['IFCVOLUMEMEASURE', 2, 'volume'],
    ['IFCMASSMEASURE', 2, 'mass'],
    ['IFCTIMEMEASURE', 2, 'time'],
    // No unit the panel converts: the number is shown bare.
    ['IFCTHERMALTRANSMITTANCEMEASURE', 0.24, undefined],
    ['IFCRATIOMEASURE', 0.5, undefined],
    ['IFCREAL', 0.5, undefined],
    ['IFCCOUNTMEASURE', 4, undefined],
    // A measure written as text has no number to scale.
    ['IFCLENGTHMEASURE', 'about 3 m', undefined],
  ])('%s(%j) is measured in %s', (name, value, unit) => {
    expect(typedValue([name, value]).unit).toBe(unit);
  });

  test('names are matched whatever their case', () => {
    expect(measureUnitKind('IfcPlaneAngleMeasure')).toBe('planeAngle');
    expect(measureUnitKind('IfcLabel')).toBeNull();
  });
});

// Parsed records with the type index the unit readers walk.
function records(lines: readonly string[]): UnitRecords {
  const byId = new Map<number, StepEntity>();
  for (const line of lines) {
    const e = parseRecordText(line);
    if (!e) throw new Error(`bad line ${line}`);
    byId.set(e.expressId, e);
  }
  return {
    getEntity: (id) => byId.get(id) ?? null,
    getEntitiesByType: (type) =>
      [...byId.values()].filter((e) => e.type === type.toUpperCase()).map((e) => e.expressId),
  };
}

const project = (units: string) => [
  "#1=IFCPROJECT('p',$,'P',$,$,$,$,$,#9);",
  `#9=IFCUNITASSIGNMENT((${units}));`,
];

describe('radians per plane-angle unit', () => {
  test.each([
    [
      // IfcOpenHouse writes its degree as a conversion of the radian.
      'a degree by conversion',
      [
        ...project('#13,#16'),
        '#13=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);',
        '#14=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);',
        '#15=IFCMEASUREWITHUNIT(IFCPLANEANGLEMEASURE(0.0174533),#14);',
        "#16=IFCCONVERSIONBASEDUNIT(#12,.PLANEANGLEUNIT.,'Degrees',#15);",
      ],
      0.0174533,
    ],
    [
      // The Mini Project defines a degree but assigns the radian: its angles are radians.
      'the radian assigned beside an unused degree',
      [
        ...project('#15,#29'),
        '#15=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);',
        '#29=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);',
        '#30=IFCMEASUREWITHUNIT(IFCRATIOMEASURE(0.0174532925199433),#29);',
        "#32=IFCCONVERSIONBASEDUNIT(#31,.PLANEANGLEUNIT.,'DEGREE',#30);",
      ],
      1,
    ],
    [
      'a milliradian',
      [...project('#14'), '#14=IFCSIUNIT(*,.PLANEANGLEUNIT.,.MILLI.,.RADIAN.);'],
      0.001,
    ],
    [
      'no plane-angle unit: the radian',
      [...project('#13'), '#13=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);'],
      1,
    ],
    ['no project: the radian', ['#13=IFCSIUNIT(*,.PLANEANGLEUNIT.,.MILLI.,.RADIAN.);'], 1],
    [
      'the first plane-angle unit decides',
      [
        ...project('#14,#16'),
        '#14=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);',
        '#15=IFCMEASUREWITHUNIT(IFCPLANEANGLEMEASURE(0.0174533),#14);',
        "#16=IFCCONVERSIONBASEDUNIT(#12,.PLANEANGLEUNIT.,'Degrees',#15);",
      ],
      1,
    ],
    [
      'a conversion without a usable factor: the radian',
      [
        ...project('#16'),
        '#15=IFCMEASUREWITHUNIT(IFCPLANEANGLEMEASURE(-1.),#14);',
        "#16=IFCCONVERSIONBASEDUNIT(#12,.PLANEANGLEUNIT.,'Odd',#15);",
      ],
      1,
    ],
  ])('%s', (_what, lines, scale) => {
    expect(planeAngleUnitScale(records(lines))).toBe(scale);
  });

  test('a unit record not at hand yet is asked again, not taken as the radian for good', () => {
    const lines = [
      ...project('#16'),
      '#14=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);',
      '#15=IFCMEASUREWITHUNIT(IFCPLANEANGLEMEASURE(0.0174533),#14);',
      "#16=IFCCONVERSIONBASEDUNIT(#12,.PLANEANGLEUNIT.,'Degrees',#15);",
    ];
    const all = records(lines);
    let fetched = false;
    const later: UnitRecords = {
      getEntitiesByType: all.getEntitiesByType,
      getEntity: (id) => (id === 15 && !fetched ? null : all.getEntity(id)),
    };
    expect(planeAngleUnitScale(later)).toBe(1);
    fetched = true;
    expect(planeAngleUnitScale(later)).toBe(0.0174533);
  });

  test.skipIf(!haveRealModels).each([
    ['IfcOpenHouse_IFC4.ifc', 0.0174533],
    ['ISSUE_021_Mini Project.ifc', 1],
  ])('%s is read as %s radians per unit', (file, scale) => {
    expect(planeAngleUnitScale(sampleRecords(file))).toBe(scale);
  });
});

// The Mini Project's plate #80 with a Tekla property set, and a degree-model slope beside it.
function plate(angleUnit: 'degree' | 'radian') {
  const degree = angleUnit === 'degree';
  return fixtureStore({
    lengthUnitScale: 0.001,
    entities: [
      {
        id: 1,
        type: 'IfcProject',
        name: 'Mini',
        attrs: [null, null, 'Mini', null, null, null, null, null, 9],
      },
      { id: 9, type: 'IfcUnitAssignment', attrs: [[15, 19, degree ? 32 : 29]] },
      { id: 15, type: 'IfcSIUnit', attrs: ['*', '.LENGTHUNIT.', '.MILLI.', '.METRE.'] },
      { id: 19, type: 'IfcSIUnit', attrs: ['*', '.AREAUNIT.', null, '.SQUARE_METRE.'] },
      { id: 29, type: 'IfcSIUnit', attrs: ['*', '.PLANEANGLEUNIT.', null, '.RADIAN.'] },
      { id: 30, type: 'IfcMeasureWithUnit', attrs: [['IFCRATIOMEASURE', DEGREE], 29] },
      { id: 32, type: 'IfcConversionBasedUnit', attrs: [31, '.PLANEANGLEUNIT.', 'DEGREE', 30] },
      { id: 80, type: 'IfcDiscreteAccessory', name: 'PLAAT', globalId: '1CSYMQ0000534oE38rD3at' },
    ],
    properties: {
      80: [
        {
          name: 'Tekla Quantity',
          properties: [
            { name: 'Height', ...typedValue(['IFCLENGTHMEASURE', 100]) },
            { name: 'Net surface area', ...typedValue(['IFCAREAMEASURE', 145.7216889999995]) },
            { name: 'Slope', ...typedValue(['IFCPLANEANGLEMEASURE', degree ? 30 : Math.PI / 6]) },
            { name: 'Phase', ...typedValue(['IFCINTEGER', 1]) },
          ],
        },
      ],
    },
  });
}

describe('the element view of measured properties', () => {
  test.each(['degree', 'radian'] as const)(
    'in a %s model the slope reads 30° and lengths and areas carry their units',
    (unit) => {
      const el = buildElement(
        { modelId: 'm', offset: 0, store: plate(unit), expressId: 80 },
        editStore,
      );
      expect(el.propsShown['Tekla Quantity']).toEqual({
        Height: '0.1 m',
        'Net surface area': '145.722 m²',
        Slope: '30°',
        Phase: '1',
      });
      // An edit starts from the file's own number, in the model's unit.
      expect(el.props['Tekla Quantity']?.Height).toBe('100');
    },
  );

  test('search finds a value by the text shown, and a multi-selection keeps it', () => {
    const el = buildElement(
      { modelId: 'm', offset: 0, store: plate('degree'), expressId: 80 },
      editStore,
    );
    expect(filterProps(el.props, '0.1 m', 'en', el.propsShown)).toEqual({
      'Tekla Quantity': { Height: '100' },
    });
    const both = summarise([el, { ...el, id: 81 }], 'types');
    expect(both.propsShown['Tekla Quantity']?.Slope).toBe('30°');
  });
});
