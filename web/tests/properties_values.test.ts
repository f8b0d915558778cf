import { describe, expect, test } from 'vitest';
import { PropertyValueType } from '../src/data/model_store';
import {
  checkAddProperty,
  convertFor,
  enumText,
  enumValue,
  inferEditType,
  isIfcClassName,
  isValidFor,
  propertyEditType,
  type EditType,
} from '../src/panels/properties/edit_values';
import { invalidTitle } from '../src/panels/properties/edit_fields';
import { linkAction } from '../src/panels/properties/links';
import { normalizeTag, tagSuggestions } from '../src/panels/properties/model_tag';
import {
  canApply,
  numbersIn,
  pastedPlacement,
  placementCopyText,
  placementTexts,
  ZERO_PLACEMENT,
} from '../src/panels/properties/placement';

describe('edit value types', () => {
  test.each([
    ['true', 'Boolean'],
    ['false', 'Boolean'],
    ['TRUE', 'String'],
    ['12', 'Integer'],
    ['-3', 'Integer'],
    ['12.5', 'Real'],
    ['1e3', 'Integer'],
    ['', 'String'],
    ['  ', 'String'],
    ['Brick', 'String'],
    ['NaN', 'String'],
  ])('%j infers as %s', (text, type) => {
    expect(inferEditType(text)).toBe(type);
  });

  test('a recorded type wins over the text', () => {
    expect(propertyEditType(PropertyValueType.Integer, '12.5')).toBe('Integer');
    expect(propertyEditType(PropertyValueType.Label, '12')).toBe('String');
    expect(propertyEditType(null, '12')).toBe('Integer');
  });

  test.each<[EditType, string, boolean]>([
    ['Integer', '12.5', false],
    ['Integer', '12', true],
    ['Integer', '', false],
    ['Integer', 'x', false],
    ['Real', '12.5', true],
    ['Real', '', false],
    ['Real', 'Infinity', false],
    ['Real', '1e400', false],
    ['Boolean', 't', true],
    ['Boolean', '.F.', true],
    ['Boolean', 'F', true],
    ['Boolean', '.t.', true],
    ['Boolean', 'True', true],
    ['Boolean', 'yes', false],
    ['Boolean', '1', false],
    ['String', '', true],
    ['String', 'anything', true],
  ])('%s accepts %j: %s', (type, text, ok) => {
    expect(isValidFor(type, text)).toBe(ok);
  });

  test.each([
    ['true', true],
    ['.T.', true],
    ['TRUE', true],
    ['t', false],
    ['True', false],
    ['.t.', false],
    ['.F.', false],
    ['false', false],
  ])('Boolean %j stores %s', (text, value) => {
    expect(convertFor('Boolean', text)).toBe(value);
  });

  test('numbers convert; texts stay', () => {
    expect(convertFor('Real', '2.5')).toBe(2.5);
    expect(convertFor('Integer', '7')).toBe(7);
    expect(convertFor('Real', 'x')).toBe('x');
    expect(convertFor('String', '12')).toBe('12');
  });

  test('the invalid title names the type', () => {
    expect(invalidTitle('Integer')).toBe('Value must be of type Integer');
    expect(invalidTitle('Real')).toBe('Value must be of type Number');
    expect(invalidTitle('Boolean')).toBe('Value must be of type Boolean');
    expect(invalidTitle('String')).toBe('Value must be of type Text');
  });

  test.each([
    ['STANDARD', '.STANDARD.'],
    ['.STANDARD.', '.STANDARD.'],
    ['..NOTDEFINED', '.NOTDEFINED.'],
    ['USERDEFINED..', '.USERDEFINED.'],
    ['', ''],
    ['..', ''],
  ])('enumeration %j is stored as %j', (typed, stored) => {
    expect(enumValue(typed)).toBe(stored);
  });

  test('enumerations show without dots', () => {
    expect(enumText('.STANDARD.')).toBe('STANDARD');
    expect(enumText('STANDARD')).toBe('STANDARD');
  });

  test.each([
    ['IfcWall', true],
    ['ifcwall', true],
    ['  IFCSLAB ', true],
    ['Ifc2', true],
    ['Ifc', false],
    ['Ifc_', false],
    ['Wall', false],
    ['', false],
  ])('class name %j accepted: %s', (text, ok) => {
    expect(isIfcClassName(text)).toBe(ok);
  });

  test('add property needs a set, a name and a value valid for its type', () => {
    const sets = { Pset_WallCommon: { LoadBearing: 'false' } };
    const form = {
      set: 'Pset_WallCommon',
      name: 'FireRating',
      value: 'REI 60',
      type: 'String' as const,
    };
    expect(checkAddProperty(form, sets)).toEqual({ enabled: true, overwrites: false });
    expect(checkAddProperty({ ...form, name: ' ' }, sets).enabled).toBe(false);
    expect(checkAddProperty({ ...form, set: '' }, sets).enabled).toBe(false);
    expect(checkAddProperty({ ...form, type: 'Integer', value: '12.5' }, sets).enabled).toBe(false);
    expect(
      checkAddProperty({ ...form, name: 'LoadBearing', type: 'Boolean', value: 't' }, sets),
    ).toEqual({ enabled: true, overwrites: true });
  });
});

