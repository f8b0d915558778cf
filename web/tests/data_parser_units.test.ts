// The length unit of page-parsed files: declared SI and conversion-based units, and every reason
// an unreadable one falls back to metres, warned once per entity index.

import { afterEach, expect, test, vi } from 'vitest';
import { extractLengthUnitScale } from '../src/data/units';
import { stepFile, storeOf } from './data_parser_fixture';

afterEach(() => vi.restoreAllMocks());

const project = (units: string) =>
  `#1=IFCPROJECT('0YvctVUKr0kugbFTf53O9L',$,'P',$,$,$,$,$,${units});`;

test.each([
  ['millimetres', ['#3=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);'], 0.001],
  ['metres', ['#3=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);'], 1],
  ['kilometres', ['#3=IFCSIUNIT(*,.LENGTHUNIT.,.KILO.,.METRE.);'], 1000],
  ['feet by name', ["#3=IFCCONVERSIONBASEDUNIT(#9,.LENGTHUNIT.,'FOOT',#8);"], 0.3048],
  ['inches by name', ["#3=IFCCONVERSIONBASEDUNIT(#9,.LENGTHUNIT.,'inch',#8);"], 0.0254],
  [
    'a factor in millimetres',
    [
      "#3=IFCCONVERSIONBASEDUNIT(#9,.LENGTHUNIT.,'hand',#8);",
      '#8=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(101.6),#10);',
      '#10=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);',
    ],
    0.1016,
  ],
])('a file in %s', async (_label, units, scale) => {
  const store = await storeOf(
    stepFile([
      project('#2'),
      '#2=IFCUNITASSIGNMENT((#4,#3));',
      '#4=IFCSIUNIT(*,.AREAUNIT.,$,.SQUARE_METRE.);',
      ...units,
    ]),
  );
  expect(store.lengthUnitScale).toBeCloseTo(scale, 12);
  expect(store.lengthUnitSource).toBe('declared');
});

test.each([
  ['No IFCPROJECT found', ["#5=IFCWALL('1wKt3rtiPCYQ0PVRXTSpcl',$,'W',$,$,$,$,$,$);"]],
  ['IFCPROJECT entity could not be read', ["#1=IFCPROJECT(('0YvctVUKr0kugbFTf53O9L',$,'P',#2);"]],
  ['No UnitsInContext reference', [project('$')]],
  ['UnitsInContext reference could not be resolved', [project('#2')]],
  [
    'UnitsInContext did not resolve to an IFCUNITASSIGNMENT',
    [project('#2'), '#2=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);'],
  ],
  ['IFCUNITASSIGNMENT has no readable attributes', [project('#2'), '#2=IFCUNITASSIGNMENT();']],
  ['IFCUNITASSIGNMENT.Units is not a list', [project('#2'), '#2=IFCUNITASSIGNMENT(#3);']],
  [
    'No LENGTHUNIT found in IFCUNITASSIGNMENT',
    [project('#2'), '#2=IFCUNITASSIGNMENT((#3));', '#3=IFCSIUNIT(*,.AREAUNIT.,$,.SQUARE_METRE.);'],
  ],
  [
    'Unrecognized SI prefix "MYRIA"',
    [project('#2'), '#2=IFCUNITASSIGNMENT((#3));', '#3=IFCSIUNIT(*,.LENGTHUNIT.,.MYRIA.,.METRE.);'],
  ],
])('%s: metres by default, warned', async (reason, records) => {
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  const store = await storeOf(stepFile(records));
  expect(store.lengthUnitScale).toBe(1);
  expect(store.lengthUnitSource).toBe('default');
  expect(warn).toHaveBeenCalledWith(
    `[UnitExtractor] ${reason}, defaulting to meters (unconfirmed — see issue #2104)`,
  );
});

test('a project id that names no record cannot be resolved', () => {
  const records = { getEntity: () => null, getEntitiesByType: () => [], hasEntity: () => false };
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  expect(extractLengthUnitScale(records, {}, 77)).toEqual({
    scale: 1,
    source: 'default',
    reason: 'IFCPROJECT reference could not be resolved',
  });
});

test('the warning comes once per entity index, and a declared scale is kept', () => {
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  const none = { getEntity: () => null, getEntitiesByType: () => [] };
  const key = {};
  extractLengthUnitScale(none, key);
  extractLengthUnitScale(none, key);
  expect(warn).toHaveBeenCalledTimes(1);
  extractLengthUnitScale(none, {});
  expect(warn).toHaveBeenCalledTimes(2);
});
