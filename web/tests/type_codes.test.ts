import { expect, test } from 'vitest';
import { typeCodeOf, typeNameOfCode, UNKNOWN_TYPE_CODE } from '../src/data/schema/type_codes';

test.each([
  ['IfcProject', 1],
  ['IFCWALLSTANDARDCASE', 11],
  ['ifcmarinepart', 321],
  ['IfcRelSpaceBoundary', 109],
  ['IfcQuantityWeight', 215],
  ['IfcBuildingElementProxyType', 316],
  ['IfcWallElementedCase', UNKNOWN_TYPE_CODE],
  ['', UNKNOWN_TYPE_CODE],
])('%s has code %i', (name, code) => {
  expect(typeCodeOf(name)).toBe(code);
});

test('codes read back as the schema spelling; the fallback and unused codes as Unknown', () => {
  expect(typeNameOfCode(4)).toBe('IfcBuildingStorey');
  expect(typeNameOfCode(UNKNOWN_TYPE_CODE)).toBe('Unknown');
  expect(typeNameOfCode(6)).toBe('Unknown');
});