describe('placement fields', () => {
  const current = placementTexts(ZERO_PLACEMENT);

  test('six numbers fill every field, three the translation, others nothing', () => {
    expect(pastedPlacement('1\t2\t3\t10\t20\t30', current)).toEqual({
      tx: '1',
      ty: '2',
      tz: '3',
      rx: '10',
      ry: '20',
      rz: '30',
    });
    expect(pastedPlacement('x=1,5 y=-2 z=3e2', current)).toEqual({
      ...current,
      tx: '1.5',
      ty: '-2',
      tz: '300',
    });
    expect(pastedPlacement('12.5', current)).toBeNull();
    expect(pastedPlacement('1 2 3 4', current)).toBeNull();
    expect(pastedPlacement('1 2 3 4 5 6 7', current)).toBeNull();
    expect(pastedPlacement('no numbers', current)).toBeNull();
  });

  test('numbers take a sign, either decimal mark and an exponent', () => {
    expect(numbersIn('+1.25 -0,5 .5 2E-3')).toEqual([1.25, -0.5, 0.5, 0.002]);
  });

  test('apply needs six finite values and a change over 1e-7', () => {
    expect(canApply(current, ZERO_PLACEMENT)).toBe(false);
    expect(canApply({ ...current, tz: '0.00000005' }, ZERO_PLACEMENT)).toBe(false);
    expect(canApply({ ...current, tz: '0.0000002' }, ZERO_PLACEMENT)).toBe(true);
    expect(canApply({ ...current, rx: '90' }, ZERO_PLACEMENT)).toBe(true);
    expect(canApply({ ...current, rx: '90', ty: 'abc' }, ZERO_PLACEMENT)).toBe(false);
    expect(canApply({ ...current, rx: '' }, { ...ZERO_PLACEMENT, rx: 1 })).toBe(false);
  });

  test('copy writes the six numbers separated by tabs', () => {
    expect(placementCopyText({ tx: 1, ty: 2.5, tz: -3, rx: 0, ry: 90, rz: 45 })).toBe(
      '1\t2.5\t-3\t0\t90\t45',
    );
    expect(placementTexts({ ...ZERO_PLACEMENT, rz: 12.345 }).rz).toBe('12.35');
  });
});

describe('document locations', () => {
  const model = '/home/u/models/house.ifc';
  test.each([
    ['https://example.org/plan.pdf', { kind: 'web', url: 'https://example.org/plan.pdf' }],
    ['HTTP://example.org', { kind: 'web', url: 'HTTP://example.org' }],
    ['file:///x.desktop', { kind: 'local', path: '/x.desktop' }],
    ['file:///home/u/My%20Doc.pdf', { kind: 'local', path: '/home/u/My Doc.pdf' }],
    ['docs/plan.pdf', { kind: 'local', path: '/home/u/models/docs/plan.pdf' }],
    ['../run.sh', { kind: 'local', path: '/home/u/run.sh' }],
    ['/etc/passwd', { kind: 'local', path: '/etc/passwd' }],
    ['javascript:alert(1)', { kind: 'text' }],
    ['smb://server/share', { kind: 'text' }],
    ['http://', { kind: 'text' }],
    ['http://user@/', { kind: 'text' }],
    ['https://a\\b', { kind: 'text' }],
    ['http://[::1]:8080/x', { kind: 'web', url: 'http://[::1]:8080/x' }],
    ['https://exa mple.org', { kind: 'text' }],
    ['../../../../x', { kind: 'text' }],
    ['', { kind: 'text' }],
  ])('%j offers %j', (location, action) => {
    expect(linkAction(location, model)).toEqual(action);
  });
});

describe('federation tags', () => {
  test('trimmed, white space folded, at most 24 characters', () => {
    expect(normalizeTag('  MEP \t north  ')).toBe('MEP north');
    expect(normalizeTag('x'.repeat(30))).toHaveLength(24);
    expect(normalizeTag('   ')).toBe('');
  });

  test('suggestions list the tags in use first, each once', () => {
    expect(tagSuggestions(['ARCH', 'MEP', 'ARCH'])).toEqual([
      'ARCH',
      'MEP',
      'AR',
      'ST',
      'FAC',
      'SITE',
      'HVAC',
      'ELEC',
      'PLUMB',
      'CIVIL',
    ]);
  });
});
